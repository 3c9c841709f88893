// Log files of bus traffic, in the forms that CAN tools on Linux and elsewhere exchange:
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
//   TRC       trace files of adapter tools: comment lines starting with ';', among them
//             ";$FILEVERSION=1.1|2.1" and (2.x) ";$COLUMNS=N,O,T,B,I,d,R,L,D", then one frame a line:
//               1.1  "     1)      1059.9 Rx     0300  8  00 11 22 33 44 55 66 77"   (data "RTR": remote)
//               2.1  "      1       123.456 DT  1     0123 Rx -  8    00 11 22 33 44 55 66 77"
//             2.x types: DT data, FD/FB/FE/BI CAN FD (B: bit-rate switch, E: error state
//             indicator; L is then the DLC), RR remote request, ER error frame; others skipped.
//             Versions 1.0 to 1.3 and 2.0 are read by their columns too. An identifier of more
//             than 4 digits is extended. Times are milliseconds since the start.
//   BLF       the binary logging format (Drox.LogBlf.h), times since the epoch (the file's start
//             time plus each object's).
//
// The reader pulls the text from a source (a file read with read(2), text in memory) a piece at a
// time into a buffer of bounded size, and hands out one frame at a time; a line that does not read
// is counted with its line number and skipped. A line longer than kMaxLineBytes is such a line: it
// is skipped to its end without being kept. A BLF file is read one container at a time. The form is
// found from the first bytes; a file of another form (binary data, another tool's log) is refused
// before any frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.ErrorFrames.h"
#include "Drox.LogBlf.h"
#include "Drox.Types.h"

namespace kelo::drox {

enum class TLogFormat { lfCandump, lfAsc, lfBlf, lfTrc };
// "candump", "asc", "blf" or "trc" (ASCII case ignored).
std::optional<TLogFormat> LogFormatByName(std::string_view name);
const char* LogFormatName(TLogFormat format);
// The forms the reader takes, for messages: "candump and ASC".
inline constexpr const char* kLogFormsRead = "candump, ASC, BLF and TRC";
// The names --format takes, for messages.
inline constexpr const char* kLogFormatNames = "candump, asc, blf or trc";
// The form a file name's extension names (".log" candump, ".asc", ".blf", ".trc"; case ignored).
std::optional<TLogFormat> LogFormatOfName(std::string_view path);

struct TLogRecord {
  TFrame frame;
  int64_t time_us = 0;       // candump: as written (often since the epoch); ASC, TRC: since the
                             // start; BLF: since the epoch (0 for a file without its start time)
  std::string_view channel;  // "can0", "1"; valid until the reader's next call
  bool error_frame = false;  // an error frame: `frame` is it (mtError, Drox.ErrorFrames.h) with what the
                             // log says of it: the candump form its classes and data, BLF its error
                             // code capture; ASC and TRC only that there was one (PlainErrorFrame)
  bool tx = false;           // marked as sent by the recording node
  uint64_t line = 0;         // 1-based; of a BLF file, the object's number
};

struct TLogProblem {
  uint64_t line = 0;  // of a BLF file, the object's number
  std::string what;  // why, with at most a short escaped excerpt of the line (QuotedExcerpt)
};

// Where a reader takes its text from, a piece at a time. The form of the text (candump, ASC) is
// the reader's business, not the source's.
class TLogSource {
 public:
  virtual ~TLogSource() = default;
  // Up to `size` bytes into `buffer`: how many; 0 at the end; kInterrupted when a signal broke a
  // wait (the reader asks its stop check, then reads again); kFault with *error saying why.
  static constexpr long kInterrupted = -2, kFault = -1;
  virtual long Read(char* buffer, size_t size, std::string* error) = 0;
};

// A file, a FIFO or a device, read with read(2): a file that shrinks while it is read just ends
// earlier.
class TFileLogSource : public TLogSource {
 public:
  // Opens `path`; null with *error when it cannot be. Opening a FIFO waits for a writer; a signal
  // caught without SA_RESTART ends that wait (*error "interrupted").
  static std::unique_ptr<TFileLogSource> Open(const std::string& path, std::string* error);
  // An open descriptor (standard input); `owned`: closed with the source.
  TFileLogSource(int fd, bool owned);
  ~TFileLogSource() override;
  TFileLogSource(const TFileLogSource&) = delete;
  TFileLogSource& operator=(const TFileLogSource&) = delete;
  long Read(char* buffer, size_t size, std::string* error) override;

 private:
  int FnFd;
  bool FfOwned;
};

// Text in memory, which must outlive the source; `piece` bounds what one Read hands out (tests
// use small pieces to put piece borders everywhere).
class TTextLogSource : public TLogSource {
 public:
  explicit TTextLogSource(std::string_view text, size_t piece = SIZE_MAX) : FText(text), FnPiece(piece) {}
  long Read(char* buffer, size_t size, std::string* error) override;

 private:
  std::string_view FText;
  size_t FnPiece;
};

class TLogReader : private TByteInput {
 public:
  static constexpr size_t kMaxLineBytes = 64 * 1024;  // a longer line is a bad line
  static constexpr size_t kPieceBytes = 256 * 1024;   // read from the source at once
  static constexpr size_t kProblemsKept = 5;

  // The form is found from the start of the text: "LOGG" is BLF; ";$FILEVERSION" is TRC (also a
  // first line starting with ';' in a file whose `name` ends in ".trc"); a first line in
  // parentheses is candump; an ASC header line ("date", "base", "Begin Triggerblock", "internal
  // events logged", "//") or an event line that starts with its time is ASC; an empty text reads as
  // candump without frames. `stop`: asked whenever a signal broke a wait of the source, and before
  // each piece; true ends the text there (Stopped()).
  explicit TLogReader(std::unique_ptr<TLogSource> source, std::function<bool()> stop = {},
                      std::string_view name = {});
  // Text in memory; it must outlive the reader.
  explicit TLogReader(std::string_view text);
  TLogFormat Format() const { return FFormat; }
  // Empty for a text of one of the forms read here; otherwise what the text seems to be ("binary
  // data", "a BLF file", ...): the reader then hands out no frame.
  const std::string& Refusal() const { return FsRefusal; }
  // The next frame; false at the end of the text (also after a fault of the source or a stop).
  bool Next(TLogRecord* record);
  uint64_t BadLines() const { return FnBad; }  // of a BLF file, objects that hold no valid frame
  // "line", or "object" for a BLF file: what BadLines counts and a problem's number counts.
  const char* Unit() const { return FFormat == TLogFormat::lfBlf ? "object" : "line"; }
  // The first few lines that did not read (line number and why).
  const std::vector<TLogProblem>& FirstProblems() const { return FProblems; }
  // Frames (and error frames) whose time is earlier than the time of the one before them.
  uint64_t TimeStepsBack() const { return FnStepsBack; }
  // Bytes taken from the source so far.
  uint64_t BytesRead() const { return FnBytes; }
  // A fault of the source that ended the text early; empty when it ended as it should.
  const std::string& ReadError() const { return FsReadError; }
  bool Stopped() const { return FfStopped; }

 private:
  void Detect(std::string_view name);
  void Refuse();  // the text is of neither form: no line is read
  // The next line without its line break (and '\r'); false at the end of the text.
  bool NextLine(std::string_view* line);
  // One more piece from the source behind what the buffer holds; false when none came.
  bool Fill();
  bool NextCandump(std::string_view line, TLogRecord* r);
  // As NextAsc.
  int NextTrc(std::string_view line, TLogRecord* r, std::string* why);
  bool NextBlf(TLogRecord* r);
  size_t Take(char* dst, size_t n) override;
  // 1: a frame; 0: a line that holds no frame (header, other event); -1: bad.
  int NextAsc(std::string_view line, TLogRecord* r, std::string* why);
  void Bad(uint64_t line, std::string what);

  std::unique_ptr<TLogSource> FSource;
  std::function<bool()> FStop;
  std::vector<char> FBuffer;
  size_t FnPos = 0, FnScan = 0, FnEnd = 0;  // unread text [FnPos, FnEnd); no line break before FnScan
  bool FfEnd = false, FfStopped = false, FfSkipping = false;
  uint64_t FnLine = 0;
  uint64_t FnBad = 0;
  uint64_t FnBytes = 0;
  uint64_t FnStepsBack = 0;
  bool FfHaveTime = false;
  int64_t FnLastTime_us = 0;
  std::vector<TLogProblem> FProblems;
  std::string FsRefusal, FsReadError;
  TLogFormat FFormat = TLogFormat::lfCandump;
  int FnBase = 16;  // ASC: identifiers and data in hex or decimal
  int FnTrcVersion = 10;         // TRC: 11 for 1.1, 21 for 2.1
  std::string FsTrcColumns;      // TRC: the column letters of a frame line
  std::unique_ptr<TBlfReader> FBlf;
};

// Writes frames as a log file. Times are microseconds of the wall clock (since the epoch): the
// candump form writes them as they are, ASC relative to the first frame, with the date of that
// frame in its header; TRC (version 2.1) relative to the first frame, whose time is the header's
// $STARTTIME (days since 1899-12-30); BLF relative to the first frame's time in whole ms, which is
// the file's start time.
//
// The writer holds what it writes until Flush (or until it holds kHeldBytes); a write of the
// output that fails ends the writing: Write, Flush and Finish answer false from then on.
class TLogWriter {
 public:
  static constexpr size_t kHeldBytes = 64u << 10;
  // `channel`: the interface name of candump lines ("can0"), or for ASC, TRC and BLF the channel
  // number's text ("1"). `out` must outlive the writer.
  TLogWriter(TLogFormat format, TByteOutput& out, std::string channel);
  // A stdio stream (flushed by Finish; BLF's header is written again with fseek where it can be).
  TLogWriter(TLogFormat format, std::FILE* out, std::string channel);
  // One frame; `channel` (as the constructor's) for a log of several channels, empty: the writer's.
  // An error frame (error_frame, or a frame of type mtError) is written as the form has them: the
  // candump form with its classes and data ("20000288#0000010A00000005"; without them as python-can
  // writes one, "20000080#0000000000000000"), BLF as CAN_ERROR_EXT with its error code capture,
  // ASC as "ErrorFrame", TRC as "ER".
  bool Write(int64_t time_us, const TFrame& frame, bool error_frame = false, std::string_view channel = {});
  // Puts out what is held: the lines so far; of BLF, the frames held as a container of their own.
  bool Flush();
  // Ends the file (ASC's "End TriggerBlock"); also done by the destructor.
  bool Finish();
  bool Failed() const { return FfFailed; }
  // Of BLF after Finish: the header with the file's sizes and object count, for an output that
  // can go back to its start only after it is closed; empty for the other forms.
  std::string FinalHeader() const;
  ~TLogWriter();

 private:
  void Start();
  void Header(int64_t time_us);
  bool Hold(std::string_view text);
  TLogFormat FFormat;
  std::unique_ptr<TStdioOutput> FStdio;  // the output of the stdio constructor
  std::FILE* FpStdio = nullptr;
  TByteOutput* FOut;
  std::string FsChannel;
  std::string FsFrameChannel;  // the channel of the frame being written
  std::string FsHeld;
  bool FfStarted = false, FfFinished = false, FfFailed = false;
  int64_t FnStart_us = 0;
  uint64_t FnCount = 0;
  std::unique_ptr<TBlfWriter> FBlf;
};

}  // namespace kelo::drox
