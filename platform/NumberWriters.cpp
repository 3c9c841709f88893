/*
 * Writes integers, times and JSON numbers into caller buffers without allocating, two digits at a
 * time through PutPair. WriteNumber uses WriteTenThousandths when the value is an exact count of
 * ten-thousandths below 1e9, and to_chars otherwise. WriteTime and the long case of
 * WriteTenThousandths both rely on WriteUnsigned for the whole part.
 */
#include "NumberWriters.h"

#include <cmath>

namespace kelo::platform {

char* WriteUnsigned(char* p, uint64_t v) {
  // 20 bytes hold the 20 digits of UINT64_MAX. The digits are built from the end of the buffer
  // backwards and then copied out.
  char b[20];
  char* const end = b + sizeof b;
  char* q = end;
  while (v >= 100) {
    q -= 2;
    PutPair(q, static_cast<unsigned>(v % 100));
    v /= 100;
  }
  if (v >= 10) {
    q -= 2;
    PutPair(q, static_cast<unsigned>(v));
  } else {
    *--q = static_cast<char>('0' + v);
  }
  const auto n = static_cast<size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

char* WriteMicros(char* p, unsigned frac) {
  PutPair(p, frac / 10000);
  PutPair(p + 2, frac / 100 % 100);
  PutPair(p + 4, frac % 100);
  return p + 6;
}

char* WriteTime(char* p, int64_t us) {
  uint64_t a = static_cast<uint64_t>(us);
  if (us < 0) {
    *p++ = '-';
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude no int64_t can hold.
    a = 0 - a;
  }
  p = WriteUnsigned(p, a / 1000000);
  *p++ = '.';
  return WriteMicros(p, static_cast<unsigned>(a % 1000000));
}

char* WriteTenThousandths(char* p, long long n) {
  const unsigned long long a = n < 0 ? 0 - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  if (n < 0) *p++ = '-';
  const unsigned long long whole = a / 10000;
  if (whole < 10000) {  // the usual case, without a loop
    const auto w = static_cast<unsigned>(whole);
    if (w < 10) {
      *p++ = static_cast<char>('0' + w);
    } else if (w < 100) {
      PutPair(p, w);
      p += 2;
    } else if (w < 1000) {
      *p = static_cast<char>('0' + w / 100);
      PutPair(p + 1, w % 100);
      p += 3;
    } else {
      PutPair(p, w / 100);
      PutPair(p + 2, w % 100);
      p += 4;
    }
  } else {
    p = WriteUnsigned(p, whole);
  }
  const auto frac = static_cast<unsigned>(a % 10000);
  if (!frac) return p;
  // The four decimals, less their trailing zeros.
  *p = '.';
  const unsigned hi = frac / 100, lo = frac % 100;
  PutPair(p + 1, hi);
  PutPair(p + 3, lo);
  // Trailing zeros are cut from the four decimals: frac 625 writes ".0625" (5 bytes), 2500 writes
  // ".25" (3) and 5000 writes ".5" (2).
  return p + (lo ? (lo % 10 ? 5 : 4) : (hi % 10 ? 3 : 2));
}

char* WriteNumber(char* p, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (std::fabs(v) < 1e9) {
    // Example: 1092.0625*10000 rounds to 10920625, which divides back to exactly the same double,
    // so the text is "1092.0625". 1/3 fails the check below and goes to to_chars.
    const auto n = static_cast<long long>(std::nearbyint(v * 10000.0));
    // The decimal reads back to this very double.
    if (static_cast<double>(n) / 10000.0 == v) return WriteTenThousandths(p, n);
  }
  return std::to_chars(p, p + kNumberTextMax, v).ptr;
}

}  // namespace kelo::platform
