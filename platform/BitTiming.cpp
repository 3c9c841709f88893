/*
 * Computes, checks, packs and writes CAN bit timings. A timing gives its bit rate from clock,
 * prescaler and segments, and it can move to a higher clock that is an integer multiple of its
 * own. Limits come from one table indexed by the timing kind. The SJA1000 register word is read
 * and written field by field. ReadTimingText parses "key=value" lists in either a strict form that
 * reports the first error or a lenient form that skips what it cannot use.
 */
#include "BitTiming.h"

#include <cstdio>

#include "NumberReaders.h"
#include "TextHelpers.h"

namespace kelo::platform {

namespace {

std::string Printf(const char* fmt, auto... args) {
  char buf[192];
  // Output longer than the 191 characters the buffer holds is cut off by snprintf.
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// The one table of limits: SJA1000 (BTR0: SJW-1 in 2 bits, BRP-1 in 6; BTR1: TSEG2-1 in 3 bits,
// TSEG1-1 in 4), and the nominal and data phase of the CAN FD interface.
constexpr TBitTimingLimits kLimits[] = {
    {"sja1000", 1, 16, 1, 8, 4, 1, 64, 1},
    {"nominal", 1, 256, 1, 128, 128, 1, 1024, 1},
    {"data", 1, 32, 1, 16, 16, 1, 1024, 1},
};

}  // namespace

// Bit rate = clock / (brp × (1 + tseg1 + tseg2)), with integer division; for example, 80000000 /
// (1 × (1 + 63 + 16)) = 1000000. An unset prescaler or segment gives 0.
uint32_t TBitTiming::Bitrate() const {
  if (brp == 0 || tseg1 == 0 || tseg2 == 0) return 0;
  const uint64_t nq = 1ull + tseg1 + tseg2;
  return static_cast<uint32_t>(clock_hz / (static_cast<uint64_t>(brp) * nq));
}

TBitTiming TBitTiming::At(uint32_t clock) const {
  // Only an integer multiple scales: 20 MHz with brp 2 moved to 40 MHz gives brp 4 and the same
  // bit rate. Any other clock, or an unset one, leaves the timing unchanged, clock included.
  if (clock_hz == 0 || clock == clock_hz || clock % clock_hz != 0) return *this;
  TBitTiming t = *this;
  t.brp *= clock / clock_hz;
  t.clock_hz = clock;
  return t;
}

// Indexed by the kind's value, so kLimits must keep the order of TTimingKind.
const TBitTimingLimits& LimitsOf(TTimingKind kind) { return kLimits[static_cast<int>(kind)]; }

bool IsAllowedClock(TTimingKind kind, uint32_t clock) {
  if (kind == TTimingKind::tkSja1000) return clock == kSja1000Clock_Hz;
  for (const uint32_t mhz : {20u, 24u, 30u, 40u, 60u, 80u})
    if (clock == mhz * 1000000u) return true;
  return false;
}

bool WithinLimits(const TBitTiming& t, TTimingKind kind) {
  if (!IsAllowedClock(kind, t.clock_hz)) return false;
  const TBitTimingLimits& c = LimitsOf(kind);
  // The prescaler must also fall on its step counted from the minimum; sjw is at least 1 in every
  // kind.
  return t.brp >= c.brp_min && t.brp <= c.brp_max && (t.brp - c.brp_min) % c.brp_inc == 0 && t.tseg1 >= c.tseg1_min &&
         t.tseg1 <= c.tseg1_max && t.tseg2 >= c.tseg2_min && t.tseg2 <= c.tseg2_max && t.sjw >= 1 && t.sjw <= c.sjw_max;
}

// The high byte holds sjw-1 in bits 14-15 and brp-1 in bits 8-13; the low byte holds tseg2-1 in
// bits 4-6 and tseg1-1 in bits 0-3. Bit 7 (triple sampling) is not read here.
TBitTiming TimingOfBtr(uint16_t word) {
  TBitTiming t;
  t.clock_hz = kSja1000Clock_Hz;
  t.brp = ((word >> 8) & 0x3Fu) + 1;
  t.sjw = ((word >> 14) & 0x3u) + 1;
  t.tseg1 = (word & 0x0Fu) + 1;
  t.tseg2 = ((word >> 4) & 0x7u) + 1;
  return t;
}

// A field outside its bit range is left as zero bits instead of spilling into its neighbours.
// Together with bit 7 every bit is covered, so BtrOf(TimingOfBtr(w), w & 0x80) gives back w.
uint16_t BtrOf(const TBitTiming& t, bool triple_sampling) {
  uint16_t w = 0;
  if (t.sjw >= 1 && t.sjw <= 4) w |= static_cast<uint16_t>((t.sjw - 1) << 14);
  if (t.brp >= 1 && t.brp <= 64) w |= static_cast<uint16_t>((t.brp - 1) << 8);
  if (triple_sampling) w |= 0x80;
  if (t.tseg2 >= 1 && t.tseg2 <= 8) w |= static_cast<uint16_t>((t.tseg2 - 1) << 4);
  if (t.tseg1 >= 1 && t.tseg1 <= 16) w |= static_cast<uint16_t>(t.tseg1 - 1);
  return w;
}

std::string TimingText(const TBitTiming& t, TTimingTextForm form, std::optional<bool> sam) {
  switch (form) {
    case TTimingTextForm::ttPlain:
      // Only the plain form can carry sam, and only when a value is given.
      if (sam)
        return Printf("f_clock=%u,brp=%u,tseg1=%u,tseg2=%u,sjw=%u,sam=%u", t.clock_hz, t.brp, t.tseg1, t.tseg2, t.sjw,
                      *sam ? 1u : 0u);
      return Printf("f_clock=%u,brp=%u,tseg1=%u,tseg2=%u,sjw=%u", t.clock_hz, t.brp, t.tseg1, t.tseg2, t.sjw);
    case TTimingTextForm::ttNominal:
      return Printf("f_clock=%u,nom_brp=%u,nom_tseg1=%u,nom_tseg2=%u,nom_sjw=%u", t.clock_hz, t.brp, t.tseg1, t.tseg2,
                    t.sjw);
    case TTimingTextForm::ttData:
      return Printf("f_clock=%u,data_brp=%u,data_tseg1=%u,data_tseg2=%u,data_sjw=%u", t.clock_hz, t.brp, t.tseg1,
                    t.tseg2, t.sjw);
    case TTimingTextForm::ttDataNoClock:
      return Printf("data_brp=%u,data_tseg1=%u,data_tseg2=%u,data_sjw=%u", t.brp, t.tseg1, t.tseg2, t.sjw);
  }
  return {};
}

std::string FdTimingText(const TBitTiming& nominal, const TBitTiming& data) {
  // The clock is written once, with the nominal part; the data part follows on the same
  // comma-separated line.
  return TimingText(nominal, TTimingTextForm::ttNominal) + "," + TimingText(data, TTimingTextForm::ttDataNoClock);
}

TBitTiming TTimingTextReading::Of(const TTimingFields& f) const {
  TBitTiming t;
  // No clock, or one above 32 bits, gives 0 Hz; unset fields give 0.
  t.clock_hz = clock_hz && *clock_hz <= UINT32_MAX ? static_cast<uint32_t>(*clock_hz) : 0;
  t.brp = f.brp.value_or(0);
  t.tseg1 = f.tseg1.value_or(0);
  t.tseg2 = f.tseg2.value_or(0);
  t.sjw = f.sjw.value_or(0);
  return t;
}

std::string TTimingTextError::Text() const {
  switch (kind) {
    case teNone: return {};
    case teEmpty: return "an empty field";
    case teNoValue: return "the field '" + key + "' has no value (key=value)";
    case teUnknownKey: return "unknown field '" + key + "'";
    case teTwice: return "the field '" + key + "' is given twice";
    case teNotDecimal: return "the field '" + key + "' has no decimal value ('" + value + "')";
  }
  return {};
}

// Strict mode refuses the first empty field, missing value, unknown key, repeated key or
// non-decimal value, and fills *error when given. Lenient mode skips bad fields, but a value that
// is not a number stops reading altogether.
std::optional<TTimingTextReading> ReadTimingText(std::string_view text, TTimingTextRule rule, TTimingTextError* error) {
  const bool strict = rule == TTimingTextRule::trStrict;
  TTimingTextReading r;
  std::optional<uint64_t> clock, clock_mhz;
  unsigned seen = 0;  // strict: the keys given, one bit each
  auto refuse = [&](TTimingTextError::TKind kind, std::string_view field, std::string key, std::string value) {
    if (error) *error = {kind, std::string(field), std::move(key), std::move(value)};
    return std::nullopt;
  };
  static constexpr std::string_view kNames[] = {"brp", "tseg1", "tseg2", "sjw", "sam"};
  for (const std::string_view raw : SplitText(text, ',')) {
    const std::string_view field = TrimBlanks(raw);
    if (field.empty()) {
      if (strict) return refuse(TTimingTextError::teEmpty, field, {}, {});
      continue;
    }
    const size_t eq = field.find('=');
    const std::string key = AsciiLower(TrimBlanks(field.substr(0, eq)));
    // Leniently, a field with a second '=' is skipped as unreadable.
    if (eq == std::string_view::npos || (!strict && field.find('=', eq + 1) != std::string_view::npos)) {
      if (strict) return refuse(TTimingTextError::teNoValue, field, key, {});
      continue;
    }
    const std::string_view value = TrimBlanks(field.substr(eq + 1));
    std::optional<uint64_t> v;
    if (!strict) {
      // The value is read before the key is checked, so an unknown key with a bad value still ends
      // lenient reading.
      v = ReadUnsigned(value, hfDollar | hfPrefix0x, UINT32_MAX);
      if (!v) break;  // a value that is no number ends the reading; what was read stays
    }
    // Where the key goes: the clock (0, 1) or a field (2 + group * 5 + name).
    int slot = -1;
    if (key == "f_clock") slot = 0;
    else if (key == "f_clock_mhz") slot = 1;
    else {
      std::string_view name = key;
      int group = 0;
      if (name.starts_with("nom_")) group = 1, name.remove_prefix(4);
      else if (name.starts_with("data_")) group = 2, name.remove_prefix(5);
      for (int n = 0; n < 5; ++n)
        if (name == kNames[n] && !(group == 2 && n == 4)) slot = 2 + group * 5 + n;
    }
    if (slot < 0) {
      if (strict) return refuse(TTimingTextError::teUnknownKey, field, key, std::string(value));
      continue;
    }
    if (strict) {
      if (seen & (1u << slot)) return refuse(TTimingTextError::teTwice, field, key, std::string(value));
      seen |= 1u << slot;
      // Strict values are decimal only and no longer than 18 digits.
      v = value.size() <= 18 ? ReadDigits(value, 10, 4000000000ULL) : std::nullopt;
      if (!v) return refuse(TTimingTextError::teNotDecimal, field, key, std::string(value));
    }
    if (slot == 0) {
      clock = *v;
      continue;
    }
    if (slot == 1) {
      clock_mhz = *v * 1000000u;
      continue;
    }
    // Slots 2-6 go to plain, 7-11 to nominal and 12-16 to data; slot 9 lands at index (9 - 2) % 5
    // = 2, which is tseg2.
    TTimingFields& f = slot < 7 ? r.plain : slot < 12 ? r.nominal : r.data;
    std::optional<uint32_t>* fields[] = {&f.brp, &f.tseg1, &f.tseg2, &f.sjw, &f.sam};
    *fields[(slot - 2) % 5] = static_cast<uint32_t>(*v);
  }
  // When both clock keys are given, f_clock wins over f_clock_mhz.
  r.clock_hz = clock ? clock : clock_mhz;
  return r;
}

}  // namespace kelo::platform
