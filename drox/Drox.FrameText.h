// Frames as text, the forms of the drox tool's command line and of candump log files:
//   ID#DATA        a classic data frame; an identifier of up to 3 hex digits is standard, a longer
//                  one (up to 8) extended
//   ID#R, ID#Rn    a remote request, n its length (0..8; absent: 0)
//   ID##FDATA      a CAN FD frame; F is one hex digit of flags: 1 bit-rate switch, 2 error state
//                  indicator (4, which newer kernels set on every FD frame, and 8 are ignored)
//   ID##DATA, ID##+DATA   CAN FD without the flags digit (+: bit-rate switch); DATA has an even
//                  number of digits here, so the two FD forms cannot be mistaken for each other
// DATA is pairs of hex digits, optionally separated by dots ("11.22.33").
#pragma once

#include <string>
#include <string_view>

#include "Drox.Types.h"

namespace kelo::drox {

// Reads one frame. False with *error naming the part that is wrong; the frame must also pass
// CheckFrame (identifier range, classic length <= 8, FD lengths 12, 16, 20, 24, 32, 48, 64).
bool ParseFrameText(std::string_view text, TFrame* frame, std::string* error);
// The frame in the log form: "123#1122", "12345678#R2", "123##1AABB" (FD frames always with
// their flags digit). ParseFrameText reads it back to the same frame. An error frame (mtError) is
// written as candump -L writes it, its classes with the error flag: "20000288#0000010A00000005".
std::string FormatFrameText(const TFrame& frame);
// The columns of earlier drox dump text: "123     [02]  11 22", "12345678  FD+[12]  ...", " remote request".
std::string FrameColumns(const TFrame& frame);
// A frame as candump prints it by default (its long form), which drox dump prints: "123   [8]  DE AD
// BE EF", "12345678   [2]  11 22", "123   [4]  remote request"; CAN FD with two digits of length:
// "123  [12]  00 11 ..."; an error frame with its classes and the error flag as the identifier and
// "ERRORFRAME" behind its data: "20000288   [8]  00 00 01 0A 00 00 00 05   ERRORFRAME".
std::string CandumpColumns(const TFrame& frame);

// Text from outside (a log line, a command-line word) quoted for a message: at most `most` bytes of
// it, every control byte, '"', '\\' and every byte outside ASCII as \xNN, and "..." after the quote
// when it was cut. A message never carries a whole line of unknown length, nor escape sequences
// that a terminal would act on.
inline constexpr size_t kExcerptBytes = 60;
std::string QuotedExcerpt(std::string_view text, size_t most = kExcerptBytes);

}  // namespace kelo::drox
