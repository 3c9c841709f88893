// Numbers written as text fast and in one form, for every writer of decoded values (JSON, CSV,
// plain lines): the shortest text that reads back to the same double, a time in µs as seconds with
// six decimals, and a signal's value as its exact decimal where it has at most four decimals.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kelo::platform {

inline constexpr size_t kNumberTextMax = 32;  // bytes: any number written here fits

// The shortest text that reads back to the same double ("0.1", "1e+300"): into `out`
// (kNumberTextMax bytes at least); returns its length.
inline size_t ShortestNumber(double v, char* out) {
  return static_cast<size_t>(std::to_chars(out, out + kNumberTextMax, v).ptr - out);
}
inline std::string ShortestNumber(double v) {
  char buf[kNumberTextMax];
  return std::string(buf, ShortestNumber(v, buf));
}

// The two decimal digits of each number below 100.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Two digits of v (below 100) at p.
inline void PutPair(char* p, unsigned v) { std::memcpy(p, &kDigitPairs[2 * v], 2); }

// Each writer puts its text at p (kNumberTextMax bytes of room) and returns the end.
// An unsigned number in decimal.
char* WriteUnsigned(char* p, uint64_t v);
// The six decimals of a fraction of a second in µs (below 1000000).
char* WriteMicros(char* p, unsigned frac);
// µs as seconds with six decimals ("12.000250", "-0.500000").
char* WriteTime(char* p, int64_t us);
// A number given in ten-thousandths as its exact decimal: the whole part, then up to four decimals
// without trailing zeros ("23", "-0.5", "1092.0625").
char* WriteTenThousandths(char* p, long long n);
// A number as JSON: null for what JSON cannot hold (NaN, infinities); a value with at most four
// decimals below 1e9 (every value of a signal scaled by sixteenths, tenths, ...) as its exact
// decimal; any other value as the shortest text that reads back to the same double.
char* WriteNumber(char* p, double v);

inline void AppendTime(std::string& out, int64_t us) {
  char b[kNumberTextMax];
  out.append(b, static_cast<size_t>(WriteTime(b, us) - b));
}

}  // namespace kelo::platform
