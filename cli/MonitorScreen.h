// kalvo monitor's full-screen view on a terminal (ncurses).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Monitor.Decoder.h"

namespace kelo::cli {

// The terminal in curses mode for the view's lifetime: restored on every way out (q, the end of a
// log, SIGINT, SIGTERM, the bus lost), since the command ends through this object's destructor.
class TScreen {
 public:
  TScreen();
  ~TScreen();
  TScreen(const TScreen&) = delete;
  TScreen& operator=(const TScreen&) = delete;

  // Keys; false when the user quits.
  bool Keys(monitor::TBusMonitor& mon);
  void Draw(const monitor::TBusMonitor& mon, const std::string& source, int64_t now_us, bool ended);
  // The bus's statistics in one line (load, frames per second, error frames, overruns), shown above
  // the keys from the next Draw on.
  void SetBusLine(std::string line) { FsBusLine = std::move(line); }

 private:
  std::string FsBusLine;
  bool FfPaused = false;
  bool FfFiltering = false;
  std::string FsFilter;
};

}  // namespace kelo::cli
