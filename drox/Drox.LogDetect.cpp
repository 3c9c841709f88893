// Which form a log is in, from its first bytes (TLogReader::Detect).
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

void TLogReader::Detect(std::string_view name) {
  // Enough of the first line with text to tell its form: its line break, 64 bytes of it, or the
  // end. Blank lines before it are dropped (and counted), a byte order mark at the start too.
  bool checked_bom = false;
  size_t i = 0;
  for (;;) {
    if (!checked_bom && (FnEnd - FnPos >= 3 || FfEnd)) {
      checked_bom = true;
      if (FnEnd - FnPos >= 3 && std::memcmp(FBuffer.data() + FnPos, "\xEF\xBB\xBF", 3) == 0) FnPos = FnScan = FnPos + 3;
    }
    if (checked_bom) {
      i = FnPos;
      size_t line_start = FnPos;
      for (; i < FnEnd && (IsSpace(FBuffer[i]) || FBuffer[i] == '\n'); ++i)
        if (FBuffer[i] == '\n') ++FnLine, line_start = i + 1;
      FnPos = FnScan = i == FnEnd ? FnEnd : line_start;
      if (i < FnEnd && (FfEnd || FnEnd - i >= 64 || i - FnPos > kMaxLineBytes ||
                        std::memchr(FBuffer.data() + i, '\n', FnEnd - i)))
        break;
    }
    if (FfEnd) return;  // empty or blank: candump without frames (or a fault of the source: ReadError)
    Fill();
  }
  const std::string_view first(FBuffer.data() + i, FnEnd - i);
  if (first.substr(0, 4) == "LOGG" && i == FnPos) {
    FFormat = TLogFormat::lfBlf;
    FBlf = std::make_unique<TBlfReader>();
    return;
  }
  if (StartsWithNoCase(first, ";$FILEVERSION")) return void(FFormat = TLogFormat::lfTrc);
  if (first[0] == '(') return void(FFormat = TLogFormat::lfCandump);
  for (const char* header : {"date ", "base ", "internal events logged", "no internal events logged",
                             "begin triggerblock", "//"})
    if (StartsWithNoCase(first, header)) return void(FFormat = TLogFormat::lfAsc);
  if (first[0] >= '0' && first[0] <= '9') return void(FFormat = TLogFormat::lfAsc);
  if (first.substr(0, 4) == "MDF ") FsRefusal = "an MF4 file (ASAM MDF)";
  else if (first.substr(0, 16) == std::string_view("SQLite format 3\0", 16)) FsRefusal = "an SQLite database";
  else if (first.substr(0, 2) == "\x1F\x8B") FsRefusal = "gzip-compressed data (uncompress it first)";
  else if (first.substr(0, 4) == std::string_view("PK\x03\x04", 4)) FsRefusal = "a ZIP archive";
  if (!FsRefusal.empty()) return Refuse();
  // A trace without its version line (1.0): only where the file's name says so.
  if (first[0] == ';' && LogFormatOfName(name) == TLogFormat::lfTrc) return void(FFormat = TLogFormat::lfTrc);
  // Binary data, or text: a few KiB tell (a NUL byte, or many control bytes that no text holds).
  const std::string line(first.substr(0, std::min(first.find('\n'), kExcerptBytes + 1)));
  while (FnEnd - FnPos < 4096 && Fill()) {
  }
  const std::string_view held(FBuffer.data() + FnPos, std::min<size_t>(FnEnd - FnPos, 4096));
  size_t control = 0;
  for (const char c : held) {
    const auto b = static_cast<unsigned char>(c);
    control += b < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\v' && c != '\x1B';
  }
  if (held.find('\0') != std::string_view::npos || control * 16 > held.size()) FsRefusal = "binary data";
  else FsRefusal = "text of neither form, starting " + QuotedExcerpt(line);
  Refuse();
}

}  // namespace kelo::drox
