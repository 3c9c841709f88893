/*
 * Drives the curses view. The constructor sets a UTF-8 capable locale and a no-echo, non-blocking
 * key mode. Keys drains waiting keys into the pause and filter state, and Draw repaints the
 * SummaryLines table with that filter. endwin in the destructor restores the terminal.
 */
#include "MonitorScreen.h"

#include <curses.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "MonitorPlain.h"

namespace kelo::cli {

TScreen::TScreen() {
  // Units such as "°C" need the terminal's character set; without a locale that names one, UTF-8.
  const char* set = std::setlocale(LC_CTYPE, "");
  if (!set || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  initscr();
  cbreak();
  noecho();
  // getch returns ERR at once when no key waits, so Keys never blocks the monitor's loop.
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  curs_set(0);
}

TScreen::~TScreen() { endwin(); }

bool TScreen::Keys(monitor::TBusMonitor& mon) {
  for (int c; (c = getch()) != ERR;) {
    // While a filter is being typed, every key edits it (Enter or Escape ends it), so q and p are
    // text then.
    if (FfFiltering) {
      if (c == '\n' || c == KEY_ENTER || c == 27) FfFiltering = false;
      else if ((c == KEY_BACKSPACE || c == 127 || c == 8) && !FsFilter.empty()) FsFilter.pop_back();
      else if (c >= 32 && c < 127) FsFilter += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case 'q': case 'Q': return false;
      case 'p': case 'P': FfPaused = !FfPaused; break;
      case 'r': case 'R': mon.Reset(); break;
      case '/': FfFiltering = true; FsFilter.clear(); break;
      default: break;
    }
  }
  return true;
}

void TScreen::Draw(const monitor::TBusMonitor& mon, const std::string& source, int64_t now_us, bool ended) {
  // While paused, only the top line is rewritten and the last table stays on screen.
  if (FfPaused && !FfFiltering) {
    mvprintw(0, 0, "%s", "paused (p continues)");
    clrtoeol();
    refresh();
    return;
  }
  erase();
  mvprintw(0, 0, "kalvo monitor  %s%s", source.c_str(), ended ? "  (end of log)" : "");
  const auto lines = SummaryLines(mon, now_us, FsFilter, COLS);
  int row = 2;
  // The bus's statistics above the keys; the table above them.
  const int last = FsBusLine.empty() ? LINES - 2 : LINES - 3;
  for (size_t i = 0; i < lines.size() && row < last; ++i) mvprintw(row++, 0, "%.*s", COLS, lines[i].c_str());
  if (lines.size() + 2 > static_cast<size_t>(last)) mvprintw(last, 0, "%s", "...");
  if (!FsBusLine.empty()) mvprintw(LINES - 2, 0, "%.*s", COLS, FsBusLine.c_str());
  mvprintw(LINES - 1, 0, "q quit  p pause  r reset  / filter%s%s", FsFilter.empty() && !FfFiltering ? "" : ": ",
           FsFilter.c_str());
  refresh();
}

}  // namespace kelo::cli
