// Text conversions. Text inside the program is UTF-8; files and peers on Windows use the
// Windows ANSI code page (Windows-1252) or UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace kelo::platform {

// Windows-1252 to UTF-8. Every one of the 256 codes maps to a character: the five codes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same
// number, as Windows does, so every byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252. A character the code page lacks becomes `replacement`. Returns false in
// `*lossless` (when given) if any character was replaced or the input was not valid UTF-8.
std::string Utf8ToCp1252(std::string_view utf8, char replacement = '?', bool* lossless = nullptr);

// True when `utf8` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view utf8);

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; a lone surrogate in UTF-16 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Decodes one code point at `pos` and advances it; returns U+FFFD for a malformed sequence
// (advancing by one byte).
char32_t DecodeUtf8(std::string_view utf8, size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace kelo::platform
