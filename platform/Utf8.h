// Text that leaves the suite for a reader that trusts it: a JSON or XML document (which must be
// valid UTF-8) and a terminal (which acts on control bytes). Names taken from files may be any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "CodePage.h"  // IsValidUtf8, DecodeUtf8

namespace kelo::platform {

// `s` with every byte that starts no valid sequence replaced by U+FFFD; *replaced (when given) is
// increased by the number of bytes replaced.
std::string ValidUtf8(std::string_view s, size_t* replaced = nullptr);

// Text from outside (a name in a database, an option's value) made safe to print: the control
// characters (C0, DEL, C1) and the bytes of invalid sequences written as \xNN, valid UTF-8 kept
// as it is; longer than `most` bytes, it is cut on a character's edge and "... (N bytes)" says how
// long it was. A terminal never acts on what a file or a word of a command line carries.
// With keep_lines, line feeds and tabs stay (a message of several lines).
inline constexpr size_t kShownTextBytes = 200;
std::string TerminalSafe(std::string_view s, size_t most = kShownTextBytes, bool keep_lines = false);

}  // namespace kelo::platform
