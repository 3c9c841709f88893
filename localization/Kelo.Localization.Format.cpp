/*
 * Implements type-safe printf formatting. ParseSpec reads one conversion starting at a '%': flags,
 * width, precision, skipped length modifiers and the conversion letter. FormatOne chooses a
 * rendering from the letter and the argument's kind, and Printf rebuilds a C format whose length
 * modifier matches the value actually handed to snprintf. FindPlaceholders and FormatText walk the
 * text by the same rules, so "%%" and an unparsable '%' are handled alike by both.
 */
#include "Kelo.Localization.Format.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "CodePage.h"

namespace kelo::localization {
namespace {

// Width and precision above this are refused (the conversion stays as written): a format text
// from a resource must not make one message megabytes long.
constexpr int kMaxWidth = 512;

// A width or precision of -1 means none was written.
struct TSpec {
  std::string sFlags;
  int nWidth = -1;
  int nPrecision = -1;
  char cConversion{};
  size_t nLength = 0;  // bytes of the whole conversion
};

// 'n' is not among these, so it never reaches snprintf.
constexpr std::string_view kConversions = "diuxXoeEfFgGaAcsp";

// Example "%-08.3lf": flags "-0", width 8, precision 3, 'l' skipped, conversion 'f', nLength 8. A
// missing conversion letter or an oversized number yields nullopt.
std::optional<TSpec> ParseSpec(std::string_view format, size_t pos) {
  TSpec conv;
  size_t i = pos + 1;
  while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
    conv.sFlags.push_back(format[i++]);
  auto number = [&](int& out) {
    if (i >= format.size() || format[i] < '0' || format[i] > '9') return true;
    long value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      value = value * 10 + (format[i++] - '0');
      // e.g. "%600d" is refused as a whole, and FormatText then copies it as plain text.
      if (value > kMaxWidth) return false;
    }
    out = static_cast<int>(value);
    return true;
  };
  if (!number(conv.nWidth)) return std::nullopt;
  if (i < format.size() && format[i] == '.') {
    ++i;
    // A '.' without digits means precision 0, as in printf.
    conv.nPrecision = 0;
    if (!number(conv.nPrecision)) return std::nullopt;
  }
  // Length modifiers carry no meaning here: every argument knows its own size.
  while (i < format.size() && std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos) ++i;
  if (i >= format.size() || kConversions.find(format[i]) == std::string_view::npos) return std::nullopt;
  conv.cConversion = format[i];
  conv.nLength = i + 1 - pos;
  return conv;
}

std::string Printf(const TSpec& conv, std::string_view length, char conversion, auto value) {
  std::string fmt = "%";
  for (const char flag : conv.sFlags)  // '#' is undefined for decimal conversions
    if (flag != '#' || (conversion != 'd' && conversion != 'u')) fmt.push_back(flag);
  if (conv.nWidth >= 0) fmt += std::to_string(conv.nWidth);
  if (conv.nPrecision >= 0) fmt += "." + std::to_string(conv.nPrecision);
  fmt += length;
  fmt.push_back(conversion);
  char buffer[128];
  // Long results, such as width 512 or %f of 1e300, overflow 128 bytes; n then gives the exact
  // size for a second pass with room for the terminator.
  const int n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

// A text in the place of any conversion: width and the '-' flag apply, precision cuts the text.
std::string PadText(const TSpec& conv, std::string text) {
  // Precision and width count bytes; the cut moves back over UTF-8 continuation bytes, e.g. "äb"
  // with precision 1 becomes "", not half of "ä".
  if (conv.nPrecision >= 0 && text.size() > static_cast<size_t>(conv.nPrecision)) {
    size_t cut = static_cast<size_t>(conv.nPrecision);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text.resize(cut);
  }
  if (conv.nWidth > 0 && text.size() < static_cast<size_t>(conv.nWidth)) {
    const std::string pad(static_cast<size_t>(conv.nWidth) - text.size(), ' ');
    text = conv.sFlags.find('-') != std::string::npos ? text + pad : pad + text;
  }
  return text;
}

std::string FormatFloat(const TSpec& conv, char conversion, double value) {
  return Printf(conv, "", conversion, value);
}

std::string FormatOne(const TSpec& conv, const TFormatArg& arg) {
  using K = TFormatArg::TKind;
  const char c = conv.cConversion;
  switch (c) {
    case 'd':
    case 'i':
      switch (arg.Kind()) {
        case K::fakSigned: return Printf(conv, "ll", 'd', static_cast<long long>(arg.Signed()));
        // An unsigned value under %d prints with %llu, so values above the signed range do not
        // turn negative.
        case K::fakUnsigned: return Printf(conv, "ll", 'u', static_cast<unsigned long long>(arg.Unsigned()));
        // A float under an integer conversion prints as %g, keeping flags and width and dropping
        // the precision.
        case K::fakFloat: return FormatFloat(TSpec{conv.sFlags, conv.nWidth, -1, 'g', 0}, 'g', arg.Float());
        case K::fakText: return PadText(conv, arg.Text());
      }
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      switch (arg.Kind()) {
        case K::fakSigned:
          if (c == 'u' && arg.Signed() < 0) return Printf(conv, "ll", 'd', static_cast<long long>(arg.Signed()));
          // A negative value from a type of at most 32 bits keeps 32 bits, so -1 under %x gives
          // ffffffff instead of sixteen f digits.
          if (arg.Narrow())
            return Printf(conv, "", c, static_cast<unsigned>(static_cast<uint32_t>(arg.Signed())));
          return Printf(conv, "ll", c, static_cast<unsigned long long>(arg.Signed()));
        case K::fakUnsigned: return Printf(conv, "ll", c, static_cast<unsigned long long>(arg.Unsigned()));
        case K::fakFloat: return FormatFloat(TSpec{conv.sFlags, conv.nWidth, -1, 'g', 0}, 'g', arg.Float());
        case K::fakText: return PadText(conv, arg.Text());
      }
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      switch (arg.Kind()) {
        case K::fakSigned: return FormatFloat(conv, c, static_cast<double>(arg.Signed()));
        case K::fakUnsigned: return FormatFloat(conv, c, static_cast<double>(arg.Unsigned()));
        case K::fakFloat: return FormatFloat(conv, c, arg.Float());
        case K::fakText: return PadText(conv, arg.Text());
      }
      break;
    case 'c':
      switch (arg.Kind()) {
        case K::fakSigned:
        case K::fakUnsigned: {
          const uint64_t code = arg.Kind() == K::fakSigned ? static_cast<uint64_t>(arg.Signed()) : arg.Unsigned();
          std::string text;
          // Code points above 0x10FFFF, including negative values cast to huge unsigned ones,
          // become U+FFFD.
          kelo::platform::AppendUtf8(text, code > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(code));
          return PadText(TSpec{conv.sFlags, conv.nWidth, -1, 'c', 0}, text);
        }
        case K::fakFloat: return FormatFloat(TSpec{conv.sFlags, conv.nWidth, -1, 'g', 0}, 'g', arg.Float());
        case K::fakText: return PadText(TSpec{conv.sFlags, conv.nWidth, -1, 'c', 0}, arg.Text());
      }
      break;
    default:  // 's', 'p'
      switch (arg.Kind()) {
        case K::fakSigned: return PadText(conv, std::to_string(arg.Signed()));
        case K::fakUnsigned: return PadText(conv, std::to_string(arg.Unsigned()));
        // The float is formatted as plain %g first, then padded like a text.
        case K::fakFloat: return PadText(conv, FormatFloat(TSpec{}, 'g', arg.Float()));
        case K::fakText: return PadText(conv, arg.Text());
      }
      break;
  }
  return {};
}

}  // namespace

std::vector<TPlaceholder> FindPlaceholders(std::string_view format) {
  std::vector<TPlaceholder> out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    if (auto conv = ParseSpec(format, i)) {
      out.push_back({i, std::string(format.substr(i, conv->nLength)), conv->cConversion});
      // Jumps to the conversion letter; the loop's increment moves past it.
      i += conv->nLength - 1;
    }
  }
  return out;
}

std::string FormatText(std::string_view format, std::span<const TFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char ch = format[i];
    if (ch != '%') {
      out.push_back(ch);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    const auto conv = ParseSpec(format, i);
    if (!conv) {
      // Only the '%' is copied here; the rest of the failed conversion follows as ordinary
      // characters.
      out.push_back('%');
      continue;
    }
    if (next < args.size())
      out += FormatOne(*conv, args[next++]);
    else
      out.append(format.substr(i, conv->nLength));
    i += conv->nLength - 1;
  }
  return out;
}

}  // namespace kelo::localization
