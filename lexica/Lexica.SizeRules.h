// The size rules of the data types, in one table: how many bits a variable or signal of each type
// takes and where it may start. The reader checks the sizes of what it reads through these, and
// the objects' setters check the values they are given through the same rules.
#pragma once

#include "Lexica.Rules.h"
#include "Parser.Errors.h"

namespace kelo::lexica {

struct TSizeRule {
  sym::TSymDataType eType;
  int nFixed;          // the one bit count the type takes (0: a range)
  int nMin;            // bits at least
  int nMax;            // bits at most (0: no limit of the type; the frame or the signal limit)
  int nMultiple;       // the bit count is a multiple of this
  bool fByteAligned;   // the start lies on a byte boundary
  bool fAlignedFirst;  // the start is checked before the count (its error is the one reported)
  TParseErrorCode eCountError;    // a count the type does not take
  TParseErrorCode eTooManyError;  // more bits than nMax (variables; signals report peSignalTooManyBits)
};

// A signal (not bound to a frame) of a type without a bit limit of its own takes at most this.
inline constexpr int kSignalMaxBits = 512;

// The rule of `type`; a type without rules (none) takes any count of 1 or more.
const TSizeRule& SizeRuleOf(sym::TSymDataType type);

// The first size error of a variable of `type` at `start` with `count` bits in a frame of a symbol
// of type `symbol_type`, in the order the reader reports them; peNone when it fits. *at_start tells
// whether the error names the start (else the count).
TParseErrorCode VariableSizeError(sym::TSymFrameType symbol_type, sym::TSymDataType type, int start, int count,
                                  bool* at_start);

// The first size error of a signal of `type` with `count` bits; peNone when it suits.
TParseErrorCode SignalSizeError(sym::TSymDataType type, int count);

}  // namespace kelo::lexica
