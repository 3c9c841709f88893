#include "Drox.LogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "Drox.FrameText.h"
#include "NumberReaders.h"

namespace kelo::drox {

namespace {

constexpr uint32_t kErrorFlag = 0x20000000;  // of a candump identifier: an error frame

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The next field separated by blanks; empty at the end.
std::string_view Field(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !IsSpace(s[j])) ++j;
  const std::string_view f = s.substr(i, j - i);
  s.remove_prefix(j);
  return f;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if ((s[i] | 0x20) != (prefix[i] | 0x20)) return false;
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// "1436509052.249713" -> µs. Up to six decimals are kept, further ones dropped.
bool ReadTime(std::string_view s, int64_t* us) {
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  uint64_t sec = 0;
  auto [p, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), sec);
  if (whole.empty() || ec != std::errc() || p != whole.data() + whole.size() || sec > 9'000'000'000'000ULL) return false;
  int64_t frac = 0;
  if (dot != std::string_view::npos) {
    const std::string_view f = s.substr(dot + 1);
    if (f.empty()) return false;
    int digits = 0;
    for (char c : f) {
      if (c < '0' || c > '9') return false;
      if (digits < 6) frac = frac * 10 + (c - '0'), ++digits;
    }
    for (; digits < 6; ++digits) frac *= 10;
  }
  *us = static_cast<int64_t>(sec) * 1000000 + frac;
  return true;
}

bool ReadNumber(std::string_view s, int base, uint32_t* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v, base);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// The most common form, a classic data frame "123#11223344" without dots, read directly; false for
// anything else (the general reader takes it, and names what is wrong).
bool ReadPlainClassic(std::string_view text, TFrame* f) {
  size_t i = 0;
  uint32_t id = 0;
  for (; i < text.size() && i < 9; ++i) {
    const int h = platform::HexDigitValue(text[i]);
    if (h < 0) break;
    id = id * 16 + static_cast<uint32_t>(h);
  }
  if (i == 0 || i > 8 || i >= text.size() || text[i] != '#') return false;
  const size_t digits = text.size() - i - 1;
  const bool extended = i > 3;
  if (digits % 2 || digits > 16 || id > (extended ? 0x1FFFFFFFu : 0x7FFu)) return false;
  if (!platform::ReadHexBytes(text.substr(i + 1), f->data.data(), 8)) return false;
  f->id = id;
  f->type = extended ? mtExtended : mtStandard;
  f->len = static_cast<uint8_t>(digits / 2);
  std::memset(f->data.data() + f->len, 0, f->data.size() - f->len);
  return true;
}

// The value of each hex digit, -1 for every other byte.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<size_t>(c)] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                           : -1);
  return t;
}();

inline int HexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// Eight bytes as a little-endian number: the first byte in the lowest bits.
inline uint64_t LoadEight(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Eight decimal digits at once (the first byte the most significant digit); false when any byte
// is not a digit.
inline bool EightDigits(uint64_t v, uint32_t* value) {
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL, kZeros = 0x3030303030303030ULL;
  // Each byte 0x30..0x39: its high half is 3, and stays 3 with 6 added (no byte carries into the next).
  if ((v & kHigh) != kZeros || ((v + 0x0606060606060606ULL) & kHigh) != kZeros) return false;
  v -= kZeros;
  v = v * 10 + (v >> 8);  // pairs of digits
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Sixteen hex digits (either case) at p as eight bytes, the first two digits the first byte; false
// when any of them is no hex digit. Each byte of the two loads is checked and turned into its
// digit's value in all eight places at once.
inline bool SixteenHexDigits(const char* p, uint8_t* out) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // Per byte below 0x80: the high bit of x + (0x80 - lo) & ~(x + (0x7F - hi)) says lo <= x <= hi.
  const auto in = [](uint64_t x, uint64_t lo, uint64_t hi) {
    return (x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7F - hi)) & kHigh;
  };
  for (int half = 0; half < 2; ++half) {
    const uint64_t v = LoadEight(p + 8 * half);
    if (v & kHigh) return false;
    const uint64_t lower = v | kOnes * 0x20;  // 'A'..'F' as 'a'..'f'
    const uint64_t digit = in(v, '0', '9'), letter = in(lower, 'a', 'f');
    if ((digit | letter) != kHigh) return false;
    const uint64_t nibbles = (v & kOnes * 0x0F) + (letter >> 7) * 9;  // each byte its digit's value
    // Byte 2k: digit 2k times 16 plus digit 2k + 1; then the even bytes side by side.
    uint64_t b = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FFULL;
    b = (b | (b >> 8)) & 0x0000FFFF0000FFFFULL;
    b = (b | (b >> 16)) & 0xFFFFFFFFULL;
    for (int k = 0; k < 4; ++k) out[4 * half + k] = static_cast<uint8_t>(b >> (8 * k));
  }
  return true;
}

// The line almost every candump log consists of, "(SECONDS.MICROSECONDS) IFACE ID#DATA" with six
// decimals, single blanks, a classic data frame without dots and nothing after it, read in one pass
// without copying; false for every other line (also for such a line with a fault), which the
// general reader then takes, and which names what is wrong.
bool ReadCommonCandump(std::string_view line, TLogRecord* r) {
  const char* p = line.data();
  const char* const end = p + line.size();
  // The time: at most 12 digits of seconds (below the bound ReadTime keeps), exactly 6 decimals.
  if (line.size() < 16 || *p != '(') return false;
  ++p;
  const char* const digits = p;
  uint64_t sec = 0;
  uint32_t eight = 0;
  if (EightDigits(LoadEight(p), &eight)) sec = eight, p += 8;  // the line has 16 bytes or more
  while (p < end && static_cast<unsigned>(*p - '0') < 10) sec = sec * 10 + static_cast<unsigned>(*p++ - '0');
  if (p == digits || p - digits > 12 || end - p < 9 || *p != '.' || p[7] != ')' || p[8] != ' ') return false;
  // The six decimals, read as eight digits with the last digit of the seconds and the dot as zeros.
  uint32_t us = 0;
  if (!EightDigits((LoadEight(p - 1) & ~0xFFFFULL) | 0x3030, &us)) return false;
  p += 9;
  // The interface: up to the next blank.
  const char* const iface = p;
  while (p < end && *p != ' ') {
    if (*p == '\t' || *p == '\r') return false;
    ++p;
  }
  if (p == iface || end - p < 3) return false;
  r->channel = std::string_view(iface, static_cast<size_t>(p - iface));
  ++p;
  // The identifier: 1 to 3 digits standard, 4 to 8 extended (an error frame's flag is beyond).
  const char* const id_start = p;
  uint32_t id = 0;
  int h = 0;
  while (p < end && p - id_start < 9 && (h = HexValue(*p)) >= 0) id = id * 16 + static_cast<uint32_t>(h), ++p;
  const auto id_digits = p - id_start;
  if (id_digits == 0 || id_digits > 8 || p == end || *p != '#') return false;
  ++p;
  const bool extended = id_digits > 3;
  if (id > (extended ? 0x1FFFFFFFu : 0x7FFu)) return false;
  const auto data_digits = static_cast<size_t>(end - p);
  if (data_digits % 2 || data_digits > 16) return false;
  TFrame& f = r->frame;
  // The data cleared with four stores of 16 bytes (a memset of 64 bytes can become a slow string
  // instruction).
  using TBlock = uint8_t __attribute__((vector_size(16)));
  static_assert(sizeof f.data == 4 * sizeof(TBlock));
  const TBlock zero{};
  for (size_t i = 0; i < 4; ++i) std::memcpy(f.data.data() + 16 * i, &zero, sizeof zero);
  int bad = 0;  // negative once a byte is no hex digit
  if (data_digits == 16) {  // eight bytes, the usual frame
    if (!SixteenHexDigits(p, f.data.data())) return false;
  } else {
    for (size_t k = 0; k < data_digits / 2; ++k) {
      const int hi = HexValue(p[2 * k]), lo = HexValue(p[2 * k + 1]);
      bad |= hi | lo;
      f.data[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
  }
  if (bad < 0) return false;
  f.id = id;
  f.type = extended ? mtExtended : mtStandard;
  f.len = static_cast<uint8_t>(data_digits / 2);
  r->time_us = static_cast<int64_t>(sec) * 1000000 + us;
  r->error_frame = false;
  r->tx = false;
  return true;
}

void AppendHexByte(std::string& out, uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

}  // namespace

std::optional<TLogFormat> LogFormatByName(std::string_view name) {
  if (EqualsNoCase(name, "candump")) return TLogFormat::lfCandump;
  if (EqualsNoCase(name, "asc")) return TLogFormat::lfAsc;
  if (EqualsNoCase(name, "blf")) return TLogFormat::lfBlf;
  if (EqualsNoCase(name, "trc")) return TLogFormat::lfTrc;
  return std::nullopt;
}

const char* LogFormatName(TLogFormat format) {
  switch (format) {
    case TLogFormat::lfAsc: return "asc";
    case TLogFormat::lfBlf: return "blf";
    case TLogFormat::lfTrc: return "trc";
    default: return "candump";
  }
}

std::optional<TLogFormat> LogFormatOfName(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  const std::string_view ext = path.substr(dot + 1);
  if (EqualsNoCase(ext, "log")) return TLogFormat::lfCandump;
  return LogFormatByName(ext);
}

long TTextLogSource::Read(char* buffer, size_t size, std::string*) {
  const size_t n = std::min({size, FnPiece, FText.size()});
  std::memcpy(buffer, FText.data(), n);
  FText.remove_prefix(n);
  return static_cast<long>(n);
}

std::unique_ptr<TFileLogSource> TFileLogSource::Open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == EINTR ? "interrupted" : std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = "is a directory, not a file";
    return nullptr;
  }
  return std::make_unique<TFileLogSource>(fd, true);
}

TFileLogSource::TFileLogSource(int fd, bool owned) : FnFd(fd), FfOwned(owned) {}

TFileLogSource::~TFileLogSource() {
  if (FfOwned && FnFd >= 0) ::close(FnFd);
}

long TFileLogSource::Read(char* buffer, size_t size, std::string* error) {
  const ssize_t n = ::read(FnFd, buffer, size);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EINTR) return kInterrupted;
  *error = std::strerror(errno);
  return kFault;
}

TLogReader::TLogReader(std::string_view text) : TLogReader(std::make_unique<TTextLogSource>(text)) {}

TLogReader::TLogReader(std::unique_ptr<TLogSource> source, std::function<bool()> stop, std::string_view name)
    : FSource(std::move(source)), FStop(std::move(stop)), FBuffer(kPieceBytes + kMaxLineBytes) {
  Detect(name);
}

size_t TLogReader::Take(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t k = std::min(n - got, FnEnd - FnPos);
    std::memcpy(dst + got, FBuffer.data() + FnPos, k);
    FnPos += k;
    got += k;
    if (got == n) break;
    FnPos = FnScan = FnEnd = 0;
    if (!Fill()) break;
  }
  FnScan = FnPos;
  return got;
}

bool TLogReader::Fill() {
  if (FfEnd) return false;
  if (FnPos > 0) {  // what is unread moves to the front: at most one line of kMaxLineBytes
    std::memmove(FBuffer.data(), FBuffer.data() + FnPos, FnEnd - FnPos);
    FnEnd -= FnPos;
    FnScan -= FnPos;
    FnPos = 0;
  }
  for (;;) {
    if (FStop && FStop()) {
      FfStopped = FfEnd = true;
      return false;
    }
    const long n = FSource->Read(FBuffer.data() + FnEnd, FBuffer.size() - FnEnd, &FsReadError);
    if (n == TLogSource::kInterrupted) continue;
    if (n <= 0) {
      if (n < 0 && FsReadError.empty()) FsReadError = "read error";
      FfEnd = true;
      return false;
    }
    FnEnd += static_cast<size_t>(n);
    FnBytes += static_cast<uint64_t>(n);
    return true;
  }
}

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

void TLogReader::Refuse() {
  FfEnd = true;
  FnPos = FnScan = FnEnd;
}

void TLogReader::Bad(uint64_t line, std::string what) {
  ++FnBad;
  if (FProblems.size() < kProblemsKept) FProblems.push_back({line, std::move(what)});
}

bool TLogReader::NextLine(std::string_view* line) {
  for (;;) {
    if (FfSkipping) {  // the rest of a line that is too long
      const void* nl = std::memchr(FBuffer.data() + FnPos, '\n', FnEnd - FnPos);
      FnPos = FnScan = nl ? static_cast<size_t>(static_cast<const char*>(nl) - FBuffer.data()) + 1 : FnEnd;
      if (nl) {
        FfSkipping = false;
        continue;
      }
      FnPos = FnScan = FnEnd = 0;
      if (!Fill()) return false;
      continue;
    }
    const char* begin = FBuffer.data() + FnPos;
    const void* nl = std::memchr(FBuffer.data() + FnScan, '\n', FnEnd - FnScan);
    if (nl || (FfEnd && FnPos < FnEnd)) {
      const size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : FnEnd - FnPos;
      FnPos = FnScan = FnPos + len + (nl ? 1 : 0);
      ++FnLine;
      if (len > kMaxLineBytes) {
        Bad(FnLine, "a line of more than " + std::to_string(kMaxLineBytes) + " bytes: " +
                        QuotedExcerpt(std::string_view(begin, len)));
        continue;
      }
      *line = std::string_view(begin, len);
      if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
      return true;
    }
    FnScan = FnEnd;
    if (FnEnd - FnPos > kMaxLineBytes) {
      ++FnLine;
      Bad(FnLine, "a line of more than " + std::to_string(kMaxLineBytes) + " bytes: " +
                      QuotedExcerpt(std::string_view(begin, FnEnd - FnPos)));
      FfSkipping = true;
      continue;
    }
    if (!Fill() && FnPos >= FnEnd) return false;
  }
}

bool TLogReader::NextBlf(TLogRecord* r) {
  for (;;) {
    std::string why;
    const int n = FBlf->Next(*this, r, &why);
    if (n == 1) return true;
    if (n == -2) {
      Bad(FBlf->Objects(), why);
      continue;
    }
    if (n == -1 && FsReadError.empty() && !FfStopped) FsReadError = why;
    FfEnd = true;
    return false;
  }
}

bool TLogReader::Next(TLogRecord* r) {
  std::string_view line;
  for (;;) {
    bool got = false;
    if (FFormat == TLogFormat::lfBlf) {
      if (!FsRefusal.empty() || !NextBlf(r)) return false;
      got = true;
    } else if (!NextLine(&line)) {
      return false;
    } else if (FFormat == TLogFormat::lfCandump) {
      got = NextCandump(line, r);
    } else {
      std::string why;
      const int n = FFormat == TLogFormat::lfAsc ? NextAsc(line, r, &why) : NextTrc(line, r, &why);
      if (n < 0) Bad(FnLine, why);
      got = n > 0;
    }
    if (!got) continue;
    if (FfHaveTime && r->time_us < FnLastTime_us) ++FnStepsBack;
    FfHaveTime = true;
    FnLastTime_us = r->time_us;
    return true;
  }
  return false;
}

bool TLogReader::NextCandump(std::string_view line, TLogRecord* r) {
  if (ReadCommonCandump(line, r)) {
    r->line = FnLine;
    return true;
  }
  std::string_view s = line;
  const std::string_view time = Field(s);
  if (time.empty()) return false;  // a blank line
  if (time.size() < 3 || time.front() != '(' || time.back() != ')' ||
      !ReadTime(time.substr(1, time.size() - 2), &r->time_us))
    return Bad(FnLine, "no time stamp \"(SECONDS.MICROSECONDS)\" at the start"), false;
  r->channel = Field(s);
  const std::string_view frame = Field(s);
  const std::string_view direction = Field(s);
  if (frame.empty()) return Bad(FnLine, "no frame after the interface name"), false;
  if (!Field(s).empty() || (!direction.empty() && direction != "R" && direction != "T" && direction != "r" &&
                            direction != "t"))
    return Bad(FnLine, "unexpected text after the frame"), false;
  r->tx = direction == "T" || direction == "t";
  r->line = FnLine;
  const size_t hash = frame.find('#');
  if (hash == 8) {
    uint32_t id = 0;
    if (ReadNumber(frame.substr(0, 8), 16, &id) && (id & kErrorFlag)) {
      r->frame = TFrame{};
      r->error_frame = true;
      return true;
    }
  }
  r->error_frame = false;
  if (ReadPlainClassic(frame, &r->frame)) return true;
  std::string error;
  if (!ParseFrameText(frame, &r->frame, &error)) return Bad(FnLine, error), false;
  return true;
}

int TLogReader::NextAsc(std::string_view line, TLogRecord* r, std::string* why) {
  std::string_view s = Trim(line);
  if (s.empty() || s.substr(0, 2) == "//") return 0;
  if (StartsWithNoCase(s, "base ")) {
    std::string_view rest = s.substr(5);
    const std::string_view base = Field(rest);
    FnBase = EqualsNoCase(base, "dec") ? 10 : 16;
    return 0;
  }
  // Header and block lines, and every event that does not begin with a time: not frames.
  if (s[0] < '0' || s[0] > '9') return 0;
  const std::string_view time = Field(s);
  if (!ReadTime(time, &r->time_us)) {
    *why = "bad time " + QuotedExcerpt(time);
    return -1;
  }
  std::string_view first = Field(s);
  const bool fd = first == "CANFD";
  if (fd) first = Field(s);
  // A channel number, else another kind of event ("Start of measurement", "Statistic: ...").
  uint32_t channel = 0;
  if (!ReadNumber(first, 10, &channel)) return 0;
  r->channel = first;
  r->line = FnLine;
  r->frame = TFrame{};
  r->error_frame = false;
  std::string_view id, direction;
  if (fd) {
    direction = Field(s);
    id = Field(s);
  } else {
    id = Field(s);
    direction = Field(s);
  }
  if (EqualsNoCase(id, "ErrorFrame") || EqualsNoCase(direction, "ErrorFrame")) {
    r->error_frame = true;
    r->tx = false;
    return 1;
  }
  if (direction != "Rx" && direction != "Tx") return 0;  // chip status, statistics and other events
  r->tx = direction == "Tx";
  bool extended = false;
  if (!id.empty() && (id.back() == 'x' || id.back() == 'X')) {
    extended = true;
    id.remove_suffix(1);
  }
  uint32_t v = 0;
  if (!ReadNumber(id, FnBase, &v) || v > (extended ? 0x1FFFFFFFu : 0x7FFu)) {
    *why = "bad identifier " + QuotedExcerpt(id);
    return -1;
  }
  TFrame& f = r->frame;
  f.id = v;
  if (extended) f.type |= mtExtended;
  uint32_t length = 0;
  if (fd) {
    std::string_view brs = Field(s);
    if (!brs.empty() && !(brs[0] >= '0' && brs[0] <= '9')) brs = Field(s);  // a symbolic name came first
    const std::string_view esi = Field(s), dlc = Field(s), size = Field(s);
    uint32_t dlcValue = 0;
    if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1") || !ReadNumber(dlc, 16, &dlcValue) || dlcValue > 15 ||
        !ReadNumber(size, 10, &length) || length > 64) {
      *why = "bad CAN FD fields after identifier " + QuotedExcerpt(id);
      return -1;
    }
    f.type |= mtFd;
    if (brs == "1") f.type |= mtBrs;
    if (esi == "1") f.type |= mtEsi;
    if (length == 0 && dlcValue != 0) {
      *why = "a CAN FD frame cannot be a remote frame";
      return -1;
    }
  } else {
    const std::string_view kind = Field(s);
    const std::string_view dlc = Field(s);
    if (kind == "r" || kind == "R") {
      f.type |= mtRtr;
      if (!dlc.empty() && (!ReadNumber(dlc, 16, &length) || length > 8)) {
        *why = "bad length of a remote frame";
        return -1;
      }
      f.len = static_cast<uint8_t>(length);
      return 1;
    }
    if ((kind != "d" && kind != "D") || !ReadNumber(dlc, 16, &length) || length > 15) {
      *why = "expected \"d LENGTH DATA\" after the direction";
      return -1;
    }
    length = length > 8 ? 8 : length;  // a classic DLC above 8 still carries 8 bytes
  }
  for (uint32_t i = 0; i < length; ++i) {
    const std::string_view byte = Field(s);
    uint32_t b = 0;
    if (!ReadNumber(byte, FnBase, &b) || b > 255) {
      *why = byte.empty() ? "fewer data bytes than the length says" : "bad data byte " + QuotedExcerpt(byte);
      return -1;
    }
    f.data[i] = static_cast<uint8_t>(b);
  }
  f.len = static_cast<uint8_t>(length);
  if (CheckFrame(f) != drOk) {
    *why = "a length of " + std::to_string(length) + " bytes is not a CAN FD length";
    return -1;
  }
  return 1;
}

namespace {

// Milliseconds with up to three decimals ("1059.9", "123.456") as µs.
bool ReadMilliseconds(std::string_view s, int64_t* us) {
  int64_t whole_us = 0;
  if (!ReadTime(s, &whole_us)) return false;  // read as seconds: 1000 times the µs
  *us = whole_us / 1000;
  return true;
}

// The columns of a frame line of a trace's version, where its header names none.
const char* TrcColumns(int version) {
  switch (version) {
    case 10: return "NOILD";
    case 11: return "NOTILD";
    case 12: return "NOBTILD";
    case 13: return "NOBTIRLD";
    case 20: return "NOTIdlD";
    default: return "NOTBIdRLD";
  }
}

}  // namespace

int TLogReader::NextTrc(std::string_view line, TLogRecord* r, std::string* why) {
  std::string_view s = Trim(line);
  if (s.empty()) return 0;
  if (s[0] == ';') {
    if (StartsWithNoCase(s, ";$FILEVERSION=")) {
      const std::string_view v = Trim(s.substr(14));
      FnTrcVersion = v.size() >= 3 && v[1] == '.' ? (v[0] - '0') * 10 + (v[2] - '0') : 10;
      FsTrcColumns.clear();
    } else if (StartsWithNoCase(s, ";$COLUMNS=")) {
      FsTrcColumns.clear();
      for (const char c : s.substr(10))
        if (c != ',' && !IsSpace(c)) FsTrcColumns += c;
    }
    return 0;
  }
  const std::string_view columns =
      FsTrcColumns.empty() ? std::string_view(TrcColumns(FnTrcVersion)) : std::string_view(FsTrcColumns);
  std::string_view cols[128];
  // The field of a column letter (an index of plain char would be signed).
  const auto col = [&cols](char c) -> std::string_view& { return cols[static_cast<unsigned char>(c) & 127]; };
  std::string_view data;
  for (const char c : columns) {
    if (c == 'D') {
      data = Trim(s);
      break;
    }
    const std::string_view f = Field(s);
    if (f.empty()) {
      *why = "fewer columns than the trace's header names (" + std::string(columns) + ")";
      return -1;
    }
    col(c) = f;
  }
  if (!ReadMilliseconds(col('O'), &r->time_us)) {
    *why = "bad time offset " + QuotedExcerpt(col('O'));
    return -1;
  }
  const std::string_view type = col('T');
  const bool v2 = FnTrcVersion >= 20;
  r->frame = TFrame{};
  r->error_frame = false;
  r->line = FnLine;
  r->channel = col('B').empty() ? std::string_view("1") : col('B');
  r->tx = col('d') == "Tx" || (!v2 && type == "Tx");
  TFrame& f = r->frame;
  if (v2) {
    if (type == "ER") return r->error_frame = true, 1;
    if (type == "FD" || type == "FB" || type == "FE" || type == "BI") {
      f.type |= mtFd;
      if (type == "FB" || type == "BI") f.type |= mtBrs;
      if (type == "FE" || type == "BI") f.type |= mtEsi;
    } else if (type == "RR") {
      f.type |= mtRtr;
    } else if (type != "DT") {
      return 0;  // status, error counters, events
    }
  } else if (type == "Error") {
    return r->error_frame = true, 1;
  } else if (!type.empty() && type != "Rx" && type != "Tx") {
    return 0;  // warnings, information
  }
  std::string_view id = col('I');
  if (!v2 && id == "FFFFFFFF") return 0;  // bus information of version 1.0
  uint32_t v = 0;
  const bool extended = id.size() > 4;
  if (!ReadNumber(id, 16, &v) || v > (extended ? 0x1FFFFFFFu : 0x7FFu)) {
    *why = "bad identifier " + QuotedExcerpt(id);
    return -1;
  }
  f.id = v;
  if (extended) f.type |= mtExtended;
  uint32_t length = 0;
  if (!col('l').empty()) {
    if (!ReadNumber(col('l'), 10, &length) || length > 64) {
      *why = "bad data length " + QuotedExcerpt(col('l'));
      return -1;
    }
  } else {
    uint32_t dlc = 0;
    if (!ReadNumber(col('L'), 10, &dlc) || dlc > 15) {
      *why = "bad data length code " + QuotedExcerpt(col('L'));
      return -1;
    }
    length = (f.type & mtFd) ? FdDlcToLength(static_cast<uint8_t>(dlc)) : std::min<uint32_t>(dlc, 8);
  }
  if (!v2 && data.substr(0, 3) == "RTR") f.type |= mtRtr;
  f.len = static_cast<uint8_t>(length);
  if (!(f.type & mtRtr))
    for (uint32_t i = 0; i < length; ++i) {
      const std::string_view byte = Field(data);
      uint32_t b = 0;
      if (!ReadNumber(byte, 16, &b) || b > 255) {
        *why = byte.empty() ? "fewer data bytes than the length says" : "bad data byte " + QuotedExcerpt(byte);
        return -1;
      }
      f.data[i] = static_cast<uint8_t>(b);
    }
  if (CheckFrame(f) != drOk) {
    *why = "not a valid frame (identifier " + QuotedExcerpt(id) + ", " + std::to_string(length) + " bytes)";
    return -1;
  }
  return 1;
}

TLogWriter::TLogWriter(TLogFormat format, TByteOutput& out, std::string channel)
    : FFormat(format), FOut(&out), FsChannel(std::move(channel)) {
  Start();
}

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
    ReadNumber(FsChannel, 10, &n);
    FBlf = std::make_unique<TBlfWriter>(*FOut, static_cast<uint16_t>(n ? std::min<uint32_t>(n, 0xFFFF) : 1));
  }
}

TLogWriter::~TLogWriter() { Finish(); }

bool TLogWriter::Hold(std::string_view text) {
  if (FfFailed) return false;
  FsHeld.append(text);
  return FsHeld.size() >= kHeldBytes ? Flush() : true;
}

bool TLogWriter::Flush() {
  if (FfFailed) return false;
  if (FBlf) return !(FfFailed = !FBlf->Flush());
  if (FsHeld.empty()) return true;
  FfFailed = !FOut->Put(FsHeld);
  FsHeld.clear();
  return !FfFailed;
}

std::string TLogWriter::FinalHeader() const { return FBlf && FfFinished ? FBlf->FinalHeader() : std::string(); }

void TLogWriter::Header(int64_t time_us) {
  FfStarted = true;
  FnStart_us = time_us;
  if (FFormat == TLogFormat::lfTrc) {
    // Days since 1899-12-30 (25569 before the epoch), with their fraction.
    char start[64];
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
  const int ms = static_cast<int>((time_us / 1000) % 1000);
  char text[512];
  std::snprintf(text, sizeof text,
                "date %s.%03d %s %d\nbase hex  timestamps absolute\ninternal events logged\n"
                "Begin Triggerblock %s.%03d %s %d\n   0.000000 Start of measurement\n",
                date, ms, ampm, tm.tm_year + 1900, date, ms, ampm, tm.tm_year + 1900);
  Hold(text);
}

bool TLogWriter::Write(int64_t time_us, const TFrame& f, bool error_frame) {
  if (FfFailed) return false;
  if (FBlf) return !(FfFailed = !FBlf->Write(time_us, f, error_frame, false));
  if (!FfStarted) Header(time_us);
  std::string line;
  line.reserve(160 + 3 * f.len);
  char buf[160];
  if (FFormat == TLogFormat::lfCandump) {
    std::snprintf(buf, sizeof buf, "(%lld.%06lld) ", static_cast<long long>(time_us / 1000000),
                  static_cast<long long>(time_us % 1000000));
    line += buf;
    line += FsChannel;
    line += ' ';
    line += error_frame ? std::string("20000080#0000000000000000") : FormatFrameText(f);
    line += '\n';
    return Hold(line);
  }
  const int64_t rel = time_us - FnStart_us < 0 ? 0 : time_us - FnStart_us;
  if (FFormat == TLogFormat::lfTrc) {
    const char* type = error_frame ? "ER" : (f.type & mtRtr) ? "RR" : !(f.type & mtFd) ? "DT"
                       : (f.type & mtBrs) ? ((f.type & mtEsi) ? "BI" : "FB") : (f.type & mtEsi) ? "FE" : "FD";
    char id[16] = "-";
    if (!error_frame) std::snprintf(id, sizeof id, (f.type & mtExtended) ? "%08X" : "%04X", f.id);
    const unsigned dlc = error_frame ? 0 : (f.type & mtFd) ? FdLengthToDlc(f.len) : f.len;
    std::snprintf(buf, sizeof buf, "%7llu %9lld.%03lld %s %2s %8s Rx -  %-4u", static_cast<unsigned long long>(++FnCount),
                  static_cast<long long>(rel / 1000), static_cast<long long>(rel % 1000), type, FsChannel.c_str(), id,
                  dlc);
    line += buf;
    for (int i = 0; i < f.len && !error_frame && !(f.type & mtRtr); ++i) {
      line += ' ';
      AppendHexByte(line, f.data[i]);
    }
    line += "\r\n";
    return Hold(line);
  }
  std::snprintf(buf, sizeof buf, "%4lld.%06lld ", static_cast<long long>(rel / 1000000),
                static_cast<long long>(rel % 1000000));
  line += buf;
  if (error_frame) {
    line += FsChannel + "  ErrorFrame\n";
    return Hold(line);
  }
  char id[24];
  std::snprintf(id, sizeof id, "%X%s", f.id, (f.type & mtExtended) ? "x" : "");
  if (f.type & mtFd) {
    std::snprintf(buf, sizeof buf, "CANFD %3s Rx   %8s  %32s %d %d %x %2d", FsChannel.c_str(), id, "",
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
    std::snprintf(buf, sizeof buf, "%s  %-15s Rx   r %x\n", FsChannel.c_str(), id, f.len);
    line += buf;
  } else {
    std::snprintf(buf, sizeof buf, "%s  %-15s Rx   d %x", FsChannel.c_str(), id, f.len);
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
  if (FfFinished) return !FfFailed;
  FfFinished = true;
  if (FFormat == TLogFormat::lfTrc && !FfStarted) Header(0);
  if (FFormat == TLogFormat::lfAsc && FfStarted) Hold("End TriggerBlock\n");
  if (FBlf && !FfFailed) FfFailed = !FBlf->Finish();
  Flush();
  if (FpStdio && std::fflush(FpStdio) != 0) FfFailed = true;
  return !FfFailed;
}

}  // namespace kelo::drox
