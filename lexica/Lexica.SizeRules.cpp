// The size rules of the data types (see Lexica.SizeRules.h).
#include "Lexica.SizeRules.h"

#include <algorithm>
#include <iterator>

namespace kelo::lexica {

namespace {

// type, fixed, min, max, multiple, byte aligned, aligned first, count error, too many bits
constexpr TSizeRule kSizeRules[] = {
    {sym::dtBit, 1, 1, 1, 1, false, false, peBitTooManyBits, peBitTooManyBits},
    {sym::dtChar, 8, 8, 8, 1, false, false, peCharBits, peCharBits},
    {sym::dtString, 0, 8, 0, 8, true, true, peStringBits, peNone},
    {sym::dtSigned, 0, 2, 64, 1, false, false, peSignedTooFewBits, peTooManyBits},
    {sym::dtUnsigned, 0, 1, 64, 1, false, false, peNone, peTooManyBits},
    {sym::dtEnum, 0, 1, 64, 1, false, false, peNone, peTooManyBits},
    {sym::dtFloat, 32, 32, 32, 1, false, false, peFloatBits, peFloatBits},
    {sym::dtDouble, 64, 64, 64, 1, true, false, peDoubleBits, peDoubleBits},
    {sym::dtRaw, 0, 8, 0, 8, true, true, peRawBits, peNone},
};
// Used for every type not in the table (such as none): at least 1 bit, no upper limit, any
// multiple.
constexpr TSizeRule kAnyCount = {sym::dtNone, 0, 1, 0, 1, false, false, peNone, peNone};

// nMax is not checked here; each caller checks it, after reporting a count error first. String
// with 12 bits fails, since 12 % 8 is not 0.
bool CountFits(const TSizeRule& r, int count) {
  return r.nFixed ? count == r.nFixed : count >= r.nMin && count % r.nMultiple == 0;
}

}  // namespace

const TSizeRule& SizeRuleOf(sym::TSymDataType type) {
  for (const TSizeRule& r : kSizeRules)
    if (r.eType == type) return r;
  return kAnyCount;
}

// Reports the fixed size even when the count fails, so callers can ask with any count.
bool CountSuitsType(sym::TSymDataType type, int count, int* fixed) {
  const TSizeRule& r = SizeRuleOf(type);
  if (fixed) *fixed = r.nFixed;
  return count >= 1 && CountFits(r, count) && (r.nMax == 0 || count <= r.nMax);
}

bool TypeNeedsByteAlignment(sym::TSymDataType type) { return SizeRuleOf(type).fByteAligned; }

// Checks run in order: the count, the start of a classic frame, the frame end, an early alignment
// check, the count's fit, the maximum, then a late alignment check. A double at bit 4 in a classic
// frame fails at the frame end (4 + 64 > 64), but in an FD frame it fails at its start. A string
// at bit 4 fails at its start before its count is checked.
TParseErrorCode VariableSizeError(sym::TSymFrameType stype, sym::TSymDataType type, int start, int count, bool* at_start) {
  *at_start = false;
  if (count <= 0) return peVariableTooShort;
  if (IsClassicType(stype) && start >= 64) return *at_start = true, peStartAbove63;
  if (start + count > FrameBits(stype)) return peOutside64Bits;
  const TSizeRule& r = SizeRuleOf(type);
  if (r.fByteAligned && r.fAlignedFirst && start % 8) return *at_start = true, peNotByteAligned;
  if (!CountFits(r, count)) return r.eCountError;
  if (r.nMax && count > r.nMax) return r.eTooManyError;
  if (r.fByteAligned && start % 8) return *at_start = true, peNotByteAligned;
  return peNone;
}

TParseErrorCode SignalSizeError(sym::TSymDataType type, int count) {
  if (count < 1) return peSignalTooShort;
  const TSizeRule& r = SizeRuleOf(type);
  if (!CountFits(r, count)) return r.eCountError;
  // A signal over its type's maximum reports peSignalTooManyBits, not the type's own error: signed
  // with 65 bits, or raw with 520, exceeds the limit.
  if (count > (r.nMax ? r.nMax : kSignalMaxBits)) return peSignalTooManyBits;
  return peNone;
}

}  // namespace kelo::lexica
