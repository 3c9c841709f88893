// Log files of bus traffic, in the two forms that CAN tools on Linux and elsewhere exchange:
//
//   candump   "(1436509052.249713) can0 123#DEADBEEF", CAN FD "123##1DEADBEEF" (the digit after
//             "##" holds the flags), remote frames "123#R", an optional " R" or " T" (received,
//             sent) after the frame; an error frame has the error flag 0x20000000 in an identifier
//             of 8 digits ("20000080#0000000000000000").
//   ASC       a header ("date ...", "base hex|dec  timestamps absolute|relative", "internal events
//             logged", "Begin Triggerblock ..."), then one event per line with its time in seconds:
//               "   0.015991 1  1A4             Rx   d 8 00 11 22 33 44 55 66 77"
//               "   0.015991 1  18FEF100x       Rx   r 8"
//               "   0.015991 1  ErrorFrame"
//               "   0.015991 CANFD   1 Rx      123  [name]  1 0 d 32 00 11 ... 0 0 3000 0 0 0 0 0"
//             (CAN FD: bit-rate switch, error state indicator, DLC in hex, length in decimal, the
//             data bytes, then fields that are not read). Other events are skipped.
//
// The reader takes the whole text at once (a mapped file) and hands out one frame at a time
// without copying; a line that does not read is counted with its line number and skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.Types.h"

namespace kelo::drox {

enum class TLogFormat { lfCandump, lfAsc };
// "candump" or "asc" (ASCII case ignored).
std::optional<TLogFormat> LogFormatByName(std::string_view name);
const char* LogFormatName(TLogFormat format);

struct TLogRecord {
  TFrame frame;
  int64_t time_us = 0;       // candump: as written (often since the epoch); ASC: since the start
  std::string_view channel;  // "can0", "1"; a view into the text
  bool error_frame = false;  // an error frame: `frame` is empty
  bool tx = false;           // marked as sent by the recording node
  uint64_t line = 0;         // 1-based
};

struct TLogProblem {
  uint64_t line = 0;
  std::string what;
};

class TLogReader {
 public:
  // The form is found from the text: a first event line in parentheses is candump, anything with
  // an ASC header or ASC event lines is ASC. `text` must outlive the reader.
  explicit TLogReader(std::string_view text);
  TLogFormat Format() const { return FFormat; }
  // The next frame; false at the end of the text.
  bool Next(TLogRecord* record);
  uint64_t BadLines() const { return FnBad; }
  // The first few lines that did not read (line number and why).
  const std::vector<TLogProblem>& FirstProblems() const { return FProblems; }
  static constexpr size_t kProblemsKept = 5;

 private:
  bool NextCandump(std::string_view line, TLogRecord* r);
  // 1: a frame; 0: a line that holds no frame (header, other event); -1: bad.
  int NextAsc(std::string_view line, TLogRecord* r, std::string* why);
  void Bad(uint64_t line, std::string what);

  std::string_view FText;
  size_t FnPos = 0;
  uint64_t FnLine = 0;
  uint64_t FnBad = 0;
  std::vector<TLogProblem> FProblems;
  TLogFormat FFormat = TLogFormat::lfCandump;
  int FnBase = 16;  // ASC: identifiers and data in hex or decimal
};

// Writes frames as a log file. Times are microseconds of the wall clock (since the epoch): the
// candump form writes them as they are, ASC relative to the first frame, with the date of that
// frame in its header.
class TLogWriter {
 public:
  // `channel`: the interface name of candump lines ("can0"), or for ASC the channel number's text.
  TLogWriter(TLogFormat format, std::FILE* out, std::string channel);
  void Write(int64_t time_us, const TFrame& frame, bool error_frame = false);
  // Ends the file (ASC's "End TriggerBlock"); also done by the destructor.
  void Finish();
  ~TLogWriter();

 private:
  void Header(int64_t time_us);
  TLogFormat FFormat;
  std::FILE* FpOut;
  std::string FsChannel;
  bool FfStarted = false, FfFinished = false;
  int64_t FnStart_us = 0;
};

}  // namespace kelo::drox
