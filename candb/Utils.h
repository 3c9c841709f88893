// Loading the text of a CANdb file: the encoding decided from a byte-order mark or from the bytes.
#pragma once

#include <string>
#include <string_view>

namespace kelo::candb {

// True when the bytes hold a character above 7Fh and are well-formed UTF-8 throughout (no overlong forms, no surrogates, nothing above U+10FFFF). Pure ASCII is not
// UTF-8 here: it reads the same in the ANSI code page.
bool IsUTF8String(std::string_view bytes);
// True when no byte is above 7Fh.
bool IsAscii(std::string_view bytes);

// The text of a file as UTF-8: a byte-order mark (UTF-8, UTF-16 LE or BE) decides the encoding;
// without one, well-formed UTF-8 is taken as it is and anything else is read in the ANSI code page
// (Windows-1252). Zero characters are kept (the reader reports them with their line); `bytes` is
// reused when it already is the text.
std::string LoadCANdbText(std::string&& bytes);

}  // namespace kelo::candb
