// The candump reader: "(1436509052.249713) can0 123#DEADBEEF" and its CAN FD, remote and error
// frames; the common line read in one pass.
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

#include "Drox.ErrorFrames.h"
#include "Drox.FrameText.h"
#include "Drox.LogText.h"
#include "NumberReaders.h"

namespace kelo::drox {

using namespace logtext;

namespace {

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
  while (p < end && p - id_start < 9 && (h = platform::HexDigitValue(*p)) >= 0) id = id * 16 + static_cast<uint32_t>(h), ++p;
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
      const int hi = platform::HexDigitValue(p[2 * k]), lo = platform::HexDigitValue(p[2 * k + 1]);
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

}  // namespace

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
      // Its classes and data bytes, as candump -L writes them; data that does not read says nothing more.
      r->frame = TFrame{};
      r->frame.type = mtError;
      r->frame.id = id & 0x1FFFFFFFu;
      r->frame.len = 8;
      const std::string_view data = frame.substr(9);
      if (data.size() > 16 || data.size() % 2 || !platform::ReadHexBytes(data, r->frame.data.data(), 8))
        r->frame.data = {};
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

}  // namespace kelo::drox
