// The log writer: candump, ASC, TRC 2.1 and BLF.
#include "Drox.LogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Drox.FrameText.h"
#include "Drox.LogText.h"
#include "NumberReaders.h"

namespace kelo::drox {

using namespace logtext;

TLogWriter::TLogWriter(TLogFormat format, TByteOutput& out, std::string channel)
    : FFormat(format), FOut(&out), FsChannel(std::move(channel)) {
  Start();
}

// FStdio is declared before FOut, so it already exists when FOut takes its address.
TLogWriter::TLogWriter(TLogFormat format, std::FILE* out, std::string channel)
    : FFormat(format),
      FStdio(std::make_unique<TStdioOutput>(out)),
      FpStdio(out),
      FOut(FStdio.get()),
      FsChannel(std::move(channel)) {
  Start();
}

void TLogWriter::Start() {
  if (FFormat == TLogFormat::lfBlf) {
    uint32_t n = 1;
    // The channel text must be digits; otherwise n keeps 1. "0" also becomes 1, and numbers above
    // 65535 are capped there.
    ReadNumber(FsChannel, 10, &n);
    FBlf = std::make_unique<TBlfWriter>(*FOut, static_cast<uint16_t>(n ? std::min<uint32_t>(n, 0xFFFF) : 1));
  }
}

// The destructor's Finish result is lost; callers that need it call Finish first.
TLogWriter::~TLogWriter() { Finish(); }

// After a failure nothing more is kept. Reaching kHeldBytes writes the held text at once.
bool TLogWriter::Hold(std::string_view text) {
  if (FfFailed) return false;
  FsHeld.append(text);
  return FsHeld.size() >= kHeldBytes ? Flush() : true;
}

bool TLogWriter::Flush() {
  if (FfFailed) return false;
  // BLF frames are held by the BLF writer, not in FsHeld, so Flush hands over to it.
  if (FBlf) return !(FfFailed = !FBlf->Flush());
  if (FsHeld.empty()) return true;
  // The held text is dropped even when Put fails; from then on FfFailed stops every write.
  FfFailed = !FOut->Put(FsHeld);
  FsHeld.clear();
  return !FfFailed;
}

std::string TLogWriter::FinalHeader() const { return FBlf && FfFinished ? FBlf->FinalHeader() : std::string(); }

void TLogWriter::Header(int64_t time_us) {
  // This runs at the first frame (or in Finish for an empty TRC), and that frame's time becomes
  // the origin of the relative times of ASC and TRC.
  FfStarted = true;
  FnStart_us = time_us;
  if (FFormat == TLogFormat::lfTrc) {
    // Days since 1899-12-30 (25569 before the epoch), with their fraction.
    char start[64];
    // Time 0 gives "25569.0000000000"; a full day later (86400e6 µs) gives 25570.
    std::snprintf(start, sizeof start, "%.10f", 25569.0 + static_cast<double>(time_us) / 86400e6);
    char text[1024];
    std::snprintf(text, sizeof text,
                 ";$FILEVERSION=2.1\r\n;$STARTTIME=%s\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n;\r\n"
                 ";   Message   Time    Type    ID     Rx/Tx\r\n"
                 ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
                 ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
                 ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
                 ";   |         |       |  |    |      |  |  |    |\r\n"
                 ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n",
                 start);
    Hold(text);
    return;
  }
  if (FFormat != TLogFormat::lfAsc) return;
  const std::time_t t = static_cast<std::time_t>(time_us / 1000000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a %b %d %I:%M:%S", &tm);
  char ampm[8];
  std::strftime(ampm, sizeof ampm, "%p", &tm);
  for (char* c = ampm; *c; ++c) *c = static_cast<char>(*c | 0x20);  // "pm"
  // The milliseconds of the header dates: 1436509052249713 µs gives 1436509052249 ms, and 249 is
  // the part shown.
  const int ms = static_cast<int>((time_us / 1000) % 1000);
  char text[512];
  std::snprintf(text, sizeof text,
                "date %s.%03d %s %d\nbase hex  timestamps absolute\ninternal events logged\n"
                "Begin Triggerblock %s.%03d %s %d\n   0.000000 Start of measurement\n",
                date, ms, ampm, tm.tm_year + 1900, date, ms, ampm, tm.tm_year + 1900);
  Hold(text);
}

bool TLogWriter::Write(int64_t time_us, const TFrame& frame, bool error_frame, std::string_view channel_text) {
  if (FfFailed) return false;
  error_frame = error_frame || IsErrorFrame(frame);
  // A frame flagged as an error frame without being of type mtError is replaced by
  // PlainErrorFrame, so every form writes a real error frame.
  const TFrame f = error_frame && !IsErrorFrame(frame) ? PlainErrorFrame() : frame;
  // FsFrameChannel keeps the per-frame text in a std::string so that `channel` can be a reference
  // and c_str can be used below.
  const std::string& channel = channel_text.empty() ? FsChannel : FsFrameChannel.assign(channel_text);
  if (FBlf) {
    uint32_t n = 0;
    // For BLF, a channel text of 1 to 65535 sets the object's channel; anything else uses the
    // writer's own.
    const uint16_t number = channel_text.empty() || !ReadNumber(channel_text, 10, &n) || n == 0 || n > 0xFFFF
                                ? FBlf->Channel()
                                : static_cast<uint16_t>(n);
    return !(FfFailed = !FBlf->Write(time_us, f, error_frame, false, number));
  }
  if (!FfStarted) Header(time_us);
  std::string line;
  line.reserve(160 + 3 * f.len);
  char buf[160];
  if (FFormat == TLogFormat::lfCandump) {
    // 1436509052249713 µs is written as "(1436509052.249713) ".
    std::snprintf(buf, sizeof buf, "(%lld.%06lld) ", static_cast<long long>(time_us / 1000000),
                  static_cast<long long>(time_us % 1000000));
    line += buf;
    line += channel;
    line += ' ';
    line += FormatFrameText(f);
    line += '\n';
    return Hold(line);
  }
  // A frame earlier than the first is written at relative time 0.
  const int64_t rel = time_us - FnStart_us < 0 ? 0 : time_us - FnStart_us;
  if (FFormat == TLogFormat::lfTrc) {
    // These are the type letters the TRC reader takes back: ER, RR, DT, and for CAN FD, BI (switch
    // and indicator), FB, FE or FD.
    const char* type = error_frame ? "ER" : (f.type & mtRtr) ? "RR" : !(f.type & mtFd) ? "DT"
                       : (f.type & mtBrs) ? ((f.type & mtEsi) ? "BI" : "FB") : (f.type & mtEsi) ? "FE" : "FD";
    char id[16] = "-";
    // 0x123 is written as "0123", and an extended identifier with 8 digits. The reader treats more
    // than 4 digits as extended, so the frame type survives a round trip. An error frame's
    // identifier is "-".
    if (!error_frame) std::snprintf(id, sizeof id, (f.type & mtExtended) ? "%08X" : "%04X", f.id);
    const unsigned dlc = error_frame ? 0 : (f.type & mtFd) ? FdLengthToDlc(f.len) : f.len;
    // The offset is in milliseconds with three decimals: a relative time of 1059900 µs gives
    // "1059.900". The direction is always "Rx".
    std::snprintf(buf, sizeof buf, "%7llu %9lld.%03lld %s %2s %8s Rx -  %-4u", static_cast<unsigned long long>(++FnCount),
                  static_cast<long long>(rel / 1000), static_cast<long long>(rel % 1000), type, channel.c_str(), id,
                  dlc);
    line += buf;
    for (int i = 0; i < f.len && !error_frame && !(f.type & mtRtr); ++i) {
      line += ' ';
      AppendHexByte(line, f.data[i]);
    }
    line += "\r\n";
    return Hold(line);
  }
  // ASC times are in seconds: 15991 µs gives "   0.015991".
  std::snprintf(buf, sizeof buf, "%4lld.%06lld ", static_cast<long long>(rel / 1000000),
                static_cast<long long>(rel % 1000000));
  line += buf;
  if (error_frame) {
    line += channel + "  ErrorFrame\n";
    return Hold(line);
  }
  char id[24];
  // An extended identifier gets ASC's "x" suffix: 0x18FEF100 gives "18FEF100x".
  std::snprintf(id, sizeof id, "%X%s", f.id, (f.type & mtExtended) ? "x" : "");
  if (f.type & mtFd) {
    // The empty %32s leaves blanks where a symbolic name would stand. It is followed by the
    // bit-rate switch, the error state indicator, the DLC in hex and the length in decimal.
    std::snprintf(buf, sizeof buf, "CANFD %3s Rx   %8s  %32s %d %d %x %2d", channel.c_str(), id, "",
                  (f.type & mtBrs) ? 1 : 0, (f.type & mtEsi) ? 1 : 0, FdLengthToDlc(f.len), f.len);
    line += buf;
    for (int i = 0; i < f.len; ++i) {
      line += ' ';
      AppendHexByte(line, f.data[i]);
    }
    // Message duration and length, flags (bit 12 an FD frame, 13 bit-rate switch, 14 error state
    // indicator), CRC and the bit timings: not known here, written as 0.
    const unsigned flags = (1u << 12) | ((f.type & mtBrs) ? 1u << 13 : 0) | ((f.type & mtEsi) ? 1u << 14 : 0);
    std::snprintf(buf, sizeof buf, " %8d %4d %8X %8d %8d %8d %8d %8d\n", 0, 0, flags, 0, 0, 0, 0, 0);
    line += buf;
  } else if (f.type & mtRtr) {
    // A remote frame has "r" and its length in hex, with no data bytes.
    std::snprintf(buf, sizeof buf, "%s  %-15s Rx   r %x\n", channel.c_str(), id, f.len);
    line += buf;
  } else {
    std::snprintf(buf, sizeof buf, "%s  %-15s Rx   d %x", channel.c_str(), id, f.len);
    line += buf;
    for (int i = 0; i < f.len; ++i) {
      line += ' ';
      AppendHexByte(line, f.data[i]);
    }
    line += '\n';
  }
  return Hold(line);
}

bool TLogWriter::Finish() {
  // A second call changes nothing and only reports whether the writing failed.
  if (FfFinished) return !FfFailed;
  FfFinished = true;
  // A TRC file gets its header even without frames, with $STARTTIME 25569.
  if (FFormat == TLogFormat::lfTrc && !FfStarted) Header(0);
  // The ASC footer follows only a written header, so an ASC log without frames stays empty.
  if (FFormat == TLogFormat::lfAsc && FfStarted) Hold("End TriggerBlock\n");
  if (FBlf && !FfFailed) FfFailed = !FBlf->Finish();
  Flush();
  // For a stdio stream, the bytes Put handed over may still sit in the stream's buffer until this
  // fflush.
  if (FpStdio && std::fflush(FpStdio) != 0) FfFailed = true;
  return !FfFailed;
}

}  // namespace kelo::drox
