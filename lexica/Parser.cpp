// The symbol-file parser (see Parser.h). The tokenizer works on the UTF-8 text in memory; the
// parser reads token after token and fills the objects of the tree directly, checking the rules of
// the format itself (the interface setters would check each value again and look names up by a
// linear search).
#include "Parser.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CodePage.h"
#include "Kelo.Localization.Format.h"
#include "Lexica.Objects.h"
#include "TextHelpers.h"

namespace kelo::lexica {

int CharIndexOf(std::string_view utf8, size_t bytes) {
  bytes = std::min(bytes, utf8.size());
  int n = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if ((b & 0xC0) != 0x80) ++n;  // a lead byte or ASCII starts a character
    if (b >= 0xF0) ++n;           // above U+FFFF: a surrogate pair in UTF-16
  }
  return n;
}

int LineOfOffset(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

namespace {

// ---- Keywords (compared without regard to case) ----

enum class TKw {
  kwNone,
  kwPicture, kwMuxChar, kwBit, kwChar, kwString, kwSigned, kwUnsigned, kwFloat, kwDouble, kwRaw, kwDec, kwHex,
  kwInt, kwWord, kwLong, kwLongword, kwName, kwDecimalSeparator, kwId, kwPeriod, kwCycleTime, kwTimeout,
  kwFormatVersion, kwValueFormat, kwUniqueVariables, kwTrue, kwFalse, kwColor, kwOldStyleDefaultValues,
  kwByteOrder, kwIntFormat, kwWordFormat, kwLongFormat, kwFloatFormat, kwFloatPrecision, kwFloatDecimalPlaces,
  kwTitle, kwIdMask, kwType, kwStandard, kwExtended, kwFdStandard, kwFdExtended, kwJ1939Pg, kwDlc, kwLen, kwMux,
  kwVar, kwSig, kwMinInterval, kwRepetitionCount, kwStartDelay, kwMultipacket, kwEnum, kwIgnoreSource, kwJ1939Mask,
  kwPriority, kwPgn, kwDa, kwSa, kwBrs
};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

TKw Keyword(std::string_view name) {
  struct TEntry {
    std::string_view sName;
    TKw eKw;
  };
  // By length, then compared letter by letter (lower case).
  static constexpr TEntry kTable[] = {
      {"id", TKw::kwId}, {"da", TKw::kwDa}, {"sa", TKw::kwSa},
      {"bit", TKw::kwBit}, {"raw", TKw::kwRaw}, {"dec", TKw::kwDec}, {"hex", TKw::kwHex}, {"int", TKw::kwInt},
      {"dlc", TKw::kwDlc}, {"len", TKw::kwLen}, {"mux", TKw::kwMux}, {"var", TKw::kwVar}, {"sig", TKw::kwSig},
      {"pgn", TKw::kwPgn}, {"brs", TKw::kwBrs},
      {"char", TKw::kwChar}, {"word", TKw::kwWord}, {"long", TKw::kwLong}, {"name", TKw::kwName},
      {"true", TKw::kwTrue}, {"type", TKw::kwType}, {"enum", TKw::kwEnum},
      {"float", TKw::kwFloat}, {"false", TKw::kwFalse}, {"color", TKw::kwColor}, {"title", TKw::kwTitle},
      {"string", TKw::kwString}, {"signed", TKw::kwSigned}, {"double", TKw::kwDouble}, {"period", TKw::kwPeriod},
      {"idmask", TKw::kwIdMask},
      {"picture", TKw::kwPicture}, {"muxchar", TKw::kwMuxChar}, {"timeout", TKw::kwTimeout},
      {"j1939pg", TKw::kwJ1939Pg},
      {"unsigned", TKw::kwUnsigned}, {"longword", TKw::kwLongword}, {"standard", TKw::kwStandard},
      {"extended", TKw::kwExtended}, {"priority", TKw::kwPriority},
      {"cycletime", TKw::kwCycleTime}, {"byteorder", TKw::kwByteOrder}, {"intformat", TKw::kwIntFormat},
      {"j1939mask", TKw::kwJ1939Mask},
      {"wordformat", TKw::kwWordFormat}, {"longformat", TKw::kwLongFormat}, {"fdstandard", TKw::kwFdStandard},
      {"fdextended", TKw::kwFdExtended}, {"startdelay", TKw::kwStartDelay},
      {"floatformat", TKw::kwFloatFormat}, {"valueformat", TKw::kwValueFormat}, {"mininterval", TKw::kwMinInterval},
      {"multipacket", TKw::kwMultipacket},
      {"ignoresource", TKw::kwIgnoreSource},
      {"formatversion", TKw::kwFormatVersion},
      {"floatprecision", TKw::kwFloatPrecision},
      {"uniquevariables", TKw::kwUniqueVariables}, {"repetitioncount", TKw::kwRepetitionCount},
      {"decimalseparator", TKw::kwDecimalSeparator},
      {"floatdecimalplaces", TKw::kwFloatDecimalPlaces},
      {"oldstyledefaultvalues", TKw::kwOldStyleDefaultValues}};
  // The entries by length and first letter: a word is compared with the few that can match.
  struct TIndex {
    uint8_t nFirst[22][26] = {};  // 1 + the first entry of that length and letter, 0 for none
    uint8_t nNext[std::size(kTable)] = {};  // 1 + the next entry of the same length and letter
    constexpr TIndex() {
      for (size_t i = std::size(kTable); i-- > 0;) {
        const TEntry& e = kTable[i];
        uint8_t& first = nFirst[e.sName.size()][e.sName[0] - 'a'];
        nNext[i] = first;
        first = static_cast<uint8_t>(i + 1);
      }
    }
  };
  static constexpr TIndex kIndex;
  const size_t n = name.size();
  if (n < 2 || n > 21) return TKw::kwNone;
  const char first = LowerAscii(name[0]);
  if (first < 'a' || first > 'z') return TKw::kwNone;
  for (uint8_t k = kIndex.nFirst[n][first - 'a']; k; k = kIndex.nNext[k - 1]) {
    const std::string_view candidate = kTable[k - 1].sName;
    size_t i = 1;
    while (i < n && LowerAscii(name[i]) == candidate[i]) ++i;
    if (i == n) return kTable[k - 1].eKw;
  }
  return TKw::kwNone;
}

// Dots and double quotes removed, blanks trimmed; not yet cut to the maximum length.
std::string CleanNameText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s)
    if (c != '.' && c != '"') out.push_back(c);
  return std::string(platform::TrimBlanks(out));
}

// A name cleaned without a copy when there is nothing to clean (the usual case).
std::string_view CleanNameView(std::string_view s, std::string& storage) {
  bool plain = s.empty() || (s.front() != ' ' && s.back() != ' ' && s.front() != '\t' && s.back() != '\t');
  for (size_t i = 0; plain && i < s.size(); ++i) plain = s[i] != '.' && s[i] != '"';
  if (plain) return s;
  storage = CleanNameText(s);
  return storage;
}

// Bytes folded as SameText folds: ASCII capitals, and the Latin-1 capitals U+00C0..U+00DE (but
// U+00D7), whose UTF-8 form is C3 80..C3 9E.
inline unsigned char FoldByte(unsigned char b, unsigned char prev) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + 32);
  if (prev == 0xC3 && b >= 0x80 && b <= 0x9E && b != 0x97) return static_cast<unsigned char>(b + 32);
  return b;
}
// A hash of the folded bytes, eight at a time (ASCII words folded all at once).
struct TFoldHash {
  static uint64_t FoldAscii(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t at_least_a = (w + (0x80 - 'A') * kOnes) & (0x80 * kOnes);
    const uint64_t above_z = (w + (0x7F - 'Z') * kOnes) & (0x80 * kOnes);
    return w | ((at_least_a & ~above_z) >> 2);
  }
  static uint64_t Mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return (h << 31) | (h >> 33);
  }
  size_t operator()(std::string_view s) const {
    uint64_t h = 0x6A09E667F3BCC909ull ^ s.size();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) {
        w = 0;
        for (size_t k = 0; k < 8; ++k) w |= static_cast<uint64_t>(FoldByte(p[i + k], i + k ? p[i + k - 1] : 0)) << (8 * k);
      } else {
        w = FoldAscii(w);
      }
      h = Mix(h, w);
    }
    if (i < n) {
      uint64_t w = 0;
      for (size_t k = 0; i + k < n; ++k) w |= static_cast<uint64_t>(FoldByte(p[i + k], i + k ? p[i + k - 1] : 0)) << (8 * k);
      h = Mix(h, w);
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }
};
struct TFoldEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    unsigned char pa = 0, pb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y && FoldByte(x, pa) != FoldByte(y, pb)) return false;
      pa = x;
      pb = y;
    }
    return true;
  }
};
// Names of the tree to their objects, without regard to case. The keys are views into the names
// the objects hold (which do not move), so a look-up allocates nothing.
// Open addressing over slots of 8 bytes: 32 bits of the hash and the place of the entry in a list
// kept in the order the names came. A probe reads the small slot array (which stays in the cache)
// and only a matching slot reads its entry; names are mostly looked up in the order they came,
// so the entries are read in order too.
template <class T>
class TNameIndex {
 public:
  T* Find(std::string_view name) {
    if (FSlots.empty()) return nullptr;
    const uint32_t tag = Tag(name);
    const size_t mask = FSlots.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const uint64_t slot = FSlots[i];
      if (slot == 0) return nullptr;
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        TEntry& e = FEntries[static_cast<uint32_t>(slot) - 1];
        if (TFoldEqual()(e.sKey, name)) return &e.Value;
      }
    }
  }
  bool Contains(std::string_view name) { return Find(name) != nullptr; }
  // False when the name is there already.
  bool Insert(std::string_view name, T value) {
    if ((FEntries.size() + 1) * 2 > FSlots.size()) Grow();
    const uint32_t tag = Tag(name);
    const size_t mask = FSlots.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const uint64_t slot = FSlots[i];
      if (slot == 0) {
        FEntries.push_back(TEntry{name, std::move(value)});
        FSlots[i] = (static_cast<uint64_t>(tag) << 32) | FEntries.size();
        return true;
      }
      if (static_cast<uint32_t>(slot >> 32) == tag && TFoldEqual()(FEntries[static_cast<uint32_t>(slot) - 1].sKey, name))
        return false;
    }
  }
  void Clear() {
    if (FEntries.empty()) return;
    std::fill(FSlots.begin(), FSlots.end(), 0u);
    FEntries.clear();
  }

 private:
  struct TEntry {
    std::string_view sKey;
    T Value{};
  };
  // Never 0 (so a used slot is never 0); its low bits choose the first slot.
  static uint32_t Tag(std::string_view name) {
    return static_cast<uint32_t>(static_cast<uint64_t>(TFoldHash()(name)) >> 32) | 0x80000000u;
  }
  void Grow() {
    std::vector<uint64_t> old = std::move(FSlots);
    const size_t size = std::max<size_t>(16, old.size() * 2);
    FSlots.assign(size, 0u);
    const size_t mask = size - 1;
    for (const uint64_t slot : old)
      if (slot) {
        size_t k = static_cast<uint32_t>(slot >> 32) & mask;
        while (FSlots[k]) k = (k + 1) & mask;
        FSlots[k] = slot;
      }
  }
  std::vector<uint64_t> FSlots;
  std::vector<TEntry> FEntries;
};
using TNameSet = TNameIndex<char>;

bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool HasControl(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

std::string Text(std::string_view name, int language) { return LexicaText(name, language); }

std::string FormatText(std::string_view format, std::initializer_list<localization::TFormatArg> args) {
  return localization::FormatText(format, std::span<const localization::TFormatArg>(args.begin(), args.size()));
}

// ---- Tokens ----

enum class TTok : uint8_t { tkEnd, tkName, tkInteger, tkFloat, tkString, tkComment, tkChar };

// A token: plain data, cheap to copy (the peeked token is copied on every Next). Its texts are
// views into the parsed text, or into the parser's store for strings with doubled quotes or #nnn
// codes; both live until the parse ends.
struct TToken {
  const char* begin = nullptr;  // the token in the text
  const char* end = nullptr;
  std::string_view view;   // name, comment or string text
  uint64_t magnitude = 0;  // integer: the value without its sign
  double number = 0;       // floating number
  int line = 1;
  int hexDigits = 0;
  TTok kind = TTok::tkEnd;
  char ch = 0;
  bool negative = false;
  bool hex = false;
  bool overflow = false;

  std::string_view Str() const { return view; }
  bool Is(char c) const { return kind == TTok::tkChar && ch == c; }
  bool IsName() const { return kind == TTok::tkName; }
  bool IsInt() const { return kind == TTok::tkInteger; }
  bool IsNumber() const { return kind == TTok::tkInteger || kind == TTok::tkFloat; }
  bool IsName(std::string_view n) const { return kind == TTok::tkName && SameAscii(view, n); }
  double AsDouble() const {
    if (kind == TTok::tkFloat) return number;
    const double m = static_cast<double>(magnitude);
    return negative ? -m : m;
  }
};

struct TFail {};  // thrown after the error record is filled

// Per symbol: what the sections read so far fixed.
struct TSymState {
  TSymbol* pSymbol = nullptr;
  bool fIdSet = false;
  bool fLayoutSeen = false;  // the first multiplexer line fixed start, length and byte order
  int nMuxStart = 0;
  int nMuxLength = 0;
  bool fMuxMotorola = false;
  // The multiplexers of the sections read before (each section adds one, and the later ones do
  // not change it): their names, values with data lengths and data lengths, so that a new one is
  // checked against them in constant time, not against each of them.
  struct TValueKey {
    uint64_t value;
    int length;
    bool operator==(const TValueKey& o) const { return value == o.value && length == o.length; }
  };
  struct TValueHash {
    size_t operator()(const TValueKey& k) const {
      return std::hash<uint64_t>()(k.value * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.length));
    }
  };
  TNameIndex<size_t> muxNames;  // to their places in the symbol's list
  std::unordered_set<TValueKey, TValueHash> muxValues;
  std::unordered_set<int> muxLengths;
  // Another multiplexer than the current one has this name, value and data length, data length.
  bool MuxNameTaken(std::string_view name) { return muxNames.Contains(name); }
  bool MuxValueTaken(uint64_t value, int length) const { return muxValues.count(TValueKey{value, length}) != 0; }
  bool MuxLengthTaken(int length) const { return muxLengths.count(length) != 0; }
  // The place of the multiplexer with this name in the symbol's list (or null).
  const size_t* MuxPlace(std::string_view name) { return muxNames.Find(name); }
  // A section's multiplexer (the last of the symbol's list) is complete.
  void NoteMux(const TMultiplexer& m) {
    // The name lives as long as the tree.
    if (!m.FsName.empty()) muxNames.Insert(m.FsName, pSymbol->Multiplexers()->Items().size() - 1);
    muxValues.insert(TValueKey{m.FnMuxValue, m.FnDataLength});
    muxLengths.insert(m.FnDataLength);
  }
};

// The ordinals the values of a table read so far take. A new value is checked against them in
// constant time while they come in ascending order (as tables are written), in logarithmic time
// from the first one that does not on.
class TOrdinalRanges {
 public:
  void Clear() {
    FnMax = INT64_MIN;
    FfAscending = true;
    FRanges.clear();
  }
  // `values` are the entries added so far.
  bool Overlaps(int32_t lo, int32_t hi, const std::vector<TEnum::TEntry>& values) {
    if (lo > FnMax) return false;
    if (FfAscending) {
      FfAscending = false;
      for (const auto& e : values) FRanges.emplace(e.nOrdinal, e.nOrdinalMax);
    }
    // The ranges do not overlap: the last one that starts at or below `hi` ends highest of those.
    auto it = FRanges.upper_bound(hi);
    if (it == FRanges.begin()) return false;
    --it;
    return it->second >= lo;
  }
  void Add(int32_t lo, int32_t hi) {
    FnMax = std::max<int64_t>(FnMax, hi);
    if (!FfAscending) FRanges.emplace(lo, hi);
  }

 private:
  int64_t FnMax = INT64_MIN;
  bool FfAscending = true;
  std::map<int32_t, int32_t> FRanges;  // min -> max
};

// What one value-definition line (variable or signal) says besides its head.
struct TDefLine {
  std::optional<PsDisplayMode> display;
  std::optional<PsOutputFormat> format;
  std::optional<bool> motorola;
  bool standard = false;
  bool traced = false;
  std::optional<std::string> unit;
  std::optional<double> factor, offset, min, max;
  std::optional<int> places;
  std::optional<TToken> enumName;
  std::optional<TToken> defaultValue;
  std::optional<TToken> timeoutValue;
  std::optional<std::string> longName;
  std::optional<int> spn;
  std::optional<TToken> spnToken;
  char separator = 0;
  int stringIndex = -1;
  bool posSet = false;
  TToken posToken;
  std::vector<TAttribute> attributes;
  std::string comment;
  TToken factorToken;
};

enum class TDefKind { dkVariable, dkVirtual, dkOldVariable, dkSignal };
enum class TSection { scNone, scEnums, scSignals, scDirection, scVirtualVars, scMessageKeys, scMacroKeys };

class TParser {
 public:
  TParser(TSymbols& root, std::string_view text, bool fast_paths)
      : FRoot(root), FText(text), FPos(text.data()), FEnd(text.data() + text.size()), FFastPaths(fast_paths) {
    FVersion = root.FnFormatVersion;
    FSep = LibraryDecimalSeparator();
    FLanguage = root.Language();
  }

  bool Run() {
    try {
      ParseTop();
      return true;
    } catch (const TFail&) {
      return false;
    } catch (const std::bad_alloc&) {
      SetError(999, 0, 0, FLine, "out of memory");
      return false;
    }
  }

 private:
  // ---- Errors ----

  void SetError(int type, size_t offset, size_t length, int line, std::string user) {
    const int index = CharIndexOf(FText, offset);
    const int chars = length ? CharIndexOf(FText, offset + length) - index : 0;
    FRoot.ParseError()->SetError(type, index, chars, line, std::move(user));
  }
  [[noreturn]] void FailAt(int type, const char* at, size_t length, int line, std::string user = {}) {
    SetError(type, static_cast<size_t>(at - FText.data()), length, line, std::move(user));
    throw TFail{};
  }
  [[noreturn]] void Fail(int type, const TToken& t, std::string user = {}) {
    if (t.kind == TTok::tkEnd) FailAt(type, FEnd, 0, t.line, std::move(user));
    FailAt(type, t.begin, static_cast<size_t>(t.end - t.begin), t.line, std::move(user));
  }
  [[noreturn]] void FailText(const char* at, int line, std::string_view name) {
    FailAt(1, at, 0, line, Text(name, FLanguage));
  }

  // ---- Tokenizer ----

  void SkipBlanks() {
    while (FPos < FEnd) {
      const char c = *FPos;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++FPos;
      } else if (c == '\n') {
        ++FLine;
        ++FPos;
      } else {
        break;
      }
    }
  }

  void ScanNumber(TToken& t) {
    const char* p = FPos;
    if (*p == '-') {
      t.negative = true;
      ++p;
    }
    t.kind = TTok::tkInteger;
    auto accumulate = [&](const char* from, const char* to, unsigned base) {
      uint64_t v = 0;
      for (const char* q = from; q < to; ++q) {
        const auto d = static_cast<uint64_t>(HexValue(static_cast<unsigned char>(*q)));
        if (v > (UINT64_MAX - d) / base) t.overflow = true;
        v = v * base + d;
      }
      t.magnitude = v;
    };
    if (*p == '$') {
      const char* q = ++p;
      while (q < FEnd && HexValue(static_cast<unsigned char>(*q)) >= 0) ++q;
      accumulate(p, q, 16);
      t.hex = true;
      t.hexDigits = static_cast<int>(q - p);
      FPos = q;
      return;
    }
    const char* q = p;
    while (q < FEnd && HexValue(static_cast<unsigned char>(*q)) >= 0) ++q;
    if (q < FEnd && (*q == 'h' || *q == 'H') && !(q + 1 < FEnd && IsNameChar(static_cast<unsigned char>(q[1])))) {
      accumulate(p, q, 16);
      t.hex = true;
      t.hexDigits = static_cast<int>(q - p);
      FPos = q + 1;
      return;
    }
    q = p;
    while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
    bool is_float = false;
    if (q + 1 < FEnd && *q == FSep && IsDigit(static_cast<unsigned char>(q[1]))) {
      is_float = true;
      q += 2;
      while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
    }
    if (q < FEnd && (*q == 'e' || *q == 'E')) {
      const char* r = q + 1;
      if (r < FEnd && (*r == '+' || *r == '-')) ++r;
      if (r < FEnd && IsDigit(static_cast<unsigned char>(*r))) {
        is_float = true;
        q = r;
        while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
      }
    }
    if (!is_float) {
      accumulate(p, q, 10);
      FPos = q;
      return;
    }
    t.kind = TTok::tkFloat;
    double d = 0;
    if (!DecimalToDouble(std::string_view(FPos, static_cast<size_t>(q - FPos)), &d)) t.overflow = true;
    t.number = d;
    FPos = q;
  }

  void ScanString(TToken& t) {
    t.kind = TTok::tkString;
    const char* start = FPos;
    int parts = 0;
    // The text with doubled quotes or character codes resolved, once the plain view no longer does.
    std::string owned;
    bool has_owned = false;
    auto own = [&] {
      if (!has_owned) {
        owned.assign(t.view);
        has_owned = true;
      }
    };
    for (;;) {
      if (FPos < FEnd && (*FPos == '"' || *FPos == '\'')) {
        const char quote = *FPos++;
        const char* seg = FPos;
        for (;;) {
          if (FPos >= FEnd || *FPos == '\n' || *FPos == '\r') FailText(start, t.line, "SParser_InvalidStringConstant");
          const auto b = static_cast<unsigned char>(*FPos);
          if ((b < 0x20 && b != '\t') || b == 0x7F) FailText(FPos, t.line, "SParser_InvalidCharacter");
          if (*FPos == quote) {
            if (FPos + 1 < FEnd && FPos[1] == quote) {
              own();
              owned.append(seg, static_cast<size_t>(FPos - seg) + 1);
              FPos += 2;
              seg = FPos;
              continue;
            }
            break;
          }
          ++FPos;
        }
        const std::string_view piece(seg, static_cast<size_t>(FPos - seg));
        ++FPos;  // the closing quote
        if (parts == 0 && !has_owned) {
          t.view = piece;
        } else {
          own();
          owned.append(piece);
        }
        ++parts;
      } else if (FPos + 1 < FEnd && *FPos == '#' && IsDigit(static_cast<unsigned char>(FPos[1]))) {
        const char* q = FPos + 1;
        uint32_t code = 0;
        while (q < FEnd && IsDigit(static_cast<unsigned char>(*q)) && code <= 0x10FFFF) code = code * 10 + static_cast<uint32_t>(*q++ - '0');
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
          FailText(FPos, t.line, "SParser_InvalidStringConstant");
        own();
        platform::AppendUtf8(owned, code);
        FPos = q;
        ++parts;
      } else {
        break;
      }
    }
    if (has_owned) t.view = FOwnedTexts.emplace_back(std::move(owned));
  }

  TToken Scan() {
    TToken t;
    Scan(t);
    return t;
  }
  // Scans the next token into `t` (a fresh token).
  void Scan(TToken& t) {
    SkipBlanks();
    t.line = FLine;
    t.begin = FPos;
    if (FPos >= FEnd) {
      // The end of the text belongs to its last line, not to the empty one after a final line feed.
      if (FLine > 1 && FEnd > FText.data() && FEnd[-1] == '\n') t.line = FLine - 1;
      t.end = FPos;
      return;
    }
    const auto c = static_cast<unsigned char>(*FPos);
    if (IsNameStart(c)) {
      const char* q = FPos + 1;
      while (q < FEnd && IsNameChar(static_cast<unsigned char>(*q))) ++q;
      const std::string_view word(FPos, static_cast<size_t>(q - FPos));
      // Hexadecimal digits ending in "h" are a number (FFh, ABCDh).
      if (word.size() >= 2 && (word.back() == 'h' || word.back() == 'H') &&
          std::all_of(word.begin(), word.end() - 1, [](char ch) { return HexValue(static_cast<unsigned char>(ch)) >= 0; })) {
        ScanNumber(t);
      } else {
        t.kind = TTok::tkName;
        t.view = word;
        FPos = q;
      }
    } else if (IsDigit(c) || (c == '-' && FPos + 1 < FEnd && IsDigit(static_cast<unsigned char>(FPos[1]))) ||
               (c == '$' && FPos + 1 < FEnd && HexValue(static_cast<unsigned char>(FPos[1])) >= 0)) {
      ScanNumber(t);
    } else if (c == '"' || c == '\'' || (c == '#' && FPos + 1 < FEnd && IsDigit(static_cast<unsigned char>(FPos[1])))) {
      ScanString(t);
    } else if ((c == '/' && FPos + 1 < FEnd && FPos[1] == '/') || c == ';') {
      FPos += c == ';' ? 1 : 2;
      const char* s = FPos;
      while (FPos < FEnd && *FPos != '\n') {
        const auto b = static_cast<unsigned char>(*FPos);
        if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F) FailText(FPos, FLine, "SParser_InvalidCharacter");
        ++FPos;
      }
      std::string_view body(s, static_cast<size_t>(FPos - s));
      while (!body.empty() && body.back() == '\r') body.remove_suffix(1);
      t.kind = TTok::tkComment;
      t.view = platform::TrimBlanks(body);
    } else if (c < 0x20 || c == 0x7F) {
      FailText(FPos, FLine, "SParser_InvalidCharacter");
    } else {
      t.kind = TTok::tkChar;
      t.ch = static_cast<char>(c);
      ++FPos;
    }
    t.end = FPos;
  }

  TToken Next() {
    if (FHasPeek) {
      FHasPeek = false;
      FPos = FPeekPos;
      FLine = FPeekLine;
      return FPeek;
    }
    return Scan();
  }
  const TToken& Peek() {
    if (!FHasPeek) {
      const char* pos = FPos;
      const int line = FLine;
      FPeek = TToken{};
      Scan(FPeek);
      FPeekPos = FPos;
      FPeekLine = FLine;
      FPos = pos;
      FLine = line;
      FHasPeek = true;
    }
    return FPeek;
  }
  // Next token when it lies on `line`; otherwise an end token (nothing consumed).
  bool PeekOnLine(int line) {
    const TToken& t = Peek();
    return t.kind != TTok::tkEnd && t.line == line;
  }
  void Expect(char c, int error) {
    const TToken t = Next();
    if (!t.Is(c)) Fail(error, t);
  }
  void DropPeek() { FHasPeek = false; }

  // Raw reading for the few places where the text is not tokens: the rest of the line from the
  // current position (no token peeked).
  void SkipLineBlanks() {
    while (FPos < FEnd && (*FPos == ' ' || *FPos == '\t')) ++FPos;
  }

  // ---- Values ----

  uint64_t Unsigned(const TToken& t, uint64_t max) {
    if (!t.IsInt()) Fail(7, t);
    if (t.overflow) Fail(t.hex ? 161 : 160, t);
    if (t.negative || t.magnitude > max) Fail(16, t);
    return t.magnitude;
  }
  int32_t Int32(const TToken& t) {
    if (!t.IsInt()) Fail(7, t);
    if (t.overflow || t.magnitude > (t.negative ? 0x80000000ull : 0x7FFFFFFFull)) Fail(t.hex ? 161 : 160, t);
    return t.negative ? static_cast<int32_t>(-static_cast<int64_t>(t.magnitude)) : static_cast<int32_t>(t.magnitude);
  }
  int IntIn(const TToken& t, int lo, int hi) {
    const int32_t v = Int32(t);
    if (v < lo || v > hi) Fail(16, t);
    return v;
  }
  bool BoolValue(const TToken& t, bool allow_digits) {
    if (t.IsName("True")) return true;
    if (t.IsName("False")) return false;
    if (allow_digits && t.IsInt() && !t.negative && t.magnitude <= 1) return t.magnitude == 1;
    Fail(16, t);
  }
  bool MotorolaValue(const TToken& t) {
    if (t.IsName("Motorola")) return true;
    if (t.IsName("Intel")) return false;
    Fail(16, t);
  }
  std::string StoredText(const TToken& t) {
    const std::string_view s = t.Str();
    if (HasControl(s)) Fail(16, t);
    return std::string(s);
  }
  // A name of the tree (symbol, multiplexer, variable, signal, value table): checked and cleaned.
  std::string ItemName(const TToken& t, int empty_error) {
    if (t.kind != TTok::tkName && t.kind != TTok::tkString) Fail(empty_error, t);
    std::string storage;
    const std::string_view name = t.kind == TTok::tkName ? t.view : CleanNameView(t.Str(), storage);
    if (t.kind == TTok::tkString && HasControl(name)) Fail(16, t);
    if (name.empty()) Fail(empty_error, t);
    if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars)) Fail(10, t);
    if (name.size() == 3 && SameText(name, "rtr")) Fail(12, t);
    return std::string(name);
  }

  bool NewForm() const { return FVersion == kFormat50 || FVersion == kFormat60 || FVersion == kFormat61; }
  bool Version6() const { return FVersion == kFormat60 || FVersion == kFormat61; }
  bool Version5() const { return FVersion == kFormat50; }

  // ---- Top level ----

  void ParseTop() {
    bool seen_keyword = false;
    for (;;) {
      // The usual line of the value tables, "Enum=", read without tokens (the word may have been
      // peeked already: a table looks past its end).
      if (FSection == TSection::scEnums) {
        TToken key;
        if (FFastPaths && !FHasPeek && PlainKeyword("enum", key)) {
          seen_keyword = true;
          ParseEnumTable(key);
          FEnumComment.clear();
          continue;
        }
        if (FHasPeek && FPeek.IsName("enum")) {
          key = Next();
          seen_keyword = true;
          if (PlainEquals())
            ParseEnumTable(key);
          else
            ParseEnum(key);
          FEnumComment.clear();
          continue;
        }
      }
      TToken t = Next();
      switch (t.kind) {
        case TTok::tkEnd: return;
        case TTok::tkComment:
          if (!seen_keyword && FRoot.FsComment.empty()) FRoot.FsComment = StoredText(t);
          if (FSection == TSection::scEnums) {
            FEnumComment = std::string(t.Str());
            FEnumCommentLine = t.line;
          }
          continue;
        default: break;
      }
      seen_keyword = true;
      if (t.Is('{')) {
        ParseSectionHeader();
      } else if (t.Is('[')) {
        ParseSymbol(t);
      } else if (t.IsName()) {
        switch (FSection) {
          case TSection::scEnums: ParseEnum(t); break;
          case TSection::scSignals: ParseGlobalSignal(t); break;
          case TSection::scVirtualVars: ParseVirtualVariable(t); break;
          case TSection::scMessageKeys:
          case TSection::scMacroKeys:
            if (FunctionKey(t.view) > 0) {
              ParseFunctionKey(t);
              break;
            }
            [[fallthrough]];
          default: ParseHeaderKeyword(t);
        }
      } else {
        Fail(1, t);
      }
      FEnumComment.clear();
    }
  }

  void ParseSectionHeader() {
    const TToken name = Next();
    if (!name.IsName()) Fail(121, name);
    const TToken close = Next();
    if (!close.Is('}')) Fail(120, close);
    const std::string_view n = name.view;
    if (SameAscii(n, "ENUMS")) {
      FSection = TSection::scEnums;
    } else if (SameAscii(n, "SIGNALS")) {
      if (!Version6()) Fail(4, name);
      FSection = TSection::scSignals;
    } else if (SameAscii(n, "SEND")) {
      FSection = TSection::scDirection;
      FDirection = psXferSend;
    } else if (SameAscii(n, "RECEIVE")) {
      FSection = TSection::scDirection;
      FDirection = psXferReceive;
    } else if (SameAscii(n, "SENDRECEIVE")) {
      FSection = TSection::scDirection;
      FDirection = psXferBidirectional;
    } else if (SameAscii(n, "VIRTUALVARS")) {
      if (!Version5()) Fail(4, name);
      FSection = TSection::scVirtualVars;
    } else if (SameAscii(n, "MESSAGEKEYS")) {
      FSection = TSection::scMessageKeys;
    } else if (SameAscii(n, "MACROKEYS")) {
      FSection = TSection::scMacroKeys;
    } else {
      Fail(121, name);
    }
  }

  // 2 .. 12 for the names F2 .. F12, else 0.
  static int FunctionKey(std::string_view n) {
    if (n.size() < 2 || n.size() > 3 || (n[0] != 'F' && n[0] != 'f')) return 0;
    int k = 0;
    for (size_t i = 1; i < n.size(); ++i) {
      if (!IsDigit(static_cast<unsigned char>(n[i]))) return 0;
      k = k * 10 + (n[i] - '0');
    }
    return k >= 2 && k <= 12 ? k : 0;
  }

  // The one character after "=": MuxChar and DecimalSeparator take it as it stands.
  std::pair<std::string, const char*> RawCharacter() {
    DropPeek();
    SkipLineBlanks();
    const char* at = FPos;
    if (FPos >= FEnd || *FPos == '\r' || *FPos == '\n') FailAt(16, at, 0, FLine);
    size_t i = static_cast<size_t>(FPos - FText.data());
    platform::DecodeUtf8(FText, i);
    std::string c(at, FText.data() + i);
    FPos = FText.data() + i;
    // Nothing but a comment may follow on the line.
    const char* after = FPos;
    while (after < FEnd && (*after == ' ' || *after == '\t')) ++after;
    if (after < FEnd && *after != '\r' && *after != '\n' && *after != ';' && !(*after == '/' && after + 1 < FEnd && after[1] == '/'))
      FailAt(16, at, static_cast<size_t>(after - at) + 1, FLine);
    return {c, at};
  }

  void ParseHeaderKeyword(const TToken& key) {
    const TKw kw = Keyword(key.view);
    if (kw == TKw::kwNone) {
      if (FunctionKey(key.view) > 0) Fail(4, key);
      Fail(3, key);
    }
    const bool old = !NewForm();
    bool allowed = false;
    switch (kw) {
      case TKw::kwMuxChar:
      case TKw::kwDecimalSeparator:
      case TKw::kwOldStyleDefaultValues:
      case TKw::kwByteOrder:
      case TKw::kwIntFormat:
      case TKw::kwWordFormat:
      case TKw::kwLongFormat:
      case TKw::kwFloatFormat: allowed = old; break;
      case TKw::kwFormatVersion:
      case TKw::kwValueFormat:
      case TKw::kwUniqueVariables:
      case TKw::kwFloatPrecision: allowed = true; break;
      case TKw::kwFloatDecimalPlaces:
      case TKw::kwTitle:
      case TKw::kwIdMask: allowed = !old; break;
      case TKw::kwBrs: allowed = Version6(); break;
      default: break;
    }
    if (!allowed) Fail(4, key);
    Expect('=', 5);
    if (kw == TKw::kwMuxChar) {
      const auto [c, at] = RawCharacter();
      if (c == " " || c == "-" || HasControl(c)) FailAt(16, at, c.size(), FLine);
      std::u16string u = platform::Utf8ToUtf16(c);
      FRoot.put_MuxChar(u.c_str());
      return;
    }
    if (kw == TKw::kwDecimalSeparator) {
      const auto [c, at] = RawCharacter();
      if (c != "," && c != ".") FailAt(16, at, c.size(), FLine);
      FSep = c[0];
      SetLibraryDecimalSeparator(FSep);
      return;
    }
    if (kw == TKw::kwFormatVersion) {
      ParseFormatVersion();
      return;
    }
    const TToken v = Next();
    switch (kw) {
      case TKw::kwValueFormat: FValueFormatMotorola = MotorolaValue(v); break;
      case TKw::kwUniqueVariables: {
        const bool on = BoolValue(v, false);
        if (on && !FRoot.FfUniqueVariables) {
          // Variables read so far must already have distinct names.
          FAllVariableNames.Clear();
          bool duplicate = false;
          FRoot.ForEachVariable([&](TVariable& var) { duplicate = !FAllVariableNames.Insert(var.FsName, 0) || duplicate; });
          if (duplicate) Fail(62, v);
        }
        FRoot.FfUniqueVariables = on;
        break;
      }
      case TKw::kwOldStyleDefaultValues: FRoot.FfOldStyleDefaultValues = BoolValue(v, false); break;
      case TKw::kwByteOrder: FRoot.FfMotorolaDefault = MotorolaValue(v); break;
      case TKw::kwIntFormat: FRoot.FfMotorolaInt = MotorolaValue(v); break;
      case TKw::kwWordFormat: FRoot.FfMotorolaWord = MotorolaValue(v); break;
      case TKw::kwLongFormat: FRoot.FfMotorolaLong = MotorolaValue(v); break;
      case TKw::kwFloatFormat: FRoot.FfMotorolaFloat = MotorolaValue(v); break;
      case TKw::kwFloatPrecision:
      case TKw::kwFloatDecimalPlaces: FRoot.FnFloatDecimalPlaces = IntIn(v, 0, 15); break;
      case TKw::kwTitle:
        if (v.kind != TTok::tkString) Fail(8, v);
        FRoot.FsTitle = StoredText(v);
        break;
      case TKw::kwIdMask: {
        if (!v.IsInt()) Fail(9, v);
        const auto mask = static_cast<uint32_t>(Unsigned(v, kCanIdMax));
        if (FRoot.FdwCanIdMask == kCanIdMax) FRoot.FdwCanIdMask = mask;
        break;
      }
      case TKw::kwBrs: FRoot.FfBRS = BoolValue(v, true); break;
      default: Fail(4, key);
    }
  }

  void ParseFormatVersion() {
    const TToken v = Next();
    uint64_t major = 0, minor = 0;
    if (v.IsInt()) {
      major = Unsigned(v, 255);
      if (PeekOnLine(v.line) && FPeek.Is('.')) {
        DropPeekConsume();
        minor = Unsigned(Next(), 255);
      }
    } else if (v.kind == TTok::tkFloat) {
      const std::string_view s(v.begin, static_cast<size_t>(v.end - v.begin));
      const size_t sep = s.find(FSep);
      if (v.negative || sep == std::string_view::npos || s.find_first_of("eE") != std::string_view::npos) Fail(16, v);
      for (const char c : s.substr(0, sep)) major = major * 10 + static_cast<uint64_t>(c - '0');
      for (const char c : s.substr(sep + 1)) minor = minor * 10 + static_cast<uint64_t>(c - '0');
      if (sep > 3 || s.size() - sep - 1 > 3 || major > 255 || minor > 255) Fail(16, v);
    } else {
      Fail(7, v);
    }
    const int version = static_cast<int>(major * 256 + minor);
    if (version >= kFormat61 + 1) Fail(13, v);
    FVersion = version;
    FRoot.FnFormatVersion = version;
    FRoot.FfFormatVersionSet = true;
    if (version >= kFormat50) {
      FSep = '.';
      SetLibraryDecimalSeparator('.');
    }
  }

  // ---- Value tables ----

  void ParseEnum(const TToken& key) {
    if (!key.IsName("enum")) Fail(80, key);
    if (Peek().Is('=')) DropPeekConsume();
    ParseEnumTable(key);
  }

  // A plain word the tokens read as one name (not the hexadecimal number form "1Fh") at `p`; its
  // end, or null.
  const char* PlainWord(const char* p) const {
    if (p >= FEnd || !IsNameStart(static_cast<unsigned char>(*p))) return nullptr;
    const char* q = p + 1;
    while (q < FEnd && IsNameChar(static_cast<unsigned char>(*q))) ++q;
    if (q - p >= 2 && (q[-1] == 'h' || q[-1] == 'H') &&
        std::all_of(p, q - 1, [](char ch) { return HexValue(static_cast<unsigned char>(ch)) >= 0; }))
      return nullptr;
    return q;
  }

  // A keyword line's start, `word=` (the word in lower case), read without tokens when it stands
  // there: `key` is then the word's token and the position is after "=". False (nothing read but
  // the blanks and line breaks before it) otherwise. No token may be peeked.
  bool PlainKeyword(std::string_view word, TToken& key) {
    SkipBlanks();
    const char* end = PlainWord(FPos);
    if (!end || !SameAscii(std::string_view(FPos, static_cast<size_t>(end - FPos)), word)) return false;
    const char* q = end;
    while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
    if (q >= FEnd || *q != '=') return false;
    key = TToken{};
    key.kind = TTok::tkName;
    key.line = FLine;
    key.begin = FPos;
    key.end = end;
    key.view = std::string_view(FPos, static_cast<size_t>(end - FPos));
    FPos = q + 1;
    return true;
  }

  // "=" after blanks on the line, read without tokens; false (nothing read) otherwise. No token may
  // be peeked.
  bool PlainEquals() {
    const char* q = FPos;
    while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
    if (q >= FEnd || *q != '=') return false;
    FPos = q + 1;
    return true;
  }

  // The usual head of a table after "Enum=": a plain name that is new, then "(", on the line.
  // False (nothing read) otherwise. No token may be peeked.
  bool PlainEnumHead(TToken& nt, std::string_view& name) {
    const char* p = FPos;
    while (p < FEnd && (*p == ' ' || *p == '\t')) ++p;
    const char* end = PlainWord(p);
    if (!end) return false;
    name = std::string_view(p, static_cast<size_t>(end - p));
    if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars))
      return false;
    const char* q = end;
    while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
    if (q >= FEnd || *q != '(') return false;
    if (FEnumsByName.Contains(name)) return false;
    nt = TToken{};
    nt.kind = TTok::tkName;
    nt.line = FLine;
    nt.begin = p;
    nt.end = end;
    nt.view = name;
    FPos = q + 1;
    return true;
  }

  void ParseEnumTable(const TToken& key) {
    TToken nt;
    std::string storage;
    std::string_view name;
    if (!FFastPaths || FHasPeek || !PlainEnumHead(nt, name)) {
      nt = Next();
      if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(81, nt);
      if (HasControl(nt.Str())) Fail(16, nt);
      name = CleanNameView(nt.Str(), storage);
      if (name.empty()) Fail(81, nt);
      if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars))
        Fail(10, nt);
      if (FEnumsByName.Contains(name)) Fail(82, nt);
      Expect('(', 83);
    }
    // The table joins the tree only when it is complete: a table in error is dropped.
    std::vector<TEnum::TEntry>& values = FEnumValues;
    values.clear();
    FEnumRanges.Clear();
    int last_line = 0;  // the line of the last value
    TToken close;
    // Comments may stand between the parts; one on the line of a value is that value's comment.
    auto next_skipping_comments = [&]() {
      for (;;) {
        TToken t = Next();
        if (t.kind != TTok::tkComment) return t;
        if (!values.empty() && t.line == last_line && values.back().sComment.empty())
          values.back().sComment = StoredText(t);
      }
    };
    for (;;) {
      // The usual entries straight from the text; the tokens read the rest.
      if (FFastPaths && !FHasPeek && PlainEnumEntries(values, last_line, close)) break;
      const bool first = values.empty();
      TToken t = next_skipping_comments();
      if (first && t.Is(')')) {
        close = t;
        break;
      }
      TEnum::TEntry e;
      const int line = t.line;
      e.nOrdinal = e.nOrdinalMax = Int32(t);
      if (Peek().Is('.')) {
        DropPeekConsume();
        Expect('.', 1);
        const TToken hi = Next();
        e.nOrdinalMax = Int32(hi);
        if (e.nOrdinalMax < e.nOrdinal) Fail(16, hi);
      }
      Expect('=', 5);
      const TToken text = Next();
      if (text.kind != TTok::tkString) Fail(8, text);
      e.sText = StoredText(text);
      if (FEnumRanges.Overlaps(e.nOrdinal, e.nOrdinalMax, values)) Fail(16, t, Text("SParser_ValueInTable", FLanguage));
      FEnumRanges.Add(e.nOrdinal, e.nOrdinalMax);
      values.push_back(std::move(e));
      last_line = line;
      const TToken sep = next_skipping_comments();
      if (!sep.Is(',') && !sep.Is(')')) Fail(84, sep);
      if (sep.Is(')')) {
        close = sep;
        break;
      }
      if (PeekOnLine(last_line) && FPeek.kind == TTok::tkComment && values.back().sComment.empty())
        values.back().sComment = StoredText(Next());
    }
    bool bit_mask = false;
    if (PeekOnLine(close.line) && FPeek.Is('-')) {
      const TToken dash = Next();
      if (SwitchLetter(dash) != 'b') Fail(113, dash);
      if (!Version6()) Fail(4, dash);
      for (const auto& e : values)
        if (e.nOrdinalMax != e.nOrdinal) Fail(16, dash);
      bit_mask = true;
    }
    if (!values.empty() && PeekOnLine(last_line) && FPeek.kind == TTok::tkComment &&
        values.back().sComment.empty())
      values.back().sComment = StoredText(Next());
    TEnum* table = FRoot.Enums()->AppendEnum(std::string(name));
    table->FValues.assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    table->FfBitMaskMode = bit_mask;
    if (!FEnumComment.empty() && FEnumCommentLine == key.line - 1) table->FsComment = FEnumComment;
    FEnumComment.clear();
    // The key is the name in the text when it stands there as it is (the text outlives the parse).
    FEnumsByName.Insert(nt.kind == TTok::tkName ? nt.view : std::string_view(table->FsName), table);
  }
  // Entries of the form `n="text"` followed by "," or ")", with blanks between the parts and all
  // on the current line, read without tokens: exactly what the token loop of ParseEnum makes of
  // them. Stops before anything else (ranges, other number forms, quotes in a text, comments,
  // line breaks, an entry the loop would refuse) and leaves it to the tokens. True when ")"
  // closed the table (`close` is that token). `last_line` follows the line of the last value. No
  // token may be peeked.
  bool PlainEnumEntries(std::vector<TEnum::TEntry>& values, int& last_line, TToken& close) {
    const char* p = FPos;
    auto blanks = [&](const char* q) {
      while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
      return q;
    };
    for (;;) {
      const char* q = blanks(p);
      // The value: decimal digits that form an integer token of their own.
      const bool negative = q < FEnd && *q == '-';
      if (negative) ++q;
      const char* digits = q;
      uint64_t magnitude = 0;
      while (q < FEnd && IsDigit(static_cast<unsigned char>(*q)) && q - digits < 11)
        magnitude = magnitude * 10 + static_cast<uint64_t>(*q++ - '0');
      if (q == digits || q >= FEnd || (*q != ' ' && *q != '\t' && *q != '=')) return false;
      if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
      const auto ordinal = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
      q = blanks(q);
      if (q >= FEnd || *q != '=') return false;
      q = blanks(q + 1);
      // The text: one double-quoted part without control characters or quotes.
      if (q >= FEnd || *q != '"') return false;
      const char* text = ++q;
      while (q < FEnd && *q != '"') {
        const auto b = static_cast<unsigned char>(*q);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
        ++q;
      }
      if (q >= FEnd) return false;
      const std::string_view piece(text, static_cast<size_t>(q - text));
      ++q;
      if (q < FEnd && (*q == '"' || *q == '\'' || (*q == '#' && q + 1 < FEnd && IsDigit(static_cast<unsigned char>(q[1])))))
        return false;
      if (FEnumRanges.Overlaps(ordinal, ordinal, values)) return false;
      q = blanks(q);
      if (q >= FEnd || (*q != ',' && *q != ')')) return false;
      const char* sep = q++;
      if (*sep == ',') {
        // A comment after the comma belongs to this entry: the tokens attach it.
        const char* r = blanks(q);
        if (r < FEnd && (*r == ';' || (*r == '/' && r + 1 < FEnd && r[1] == '/'))) return false;
      }
      FEnumRanges.Add(ordinal, ordinal);
      TEnum::TEntry& e = values.emplace_back();
      last_line = FLine;
      e.nOrdinal = e.nOrdinalMax = ordinal;
      e.sText.assign(piece);
      p = FPos = q;
      if (*sep == ')') {
        close = TToken{};
        close.kind = TTok::tkChar;
        close.ch = ')';
        close.line = FLine;
        close.begin = sep;
        close.end = q;
        return true;
      }
    }
  }

  void DropPeekConsume() {
    FHasPeek = false;
    FPos = FPeekPos;
    FLine = FPeekLine;
  }

  // ---- Symbols ----

  // The name between "[" and "]": one string, or the text of the line up to "]".
  std::pair<std::string, TToken> BracketName(const TToken& open) {
    DropPeek();
    SkipLineBlanks();
    TToken at;
    at.line = open.line;
    at.begin = FPos;
    std::string raw;
    if (FPos < FEnd && (*FPos == '"' || *FPos == '\'')) {
      TToken s = Scan();
      raw = std::string(s.Str());
      at = s;
      SkipLineBlanks();
      if (FPos >= FEnd || *FPos != ']') FailAt(122, FPos, 0, FLine);
      ++FPos;
    } else {
      const char* s = FPos;
      while (FPos < FEnd && *FPos != ']' && *FPos != '\n' && *FPos != '\r') ++FPos;
      if (FPos >= FEnd || *FPos != ']') FailAt(122, FPos, 0, FLine);
      raw.assign(s, FPos);
      at.kind = TTok::tkName;
      at.end = FPos;
      at.view = std::string_view(s, static_cast<size_t>(FPos - s));
      ++FPos;
    }
    if (HasControl(raw)) Fail(16, at);
    std::string name = CleanNameText(raw);
    if (name.empty()) Fail(11, at);
    if (CharCount(name) > static_cast<size_t>(kNameMaxChars)) Fail(10, at);
    if (SameText(name, "rtr")) Fail(12, at);
    return {name, at};
  }

  static const char* SectionName(PsXferDirection d) {
    return d == psXferSend ? "SEND" : d == psXferReceive ? "RECEIVE" : "SENDRECEIVE";
  }

  void ParseSymbol(const TToken& open) {
    auto [name, name_token] = BracketName(open);
    const size_t* found = FSymbolsByName.Find(name);
    TSymState* st;
    bool continued = false;
    if (found) {
      st = &FSymStates[*found];
      continued = true;
      if (st->pSymbol->FeDirection != FDirection) Fail(74, name_token, SectionName(st->pSymbol->FeDirection));
    } else {
      TSymbol* s = FRoot.AddSymbol();
      s->FsName = std::move(name);
      s->FeDirection = FDirection;
      FSymStates.emplace_back().pSymbol = s;
      FSymbolsByName.Insert(s->FsName, FSymStates.size() - 1);
      st = &FSymStates.back();
    }
    const size_t state_index = static_cast<size_t>(st - FSymStates.data());
    TMultiplexer* mux = st->pSymbol->Multiplexers()->AddMultiplexer();
    if (NewForm())
      ParseSymbolSection(state_index, mux, continued, name_token);
    else
      ParseOldSymbolSection(state_index, mux, continued, name_token);
    // (A section of the old form without a picture or multiplexer bits drops its multiplexer.)
    const auto& muxes = FSymStates[state_index].pSymbol->Multiplexers()->Items();
    if (!muxes.empty() && muxes.back().Get() == mux) FSymStates[state_index].NoteMux(*mux);
  }

  bool AtSectionEnd() {
    const TToken& t = Peek();
    return t.kind == TTok::tkEnd || t.Is('[') || t.Is('{');
  }

  static std::string IdText(const TSymbol& s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, s.IsExtended() ? "%.8Xh" : "%.3Xh", s.FdwCanId);
    return buf;
  }

  void ParseId(TSymState& st, bool continued, TToken& id_token) {
    TSymbol& sym = *st.pSymbol;
    const TToken v = Next();
    if (!v.IsInt()) Fail(9, v);
    if (v.overflow) Fail(v.hex ? 161 : 160, v);
    if (v.negative || v.magnitude > kCanIdMax) Fail(16, v);
    const auto id = static_cast<uint32_t>(v.magnitude);
    const bool extended = id > 0x7FF || (v.hex && v.hexDigits >= 8);
    // An identifier range: "-" and an integer, ".." and an integer, or a second integer directly.
    std::optional<TToken> hi_token;
    if (PeekOnLine(v.line)) {
      if (FPeek.Is('-')) {
        DropPeekConsume();
        hi_token = Next();
      } else if (FPeek.Is('.')) {
        DropPeekConsume();
        Expect('.', 1);
        hi_token = Next();
      } else if (FPeek.IsInt()) {
        hi_token = Next();
      }
    }
    if (continued) {
      if (id != sym.FdwCanId) Fail(24, v, IdText(sym));
      return;
    }
    sym.FdwCanId = sym.FdwCanIdHi = id;
    if (extended) sym.FeType = sym.FeType == psSymbolTypeFDStandard ? psSymbolTypeFDExtended
                                 : sym.FeType == psSymbolTypeStandard ? psSymbolTypeExtended : sym.FeType;
    if (hi_token) {
      const TToken& h = *hi_token;
      if (!h.IsInt()) Fail(9, h);
      if (h.overflow) Fail(h.hex ? 161 : 160, h);
      if (h.magnitude > kCanIdMax) Fail(16, h);
      const auto hi = static_cast<uint32_t>(h.magnitude);
      if (hi < id) Fail(16, h);
      if (hi > id) {
        if (sym.FeDirection != psXferReceive) Fail(21, v);
        if (sym.FeType == psSymbolTypeJ1939PG) Fail(133, v);
        if (hi > 0x7FF) sym.FeType = sym.FeType == psSymbolTypeFDStandard ? psSymbolTypeFDExtended
                                     : sym.FeType == psSymbolTypeStandard ? psSymbolTypeExtended : sym.FeType;
        sym.FdwCanIdHi = hi;
      }
    }
    st.fIdSet = true;
    id_token = v;
  }

  void ParseType(TSymState& st, bool continued, const TToken& v) {
    TSymbol& sym = *st.pSymbol;
    PsSymbolType type;
    if (v.IsName("Standard")) type = psSymbolTypeStandard;
    else if (v.IsName("Extended")) type = psSymbolTypeExtended;
    else if (v.IsName("FDStandard")) type = psSymbolTypeFDStandard;
    else if (v.IsName("FDExtended")) type = psSymbolTypeFDExtended;
    else if (v.IsName("J1939PG")) type = psSymbolTypeJ1939PG;
    else Fail(16, v);
    if (IsFDType(type) && !Version6()) Fail(16, v);
    if (continued) {
      if (type != sym.FeType) Fail(16, v);
      return;
    }
    const bool extended_id = sym.HasCanId() && (std::max(sym.FdwCanId, sym.FdwCanIdHi) > 0x7FF || sym.IsExtended());
    if (IsStandardIdType(type) && extended_id) Fail(25, v);
    if (type == psSymbolTypeJ1939PG && sym.HasCanId() && sym.FdwCanIdHi > sym.FdwCanId) Fail(133, v);
    if (!sym.ContentFits(type)) Fail(IsFDType(type) ? 147 : 146, v);
    const bool was_fd = IsFDType(sym.FeType);
    sym.FeType = type;
    if (IsFDType(type) && !was_fd) sym.FfBRS = FRoot.DefaultBRS();
    for (auto& m : sym.Multiplexers()->Items())
      if (m->FnDataLength >= 0) m->FnDLC = IsFDType(type) ? FDDLCOfLength(m->FnDataLength) : m->FnDataLength;
    if (type == psSymbolTypeJ1939PG) sym.put_J1939Mask(static_cast<PsJ1939SymbolMask>(sym.FeJ1939Mask));
  }

  void SetLength(TSymState& st, TMultiplexer* mux, const TToken& v, bool is_dlc) {
    TSymbol& sym = *st.pSymbol;
    const PsSymbolType type = sym.FeType;
    const int bad = is_dlc ? 90 : (IsFDType(type) ? 147 : 146);
    if (!v.IsInt()) Fail(7, v);
    if (v.negative || v.overflow || v.magnitude > static_cast<uint64_t>(kJ1939MaxDataLength)) Fail(bad, v);
    const int n = static_cast<int>(v.magnitude);
    int dlc, length;
    if (IsFDType(type)) {
      if (is_dlc) {
        length = FDLengthOfDLC(n);
        dlc = n;
      } else {
        dlc = FDDLCOfLength(n);
        length = n;
      }
      if (length < 0 || dlc < 0) Fail(bad, v);
    } else {
      const int max = type == psSymbolTypeJ1939PG ? kJ1939MaxDataLength : 8;
      if (n > max) Fail(bad, v);
      dlc = length = n;
    }
    if (!sym.HasMuxBits() && !(st.fLayoutSeen && st.nMuxLength > 0) && st.MuxLengthTaken(length))
      Fail(is_dlc ? 79 : 148, v);
    mux->FnDLC = dlc;
    mux->FnDataLength = length;
  }

  int PositiveTime(const TToken& v, int min) {
    const int32_t n = Int32(v);
    if (n < min) Fail(16, v);
    return n;
  }

  void ParseSymbolSection(size_t state_index, TMultiplexer* mux, bool continued, const TToken& name_token) {
    TToken id_token;
    bool mux_part = false;
    bool mux_line = false;
    TNameSet& names = FMuxNames;  // the variables of this multiplexer
    names.Clear();
    for (;;) {
      // The usual line, "Var=", read without tokens.
      if (FFastPaths && !FHasPeek) {
        TToken var;
        if (PlainKeyword("var", var)) {
          mux_part = true;
          ParseVariable(var, mux, TDefKind::dkVariable, names);
          continue;
        }
      }
      if (AtSectionEnd()) break;
      TSymState& st = FSymStates[state_index];
      TSymbol& sym = *st.pSymbol;
      const TToken key = Next();
      if (key.kind == TTok::tkComment) {
        if (sym.FsComment.empty()) sym.FsComment = StoredText(key);
        continue;
      }
      if (!key.IsName()) Fail(2, key);
      const TKw kw = Keyword(key.view);
      if (kw == TKw::kwNone) Fail(3, key);
      const bool j1939 = sym.FeType == psSymbolTypeJ1939PG;
      bool allowed;
      switch (kw) {
        case TKw::kwId:
        case TKw::kwPeriod:
        case TKw::kwTimeout:
        case TKw::kwColor:
        case TKw::kwMux:
        case TKw::kwVar: allowed = true; break;
        case TKw::kwType:
        case TKw::kwDlc:
        case TKw::kwCycleTime: allowed = true; break;
        case TKw::kwLen:
        case TKw::kwMinInterval:
        case TKw::kwRepetitionCount:
        case TKw::kwStartDelay:
        case TKw::kwSig: allowed = Version6(); break;
        case TKw::kwMultipacket:
        case TKw::kwIgnoreSource:
        case TKw::kwJ1939Mask: allowed = j1939; break;
        case TKw::kwBrs: allowed = Version6() && IsFDType(sym.FeType); break;
        default: allowed = false;
      }
      if (!allowed) Fail(4, key);
      Expect('=', 5);
      if (kw == TKw::kwMux || kw == TKw::kwVar || kw == TKw::kwSig) {
        mux_part = true;
        if (kw == TKw::kwMux) {
          ParseMuxLine(st, mux, key);
          mux_line = true;
        } else if (kw == TKw::kwVar) {
          ParseVariable(key, mux, TDefKind::dkVariable, names);
        } else {
          ParseMessageSignal(key, mux);
        }
        continue;
      }
      if (mux_part) Fail(4, key);
      const TToken v = kw == TKw::kwId ? TToken{} : Next();
      switch (kw) {
        case TKw::kwId: ParseId(st, continued, id_token); break;
        case TKw::kwType: ParseType(st, continued, v); break;
        case TKw::kwLen: SetLength(st, mux, v, false); break;
        case TKw::kwDlc: SetLength(st, mux, v, true); break;
        case TKw::kwPeriod:
        case TKw::kwCycleTime:
          mux->FnCycleTime = PositiveTime(v, 1);
          if (PeekOnLine(v.line) && FPeek.Is('-')) {
            const TToken dash = Next();
            const TToken p = Next();
            if (!p.IsName("p") || p.line != dash.line) Fail(113, dash);
            mux->FfPaused = true;
          }
          break;
        case TKw::kwTimeout: {
          const int n = PositiveTime(v, 1);
          if (sym.FeDirection != psXferSend) mux->FnTimeout = n;
          break;
        }
        case TKw::kwMinInterval: {
          const int n = PositiveTime(v, 0);
          if (sym.FeDirection != psXferSend) mux->FnMinInterval = n;
          break;
        }
        case TKw::kwRepetitionCount:
        case TKw::kwStartDelay: {
          const int n = PositiveTime(v, 0);
          if (sym.FeDirection != psXferReceive) (kw == TKw::kwStartDelay ? mux->FnStartDelay : mux->FnRepetitionCount) = n;
          break;
        }
        case TKw::kwColor: mux->FnColor = IntIn(v, 0, 0xFFFFFF); break;
        case TKw::kwMultipacket: sym.FfMultipacket = BoolValue(v, true); break;
        case TKw::kwIgnoreSource: {
          const bool ignore = BoolValue(v, false);
          const int mask = ignore ? (sym.FeJ1939Mask & ~psJ1939SymbolMaskSA) : (sym.FeJ1939Mask | psJ1939SymbolMaskSA);
          sym.put_J1939Mask(static_cast<PsJ1939SymbolMask>(mask));
          break;
        }
        case TKw::kwJ1939Mask: ParseJ1939Mask(sym, v); break;
        case TKw::kwBrs: sym.FfBRS = BoolValue(v, true); break;
        default: Fail(4, key);
      }
    }
    TSymState& st = FSymStates[state_index];
    TSymbol& sym = *st.pSymbol;
    const TToken end = Peek();
    if (!continued && !st.fIdSet) Fail(23, name_token);
    if (sym.HasMuxBits() && !mux_line) Fail(136, end);
    FinishSymbolSection(st, mux, continued, id_token);
  }

  void FinishSymbolSection(TSymState& st, TMultiplexer* mux, bool continued, const TToken& id_token) {
    TSymbol& sym = *st.pSymbol;
    if (mux && sym.FeType == psSymbolTypeJ1939PG && mux->FnDataLength > 8) sym.FfMultipacket = true;
    if (!continued && sym.Receives()) {
      // Receiving symbols need distinct identifiers.
      const uint64_t key = (static_cast<uint64_t>(sym.IsExtended()) << 32) | sym.FdwCanId;
      const auto [it, inserted] = FReceiveIds.emplace(key, &sym);
      if (!inserted) {
        const TSymbol& other = *it->second;
        const char* form = other.FeDirection == psXferReceive ? "SParser_ReceiveOnlySymbol" : "SParser_BidirectionalSymbol";
        Fail(20, id_token, FormatText(Text(form, FLanguage), {other.FsName}));
      }
    }
  }

  void ParseJ1939Mask(TSymbol& sym, const TToken& first) {
    int mask = 0;
    TToken t = first;
    for (;;) {
      if (t.IsName("Priority")) mask |= psJ1939SymbolMaskPriority;
      else if (t.IsName("PGN")) mask |= psJ1939SymbolMaskPGN;
      else if (t.IsName("DA")) mask |= psJ1939SymbolMaskDA;
      else if (t.IsName("SA")) mask |= psJ1939SymbolMaskSA;
      else Fail(16, t);
      if (!PeekOnLine(first.line) || FPeek.kind == TTok::tkComment) break;
      if (FPeek.Is(',') || FPeek.Is('|') || FPeek.Is('+')) DropPeekConsume();
      t = Next();
    }
    sym.put_J1939Mask(static_cast<PsJ1939SymbolMask>(mask));
  }

  // Switch letters on a line: "-" and a letter; returns the letter (lower case), or 0 with error 113.
  char SwitchLetter(const TToken& dash) {
    const TToken s = Next();
    if (!s.IsName() || s.line != dash.line) Fail(113, dash);
    return s.view.size() == 1 ? LowerAscii(s.view[0]) : '\0';
  }

  void ParseMuxLine(TSymState& st, TMultiplexer* mux, const TToken& key) {
    const TToken nt = Next();
    std::string name = ItemName(nt, 11);
    if (st.MuxNameTaken(name)) Fail(70, nt);
    const TToken start_t = Next();
    const int start = static_cast<int>(Unsigned(start_t, 1u << 20));
    Expect(',', 131);
    const TToken length_t = Next();
    const int length = static_cast<int>(Unsigned(length_t, 1u << 20));
    // The value: an integer, or "/e:" and a value table in which the multiplexer's name is looked up.
    TToken value_t = Next();
    uint64_t value = 0;
    TEnum* table = nullptr;
    if (value_t.Is('/')) {
      const TToken e = Next();
      if (!e.IsName("e")) Fail(114, e);
      Expect(':', 6);
      const TToken tn = Next();
      if (tn.kind != TTok::tkName && tn.kind != TTok::tkString) Fail(16, tn);
      table = FindEnum(tn.Str());
      if (!table) Fail(16, tn);
      const TEnum::TEntry* entry = table->FindText(name);
      if (!entry || entry->nOrdinal < 0) Fail(16, tn);
      value = static_cast<uint64_t>(entry->nOrdinal);
      value_t = tn;
    } else {
      if (!value_t.IsInt()) Fail(7, value_t);
      if (value_t.overflow) Fail(value_t.hex ? 161 : 160, value_t);
      if (value_t.negative) Fail(16, value_t);
      value = value_t.magnitude;
    }
    bool motorola = false;
    std::optional<PsDisplayMode> display;
    bool traced = false;
    std::string comment;
    while (PeekOnLine(key.line)) {
      const TToken t = Next();
      if (t.kind == TTok::tkComment) {
        comment = StoredText(t);
        break;
      }
      if (!t.Is('-')) Fail(113, t);
      switch (SwitchLetter(t)) {
        case 'a': display = psDisplayAll; break;
        case 'o': display = psDisplayOff; break;
        case 'v': display = psDisplayValue; break;
        case 't': traced = true; break;
        case 'm': motorola = true; break;
        default: break;
      }
    }
    ApplyMuxLayout(st, mux, start, length, motorola, start_t, length_t);
    if (length == 0 ? value != 0 : (length < 64 && (value >> length) != 0)) Fail(16, value_t);
    if (st.MuxValueTaken(value, mux->FnDataLength)) Fail(71, value_t);
    mux->FsName = std::move(name);
    mux->FnMuxValue = value;
    mux->FEnum = table;
    if (table) mux->FsMuxValueText = mux->FsName;
    if (display) mux->FeDisplayMode = *display;
    mux->FfTraced = traced;
    if (!comment.empty()) mux->FsComment = std::move(comment);
  }

  // The first multiplexer line of a symbol fixes start, length and byte order; later ones repeat them.
  void ApplyMuxLayout(TSymState& st, TMultiplexer* mux, int start, int length, bool motorola, const TToken& start_t,
                      const TToken& length_t) {
    TSymbol& sym = *st.pSymbol;
    if (st.fLayoutSeen) {
      if (start != st.nMuxStart) Fail(73, start_t, sym.FsName);
      if (length != st.nMuxLength) Fail(72, length_t, sym.FsName);
      if (motorola != st.fMuxMotorola) Fail(75, start_t, sym.FsName);
    } else {
      if (length > 64) Fail(16, length_t);
      if (length > 0) {
        if (start > 63 || start + length > 64) Fail(16, start_t);
        sym.SetMuxMotorola(motorola);
        const int min = (start + length - 1) / 8 + 1;
        for (auto& m : sym.Multiplexers()->Items())
          if (m->FnDataLength >= 0 && m->FnDataLength < min) Fail(76, start_t, std::to_string(min));
        if (!sym.SetMuxStart(start) || !sym.SetMuxLength(length)) Fail(16, start_t);
      }
      st.fLayoutSeen = true;
      st.nMuxStart = start;
      st.nMuxLength = length;
      st.fMuxMotorola = motorola;
    }
    if (sym.HasMuxBits() && mux->FnDataLength >= 0 && mux->FnDataLength < sym.MinDataLength())
      Fail(76, start_t, std::to_string(sym.MinDataLength()));
    mux->FnMuxStart = sym.FnMuxStart;
    mux->FnMuxLength = sym.FnMuxLength;
    mux->FfMotorola = sym.FfMuxMotorola;
  }

  TEnum* FindEnum(std::string_view name) {
    std::string storage;
    TEnum** found = FEnumsByName.Find(CleanNameView(name, storage));
    return found ? *found : nullptr;
  }

  // The data type word of a variable or signal line. False when the next token is no type word.
  struct TTypeWord {
    PsDataType type = psDataTypeNone;
    TEnum* table = nullptr;
    TKw kw = TKw::kwNone;
  };
  TTypeWord TypeWord(const TToken& t, bool old_form) {
    TTypeWord r;
    if (t.kind == TTok::tkString) {  // a value table whose name is a keyword
      r.table = FindEnum(t.Str());
      if (!r.table) Fail(50, t);
      r.type = psDataTypeEnum;
      return r;
    }
    r.kw = Keyword(t.view);
    switch (r.kw) {
      case TKw::kwBit: r.type = psDataTypeBit; break;
      case TKw::kwChar: r.type = psDataTypeChar; break;
      case TKw::kwString: r.type = psDataTypeString; break;
      case TKw::kwSigned: r.type = psDataTypeSigned; break;
      case TKw::kwUnsigned:
      case TKw::kwLongword: r.type = psDataTypeUnsigned; break;
      case TKw::kwFloat: r.type = psDataTypeFloat; break;
      case TKw::kwDouble: r.type = psDataTypeDouble; break;
      case TKw::kwRaw: r.type = psDataTypeRaw; break;
      case TKw::kwDec:
      case TKw::kwHex:
      case TKw::kwWord:
        if (!old_form) Fail(132, t);
        r.type = psDataTypeUnsigned;
        break;
      case TKw::kwInt:
      case TKw::kwLong:
        if (!old_form) Fail(132, t);
        r.type = psDataTypeSigned;
        break;
      default:
        r.table = FindEnum(t.view);
        if (!r.table) Fail(50, t);
        r.type = psDataTypeEnum;
    }
    return r;
  }

  // The text of "/u:" and "/ln:": a quoted string, or the characters up to the next blank.
  std::string RawOptionText(int line) {
    DropPeek();
    if (FPos < FEnd && (*FPos == '"' || *FPos == '\'')) {
      TToken s = Scan();
      return StoredText(s);
    }
    const char* s = FPos;
    while (FPos < FEnd && *FPos != ' ' && *FPos != '\t' && *FPos != '\r' && *FPos != '\n') {
      const auto b = static_cast<unsigned char>(*FPos);
      if (b < 0x20 || b == 0x7F) FailText(FPos, line, "SParser_InvalidCharacter");
      ++FPos;
    }
    return std::string(s, FPos);
  }

  double NumberOption(const TToken& slash, const TToken& name, int line) {
    if (!PeekOnLine(line) || !FPeek.IsNumber()) Fail(15, name, "/" + std::string(name.view));
    const TToken v = Next();
    if (v.overflow) Fail(v.hex ? 161 : (v.kind == TTok::tkFloat ? 16 : 160), v);
    (void)slash;
    return v.AsDouble();
  }

  TToken ValueOption(const TToken& name, int line) {
    if (!PeekOnLine(line)) Fail(15, name, "/" + std::string(name.view));
    const TToken& p = FPeek;
    if (p.kind != TTok::tkName && p.kind != TTok::tkString && !p.IsNumber()) Fail(15, name, "/" + std::string(name.view));
    TToken v = Next();
    if (v.overflow && v.kind == TTok::tkFloat) Fail(16, v);
    return v;
  }

  // Switches, options and the comment after the head of a variable or signal line.
  void ParseDefTail(TDefLine& d, int line, TDefKind kind, bool j1939_symbol) {
    const bool old_form = kind == TDefKind::dkOldVariable;
    while (PeekOnLine(line)) {
      const TToken t = Next();
      if (t.kind == TTok::tkComment) {
        d.comment = StoredText(t);
        break;
      }
      if (t.Is('-')) {
        switch (SwitchLetter(t)) {
          case 'a': d.display = psDisplayAll; break;
          case 'o': d.display = psDisplayOff; break;
          case 'v': d.display = psDisplayValue; break;
          case 'b': d.format = psOutputBin; break;
          case 'd': d.format = psOutputDec; break;
          case 'h':
          case 'x': d.format = psOutputHex; break;
          case 'i': d.motorola = false; break;
          case 'm': d.motorola = true; break;
          case 's': d.standard = true; break;
          case 't': d.traced = true; break;
          default: break;
        }
        continue;
      }
      if (t.IsName() && (t.view[0] == 'T' || t.view[0] == 't')) {
        d.traced = true;  // a bare word starting with T
        continue;
      }
      if (!t.Is('/')) Fail(113, t);
      const TToken name = Next();
      if (!name.IsName() || name.line != line) Fail(114, name);
      const TToken colon = Next();
      if (!colon.Is(':') || colon.line != line) Fail(6, colon.line == line ? colon : name);
      const std::string_view o = name.view;
      if (SameAscii(o, "d")) {
        d.defaultValue = ValueOption(name, line);
      } else if (SameAscii(o, "e")) {
        if (!PeekOnLine(line) || (FPeek.kind != TTok::tkName && FPeek.kind != TTok::tkString)) Fail(15, name, "/e");
        d.enumName = Next();
      } else if (SameAscii(o, "f") || SameAscii(o, "m")) {
        d.factorToken = name;
        d.factor = NumberOption(t, name, line);
      } else if (SameAscii(o, "o")) {
        d.offset = NumberOption(t, name, line);
      } else if (SameAscii(o, "p")) {
        if (!PeekOnLine(line) || !FPeek.IsInt()) Fail(15, name, "/p");
        d.places = IntIn(Next(), 0, 15);
      } else if (SameAscii(o, "u")) {
        const size_t max = old_form ? 10 : 16;
        std::string unit = RawOptionText(line);
        unit.erase(std::remove(unit.begin(), unit.end(), '"'), unit.end());
        unit = std::string(platform::TrimBlanks(unit));
        if (CharCount(unit) > max) Fail(64, name, std::to_string(max));
        d.unit = std::move(unit);
      } else if (SameAscii(o, "min")) {
        d.min = NumberOption(t, name, line);
      } else if (SameAscii(o, "max")) {
        d.max = NumberOption(t, name, line);
      } else if (old_form) {
        if (PeekOnLine(line) && FPeek.kind != TTok::tkComment && !FPeek.Is('/') && !FPeek.Is('-')) Next();  // ignored
      } else if (SameAscii(o, "t")) {
        const TToken v = ValueOption(name, line);
        if (kind == TDefKind::dkSignal) d.timeoutValue = v;
      } else if (SameAscii(o, "spn")) {
        if (!PeekOnLine(line) || !FPeek.IsInt()) Fail(15, name, "/spn");
        const TToken v = Next();
        if (kind != TDefKind::dkSignal && !j1939_symbol) Fail(134, v);
        d.spn = IntIn(v, 0, 0x7FFFF);
      } else if (SameAscii(o, "ln")) {
        std::string ln = RawOptionText(line);
        ln.erase(std::remove(ln.begin(), ln.end(), '"'), ln.end());
        if (CharCount(ln) > static_cast<size_t>(kLongNameMaxChars)) Fail(65, name, std::to_string(kLongNameMaxChars));
        d.longName = std::move(ln);
      } else if (SameAscii(o, "pos")) {
        const TToken sep = Next();
        if (sep.kind != TTok::tkString) Fail(8, sep);
        bool lossless = true;
        const std::string b = platform::Utf8ToCp1252(sep.Str(), '?', &lossless);
        if (!lossless || b.size() != 1 || HasControl(b)) Fail(145, sep);
        Expect(',', 131);
        d.separator = b[0];
        d.stringIndex = IntIn(Next(), 0, 0x7FFFFFFF);
        d.posSet = true;
        d.posToken = sep;
      } else {
        // Any other option is an attribute: strings keep their double quotes, numbers their text.
        const TToken v = ValueOption(name, line);
        TAttribute a;
        a.sName = std::string(o);
        if (v.kind == TTok::tkString || v.IsName()) {
          const std::string text = StoredText(v);
          if (text.find('"') != std::string::npos) Fail(16, v);
          a.sValue = "\"" + text + "\"";
          a.eType = psAttributeTypeString;
        } else {
          a.sValue = std::string(v.begin, v.end);
          if (FSep != '.') std::replace(a.sValue.begin(), a.sValue.end(), FSep, '.');
          a.eType = v.IsInt() ? psAttributeTypeInt : psAttributeTypeFloat;
        }
        bool replaced = false;
        for (auto& existing : d.attributes)
          if (SameText(existing.sName, a.sName)) {
            existing = a;
            replaced = true;
          }
        if (!replaced) d.attributes.push_back(std::move(a));
      }
    }
  }

  // The smallest and largest physical value of a definition, for the range message.
  static std::pair<double, double> PhysicalRange(const TValueDef& def, bool old_style) {
    double lo = 0, hi = 0;
    const int n = def.nBitCount;
    switch (def.eDataType) {
      case psDataTypeFloat: lo = -FLT_MAX; hi = FLT_MAX; break;
      case psDataTypeDouble: lo = -DBL_MAX; hi = DBL_MAX; break;
      case psDataTypeSigned: lo = -std::ldexp(1.0, std::max(n, 1) - 1); hi = std::ldexp(1.0, std::max(n, 1) - 1) - 1; break;
      default: hi = std::ldexp(1.0, std::clamp(n, 1, 64)) - 1;
    }
    if (!old_style && def.eDataType != psDataTypeFloat && def.eDataType != psDataTypeDouble) {
      lo = lo * def.dFactor + def.dOffset;
      hi = hi * def.dFactor + def.dOffset;
      if (lo > hi) std::swap(lo, hi);
    }
    if (!old_style && def.fMinSet) lo = std::max(lo, def.dMin);
    if (!old_style && def.fMaxSet) hi = std::min(hi, def.dMax);
    return {lo, hi};
  }

  // A start or timeout value of the file as the definition holds it; errors 16 and 41.
  TValue DefValue(const TToken& v, const TValueDef& def) {
    TValue value;
    const bool text_type = def.eDataType == psDataTypeString || def.eDataType == psDataTypeRaw;
    if (v.kind == TTok::tkString) {
      value = TValue::Text(StoredText(v));
    } else if (v.IsName()) {
      std::string text(v.view);
      // In version 6.0 a raw value of a string or raw variable is written "r" and the text.
      if (FVersion == kFormat60 && text_type && (text[0] == 'r' || text[0] == 'R')) text.erase(0, 1);
      value = TValue::Text(std::move(text));
    } else if (v.IsInt()) {
      if (text_type) Fail(16, v);
      if (v.overflow) Fail(v.hex ? 161 : 160, v);
      if (v.negative && v.magnitude > 0x8000000000000000ull) Fail(160, v);
      if (!v.negative && v.magnitude > static_cast<uint64_t>(INT64_MAX))
        value = TValue::Float(static_cast<double>(v.magnitude));
      else
        value = TValue::Integer(v.negative ? static_cast<int64_t>(0 - v.magnitude) : static_cast<int64_t>(v.magnitude));
    } else {
      if (text_type) Fail(16, v);
      value = TValue::Float(v.number);
    }
    const bool old_style = FRoot.OldStyleDefaultValues();
    TValue accepted;
    if (!def.AcceptValue(value, &accepted, old_style)) {
      if (value.IsNumber() && def.eDataType != psDataTypeChar && def.eDataType != psDataTypeNone) {
        const auto [lo, hi] = PhysicalRange(def, old_style);
        Fail(41, v, FormatText(Text("SParser_ValueNotInRange", FLanguage), {lo, hi}));
      }
      Fail(16, v);
    }
    // A start value 0 with neutral scaling is the default that nothing was given for.
    if (accepted.IsNumber() && accepted.AsDouble() == 0 && def.dFactor == 1 && def.dOffset == 0) return TValue();
    return accepted;
  }

  // Applies what a line said to a definition, checking the value table and the start value.
  void ApplyDefLine(TDefLine& d, TValueDef& def, TDefKind kind) {
    if (d.format) def.eOutputFormat = *d.format;
    if (d.motorola && !(def.eDataType == psDataTypeRaw && kind != TDefKind::dkSignal)) def.fMotorola = *d.motorola;
    def.fTraced = d.traced;
    if (d.unit) def.sUnit = std::move(*d.unit);
    if (d.factor) {
      if (*d.factor == 0) Fail(16, d.factorToken);
      def.dFactor = *d.factor;
    }
    if (d.offset) def.dOffset = *d.offset;
    if (d.min) {
      def.dMin = *d.min;
      def.fMinSet = true;
    }
    if (d.max) {
      def.dMax = *d.max;
      def.fMaxSet = true;
    }
    if (d.places) def.nFloatDecimalPlaces = *d.places;
    if (d.longName) def.sLongName = std::move(*d.longName);
    if (d.spn) def.nSPN = *d.spn;
    if (d.posSet) {
      if (def.eDataType != psDataTypeString) Fail(16, d.posToken);
      def.cStringSeparator = d.separator;
      def.nStringIndex = d.stringIndex;
    }
    def.Attributes = std::move(d.attributes);
    if (d.enumName) {
      if (!(def.eDataType == psDataTypeBit || def.eDataType == psDataTypeSigned || def.eDataType == psDataTypeUnsigned ||
            def.eDataType == psDataTypeEnum))
        Fail(67, *d.enumName);
      TEnum* table = FindEnum(d.enumName->Str());
      if (!table) Fail(16, *d.enumName);
      def.Enum = table;
    }
    if (d.defaultValue) def.DefaultValue = DefValue(*d.defaultValue, def);
  }

  // Size checks of a variable in a frame, in the order the format gives them: the first error
  // number that applies (0 for none); *at_start tells whether it names the start (else the count).
  static int VariableSizeError(const TSymbol* sym, PsDataType type, int start, int count, bool* at_start) {
    *at_start = false;
    if (count <= 0) return 66;
    const PsSymbolType stype = sym ? sym->FeType : psSymbolTypeStandard;
    const int frame = FrameBits(stype);
    if (IsClassicType(stype) && start >= 64) return *at_start = true, 140;
    if (start + count > frame) return 141;
    switch (type) {
      case psDataTypeBit:
        if (count > 1) return 53;
        break;
      case psDataTypeChar:
        if (count != 8) return 54;
        break;
      case psDataTypeString:
        if (start % 8) return *at_start = true, 59;
        if (count % 8) return 55;
        break;
      case psDataTypeSigned:
        if (count < 2) return 52;
        if (count > 64) return 51;
        break;
      case psDataTypeUnsigned:
      case psDataTypeEnum:
        if (count > 64) return 51;
        break;
      case psDataTypeFloat:
        if (count != 32) return 56;
        break;
      case psDataTypeDouble:
        if (count != 64) return 57;
        if (start % 8) return *at_start = true, 59;
        break;
      case psDataTypeRaw:
        if (start % 8) return *at_start = true, 59;
        if (count % 8) return 135;
        break;
      default: break;
    }
    return 0;
  }
  void CheckVariableSize(const TSymbol* sym, PsDataType type, int start, int count, const TToken& start_t,
                         const TToken& count_t) {
    bool at_start = false;
    if (const int error = VariableSizeError(sym, type, start, count, &at_start)) Fail(error, at_start ? start_t : count_t);
  }

  // The variable's name: unique in its multiplexer and, with UniqueVariables, in the file.
  std::string VariableName(const TToken& nt, TNameSet& names, bool is_virtual) {
    if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(111, nt);
    std::string name = ItemName(nt, 11);
    if (names.Contains(name)) Fail(62, nt);
    if (!is_virtual && FRoot.UniqueVariables() && FAllVariableNames.Contains(name)) Fail(62, nt);
    return name;
  }
  // Records the name of a variable that joined the tree.
  void NoteVariable(const TVariable& v, TNameSet& names) {
    names.Insert(v.FsName, 0);
    if (!v.FfVirtual && FRoot.UniqueVariables()) FAllVariableNames.Insert(v.FsName, 0);
  }

  // "Var=" name type start "," count (5.0 and later) or "Var=" name type (virtual). The variable
  // joins the multiplexer only when its whole line is good.
  void ParseVariable(const TToken& key, TMultiplexer* mux, TDefKind kind, TNameSet& names) {
    if (FFastPaths && kind == TDefKind::dkVariable && !FHasPeek && FLine == key.line && PlainVariableLine(mux, names)) return;
    const bool is_virtual = kind == TDefKind::dkVariable ? false : kind == TDefKind::dkVirtual;
    const TToken nt = Next();
    std::string name = VariableName(nt, names, is_virtual);
    const TSymbol* sym = mux ? mux->Symbol() : nullptr;
    TTypeWord tw;
    TToken start_t, count_t;
    int start = 0, count = 0;
    if (PeekOnLine(key.line) && (FPeek.IsName() || FPeek.kind == TTok::tkString)) {
      tw = TypeWord(Next(), false);
    } else if (!is_virtual && (!PeekOnLine(key.line) || !FPeek.IsInt())) {
      Fail(112, Peek());
    }
    if (!is_virtual) {
      start_t = Next();
      start = static_cast<int>(Unsigned(start_t, 1u << 20));
      Expect(',', 131);
      count_t = Next();
      count = static_cast<int>(Unsigned(count_t, 1u << 20));
    }
    TDefLine d;
    ParseDefTail(d, key.line, kind, sym && sym->FeType == psSymbolTypeJ1939PG);
    if (!is_virtual) CheckVariableSize(sym, tw.type, start, count, start_t, count_t);
    TValueDef def;
    def.eDataType = tw.type;
    def.nBitCount = count;
    def.Enum = tw.table;
    def.fMotorola = tw.type == psDataTypeFloat ? (FRoot.FfMotorolaDefault || FRoot.FfMotorolaFloat) : FRoot.FfMotorolaDefault;
    ApplyDefLine(d, def, kind);
    TVariable* v = is_virtual ? FRoot.VirtualVariables()->AddVariable() : mux->Variables()->AddVariable();
    v->FsName = std::move(name);
    v->FDef = std::move(def);
    v->FnBitStart = start;
    if (d.display) v->FeDisplayMode = *d.display;
    v->FfStandard = d.standard;
    if (!d.comment.empty()) v->FsComment = std::move(d.comment);
    NoteVariable(*v, names);
  }

  // The usual variable line after "Var=", read without tokens: a name, a type word, start and
  // count, the switches -a -o -v -b -d -h -x -i -m -s -t and the options /u: (without quotes),
  // /f: /m: /o: /min: /max: (decimal numbers) and /e:, all on one line. Exactly what the token
  // path makes of such a line; anything else, and any line it would refuse, is left to it
  // (false, nothing consumed). No token may be peeked, and the line must be that of "Var".
  bool PlainVariableLine(TMultiplexer* mux, TNameSet& names) {
    const char* p = FPos;
    // Blanks as the tokens pass over them (a lone CR too); only LF ends a line.
    auto blanks = [&](const char* q) {
      while (q < FEnd && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\f' || *q == '\v')) ++q;
      return q;
    };
    auto at_end = [&](const char* q) { return q >= FEnd || *q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'; };
    // A word the tokens read as one name (not the hexadecimal number form "1Fh").
    auto word = [&](const char*& q, std::string_view& out) {
      if (q >= FEnd || !IsNameStart(static_cast<unsigned char>(*q))) return false;
      const char* w = q++;
      while (q < FEnd && IsNameChar(static_cast<unsigned char>(*q))) ++q;
      out = std::string_view(w, static_cast<size_t>(q - w));
      if (out.size() >= 2 && (out.back() == 'h' || out.back() == 'H') &&
          std::all_of(out.begin(), out.end() - 1, [](char ch) { return HexValue(static_cast<unsigned char>(ch)) >= 0; }))
        return false;
      return true;
    };
    // Decimal digits the tokens read as an integer of at most 2^20.
    auto small_unsigned = [&](const char*& q, int& out) {
      const char* d = q;
      uint32_t v = 0;
      while (q < FEnd && IsDigit(static_cast<unsigned char>(*q)) && q - d < 8) v = v * 10 + static_cast<uint32_t>(*q++ - '0');
      if (q == d || v > (1u << 20)) return false;
      if (q < FEnd && (IsNameChar(static_cast<unsigned char>(*q)) || *q == FSep || *q == '.')) return false;
      out = static_cast<int>(v);
      return true;
    };
    // A decimal number (sign, digits, the separator and digits) as NumberOption gives it.
    auto number = [&](const char*& q, double& out) {
      const char* from = q;
      if (q < FEnd && *q == '-') ++q;
      const char* d = q;
      while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
      if (q == d || q - d > 18) return false;
      bool is_float = false;
      if (q + 1 < FEnd && *q == FSep && IsDigit(static_cast<unsigned char>(q[1]))) {
        is_float = true;
        q += 2;
        while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
      }
      if (!at_end(q)) return false;
      if (!is_float) {
        uint64_t v = 0;
        for (const char* r = d; r < q; ++r) v = v * 10 + static_cast<uint64_t>(*r - '0');
        const double m = static_cast<double>(v);
        out = *from == '-' ? -m : m;
        return true;
      }
      std::string_view digits(from, static_cast<size_t>(q - from));
      // At most 15 digits: the digits as an exact integer divided by an exact power of ten,
      // which rounds correctly, so it is the double the full conversion gives.
      {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        uint64_t mantissa = 0;
        int count = 0, fraction = 0;
        bool after_separator = false;
        for (const char c : digits) {
          if (c == '-') continue;
          if (c == FSep) {
            after_separator = true;
            continue;
          }
          mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
          ++count;
          fraction += after_separator;
        }
        if (count <= 15) {
          const double v = static_cast<double>(mantissa) / kPow10[fraction];
          out = *from == '-' ? -v : v;
          return true;
        }
      }
      double v = 0;
      if (!DecimalToDouble(digits, &v)) return false;
      out = v;
      return true;
    };

    // The name: checked as ItemName and VariableName check it.
    std::string_view name;
    p = blanks(p);
    if (!word(p, name)) return false;
    if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars))
      return false;
    if (name.size() == 3 && SameText(name, "rtr")) return false;
    if (names.Contains(name)) return false;
    if (FRoot.UniqueVariables() && FAllVariableNames.Contains(name)) return false;
    // The type word.
    std::string_view type_word;
    p = blanks(p);
    if (!word(p, type_word)) return false;
    PsDataType type = psDataTypeNone;
    TEnum* table = nullptr;
    switch (Keyword(type_word)) {
      case TKw::kwBit: type = psDataTypeBit; break;
      case TKw::kwChar: type = psDataTypeChar; break;
      case TKw::kwString: type = psDataTypeString; break;
      case TKw::kwSigned: type = psDataTypeSigned; break;
      case TKw::kwUnsigned:
      case TKw::kwLongword: type = psDataTypeUnsigned; break;
      case TKw::kwFloat: type = psDataTypeFloat; break;
      case TKw::kwDouble: type = psDataTypeDouble; break;
      case TKw::kwRaw: type = psDataTypeRaw; break;
      case TKw::kwDec:
      case TKw::kwHex:
      case TKw::kwWord:
      case TKw::kwInt:
      case TKw::kwLong: return false;
      default:
        table = FindEnum(type_word);
        if (!table) return false;
        type = psDataTypeEnum;
    }
    // Start "," count.
    int start = 0, count = 0;
    p = blanks(p);
    if (!small_unsigned(p, start)) return false;
    p = blanks(p);
    if (p >= FEnd || *p != ',') return false;
    p = blanks(p + 1);
    if (!small_unsigned(p, count)) return false;
    // Switches and options up to the end of the line.
    std::optional<PsDisplayMode> display;
    std::optional<PsOutputFormat> format;
    std::optional<bool> motorola;
    bool standard = false, traced = false;
    std::string_view unit, enum_name;
    bool has_unit = false;
    std::optional<double> factor, offset, min, max;
    for (;;) {
      const char* before = p;
      p = blanks(p);
      if (p >= FEnd || *p == '\n') break;
      if (p == before) return false;  // two parts without a blank between
      if (*p == '-') {
        ++p;
        std::string_view letter;
        if (!word(p, letter) || !at_end(p)) return false;
        switch (letter.size() == 1 ? LowerAscii(letter[0]) : '\0') {
          case 'a': display = psDisplayAll; break;
          case 'o': display = psDisplayOff; break;
          case 'v': display = psDisplayValue; break;
          case 'b': format = psOutputBin; break;
          case 'd': format = psOutputDec; break;
          case 'h':
          case 'x': format = psOutputHex; break;
          case 'i': motorola = false; break;
          case 'm': motorola = true; break;
          case 's': standard = true; break;
          case 't': traced = true; break;
          default: break;
        }
        continue;
      }
      if (*p != '/') return false;
      ++p;
      std::string_view option;
      if (!word(p, option) || p >= FEnd || *p != ':') return false;
      ++p;
      if (SameAscii(option, "u")) {
        // The characters up to the next blank, as they stand.
        const char* u = p;
        while (!at_end(p)) {
          const auto b = static_cast<unsigned char>(*p);
          if (b < 0x20 || b == 0x7F || b == '"' || b == '\'') return false;
          ++p;
        }
        unit = std::string_view(u, static_cast<size_t>(p - u));
        if (unit.size() > 16 && CharCount(unit) > 16) return false;
        has_unit = true;
      } else if (SameAscii(option, "e")) {
        if (!word(p, enum_name) || !at_end(p)) return false;
      } else {
        double v = 0;
        if (!number(p, v)) return false;
        if (SameAscii(option, "f") || SameAscii(option, "m")) factor = v;
        else if (SameAscii(option, "o")) offset = v;
        else if (SameAscii(option, "min")) min = v;
        else if (SameAscii(option, "max")) max = v;
        else return false;
      }
    }
    // The checks of the token path after the line: sizes, the factor, the value table.
    bool at_start = false;
    if (VariableSizeError(mux->Symbol(), type, start, count, &at_start) != 0) return false;
    if (factor && *factor == 0) return false;
    TEnum* option_table = nullptr;
    if (!enum_name.empty()) {
      if (!(type == psDataTypeBit || type == psDataTypeSigned || type == psDataTypeUnsigned || type == psDataTypeEnum))
        return false;
      option_table = FindEnum(enum_name);
      if (!option_table) return false;
    }
    // The variable, as ParseVariable and ApplyDefLine fill it.
    TVariable* v = mux->Variables()->AddVariable();
    v->FsName.assign(name);
    TValueDef& def = v->FDef;
    def.eDataType = type;
    def.nBitCount = count;
    def.Enum = option_table ? option_table : table;
    def.fMotorola = type == psDataTypeFloat ? (FRoot.FfMotorolaDefault || FRoot.FfMotorolaFloat) : FRoot.FfMotorolaDefault;
    if (format) def.eOutputFormat = *format;
    if (motorola && def.eDataType != psDataTypeRaw) def.fMotorola = *motorola;
    def.fTraced = traced;
    if (has_unit) def.sUnit.assign(unit);
    if (factor) def.dFactor = *factor;
    if (offset) def.dOffset = *offset;
    if (min) {
      def.dMin = *min;
      def.fMinSet = true;
    }
    if (max) {
      def.dMax = *max;
      def.fMaxSet = true;
    }
    v->FnBitStart = start;
    if (display) v->FeDisplayMode = *display;
    v->FfStandard = standard;
    NoteVariable(*v, names);
    FPos = p;
    return true;
  }

  void ParseVirtualVariable(const TToken& key) {
    if (Keyword(key.view) != TKw::kwVar) Fail(68, key);
    Expect('=', 5);
    ParseVariable(key, nullptr, TDefKind::dkVirtual, FVirtualNames);
  }

  // ---- Signals ----

  void CheckSignalSize(PsDataType type, int count, const TToken& t) {
    if (count < 1) Fail(153, t);
    switch (type) {
      case psDataTypeBit:
        if (count != 1) Fail(53, t);
        break;
      case psDataTypeChar:
        if (count != 8) Fail(54, t);
        break;
      case psDataTypeFloat:
        if (count != 32) Fail(56, t);
        break;
      case psDataTypeDouble:
        if (count != 64) Fail(57, t);
        break;
      case psDataTypeString:
        if (count % 8) Fail(55, t);
        if (count > 512) Fail(154, t);
        break;
      case psDataTypeRaw:
        if (count % 8) Fail(135, t);
        if (count > 512) Fail(154, t);
        break;
      case psDataTypeSigned:
        if (count < 2) Fail(52, t);
        if (count > 64) Fail(154, t);
        break;
      case psDataTypeUnsigned:
      case psDataTypeEnum:
        if (count > 64) Fail(154, t);
        break;
      default:
        if (count > 512) Fail(154, t);
    }
  }

  void ParseGlobalSignal(const TToken& key) {
    if (Keyword(key.view) != TKw::kwSig) Fail(150, key);
    Expect('=', 5);
    const TToken nt = Next();
    if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(151, nt);
    std::string name = ItemName(nt, 151);
    if (FSignalsByName.Contains(name)) Fail(152, nt);
    TTypeWord tw;
    if (PeekOnLine(key.line) && (FPeek.IsName() || FPeek.kind == TTok::tkString)) tw = TypeWord(Next(), false);
    int fixed = 0;
    CountSuitsType(tw.type, 1, &fixed);
    int count = fixed;
    if (PeekOnLine(key.line) && FPeek.IsInt()) {
      const TToken ct = Next();
      if (ct.negative) Fail(153, ct);
      if (ct.overflow || ct.magnitude > 4096) Fail(154, ct);
      count = static_cast<int>(ct.magnitude);
      CheckSignalSize(tw.type, count, ct);
    }
    TDefLine d;
    ParseDefTail(d, key.line, TDefKind::dkSignal, false);
    TValueDef def;
    def.eDataType = tw.type;
    def.nBitCount = count;
    def.Enum = tw.table;
    if (tw.type == psDataTypeFloat) def.fMotorola = FRoot.FfMotorolaFloat;
    ApplyDefLine(d, def, TDefKind::dkSignal);
    TValue timeout;
    if (d.timeoutValue) timeout = DefValue(*d.timeoutValue, def);
    TSignal* s = FRoot.Signals()->AppendSignal(std::move(name));
    s->FDef = std::move(def);
    s->FTimeoutValue = std::move(timeout);
    if (!d.comment.empty()) s->FsComment = std::move(d.comment);
    FSignalsByName.Insert(s->FsName, s);
  }

  // "Sig=" signal start in a symbol (6.x): a global signal placed into the multiplexer.
  void ParseMessageSignal(const TToken& key, TMultiplexer* mux) {
    const TToken nt = Next();
    if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(151, nt);
    const std::string name = CleanNameText(nt.Str());
    if (name.empty()) Fail(151, nt);
    TSignal** it = FSignalsByName.Find(name);
    if (!it) Fail(16, nt, FormatText(Text("SParser_UnknownSignal", FLanguage), {name}));
    TSignal* signal = *it;
    for (auto& other : mux->MessageSignals()->Items())
      if (other->Signal() == signal) Fail(152, nt);
    const TToken start_t = Next();
    const int start = static_cast<int>(Unsigned(start_t, 1u << 20));
    std::optional<PsOutputFormat> format;
    std::optional<TToken> def_t, timeout_t;
    std::string comment;
    while (PeekOnLine(key.line)) {
      const TToken t = Next();
      if (t.kind == TTok::tkComment) {
        comment = StoredText(t);
        break;
      }
      if (t.Is('-')) {
        switch (SwitchLetter(t)) {
          case 'b': format = psOutputBin; break;
          case 'd': format = psOutputDec; break;
          case 'h':
          case 'x': format = psOutputHex; break;
          default: break;
        }
        continue;
      }
      if (!t.Is('/')) Fail(113, t);
      const TToken o = Next();
      if (!o.IsName() || o.line != key.line) Fail(114, o);
      Expect(':', 6);
      const TToken v = ValueOption(o, key.line);
      if (SameAscii(o.view, "d")) def_t = v;
      else if (SameAscii(o.view, "t")) timeout_t = v;
    }
    const TValueDef& def = signal->FDef;
    const int count = std::max(def.nBitCount, 1);
    const int frame = mux->FrameBitCount();
    if (start + count > frame) Fail(141, start_t);
    if (TypeNeedsByteAlignment(def.eDataType) && start % 8) Fail(59, start_t);
    TValue dv, tv;
    if (def_t) dv = DefValue(*def_t, def);
    if (timeout_t) tv = DefValue(*timeout_t, def);
    TMessageSignal* placed = mux->MessageSignals()->AppendPlacement(signal);
    placed->FnBitStart = start;
    if (format) placed->FeOutputFormat = *format;
    placed->FDefaultValue = dv;
    placed->FTimeoutValue = tv;
    if (!comment.empty()) placed->FsComment = std::move(comment);
  }

  // ---- The old form (below 5.0): bit pictures and marker characters ----

  struct TPicture {
    std::string chars;  // 8 per data byte, most significant bit of each byte first
    int bytes = -1;     // -1: no picture
  };

  TPicture ReadPicture(const TToken& key) {
    DropPeek();
    TPicture pic;
    pic.bytes = 0;
    for (;;) {
      SkipLineBlanks();
      if (FPos >= FEnd || *FPos == '\r' || *FPos == '\n' || *FPos == ';' || (*FPos == '/' && FPos + 1 < FEnd && FPos[1] == '/'))
        break;
      const char* g = FPos;
      while (FPos < FEnd && *FPos != ' ' && *FPos != '\t' && *FPos != '\r' && *FPos != '\n' && *FPos != ';' &&
             !(*FPos == '/' && FPos + 1 < FEnd && FPos[1] == '/'))
        ++FPos;
      const std::string_view group(g, static_cast<size_t>(FPos - g));
      if (group.size() != 8 || pic.bytes >= 8) FailAt(32, g, group.size(), key.line);
      for (size_t i = 0; i < group.size(); ++i) {
        const char c = group[i];
        const bool marker = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '&';
        if (!marker && c != '-' && std::string_view(&c, 1) != FRoot.MuxChar()) FailAt(33, g + i, 1, key.line);
      }
      pic.chars.append(group);
      ++pic.bytes;
    }
    return pic;
  }

  // The positions of `marker` in the picture in the given byte order: start and count; errors 34, 35.
  std::pair<int, int> BitGroup(const TPicture& pic, char marker, bool motorola, const TToken& at) {
    std::vector<int> positions;
    for (int i = 0; i < static_cast<int>(pic.chars.size()); ++i) {
      if (pic.chars[static_cast<size_t>(i)] != marker) continue;
      const int byte = i / 8, column = i % 8;
      positions.push_back(motorola ? i : byte * 8 + (7 - column));
    }
    if (positions.empty()) Fail(34, at, std::string(1, marker));
    std::sort(positions.begin(), positions.end());
    for (size_t k = 1; k < positions.size(); ++k)
      if (positions[k] != positions[k - 1] + 1) Fail(35, at, std::string(1, marker));
    return {positions.front(), static_cast<int>(positions.size())};
  }

  void ParseOldSymbolSection(size_t state_index, TMultiplexer* mux, bool continued, const TToken& name_token) {
    TToken id_token;
    TPicture pic;
    bool mux_line = false;
    TNameSet& names = FMuxNames;
    names.Clear();
    std::unordered_set<char> markers;
    const char mux_char = FRoot.MuxChar().size() == 1 ? FRoot.MuxChar()[0] : '\0';
    while (!AtSectionEnd()) {
      TSymState& st = FSymStates[state_index];
      TSymbol& sym = *st.pSymbol;
      const TToken key = Next();
      if (key.kind == TTok::tkComment) {
        if (pic.bytes < 0 && sym.FsComment.empty()) sym.FsComment = StoredText(key);
        continue;
      }
      if (pic.bytes >= 0) {
        // Lines of the picture: a marker character and "=".
        char marker = 0;
        if (key.IsName() && key.view.size() == 1) marker = key.view[0];
        else if (key.IsInt() && !key.negative && !key.hex && key.end - key.begin == 1) marker = *key.begin;
        else if (key.Is('%') || key.Is('&') || (key.kind == TTok::tkChar && key.ch == mux_char)) marker = key.ch;
        else if (key.IsName() || key.IsInt()) Fail(110, key);
        else Fail(1, key);
        Expect('=', 5);
        if (marker == mux_char) {
          if (mux_line) Fail(4, key);
          ParseOldMuxLine(st, mux, pic, key);
          mux_line = true;
        } else {
          if (!markers.insert(marker).second) Fail(61, key);
          ParseOldVariable(key, marker, mux, pic, names);
        }
        continue;
      }
      if (!key.IsName()) Fail(2, key);
      const TKw kw = Keyword(key.view);
      if (kw == TKw::kwNone) Fail(3, key);
      if (kw != TKw::kwId && kw != TKw::kwPeriod && kw != TKw::kwTimeout && kw != TKw::kwColor && kw != TKw::kwPicture)
        Fail(4, key);
      Expect('=', 5);
      if (kw == TKw::kwPicture) {
        pic = ReadPicture(key);
        mux->FnDLC = mux->FnDataLength = pic.bytes;
        if (pic.bytes < sym.MinDataLength()) Fail(76, key, std::to_string(sym.MinDataLength()));
        if (!sym.HasMuxBits() && !(st.fLayoutSeen && st.nMuxLength > 0) && st.MuxLengthTaken(pic.bytes))
          Fail(79, key);
        continue;
      }
      if (kw == TKw::kwId) {
        ParseId(st, continued, id_token);
        continue;
      }
      const TToken v = Next();
      if (kw == TKw::kwPeriod) {
        mux->FnCycleTime = PositiveTime(v, 1);
        if (PeekOnLine(v.line) && FPeek.Is('-')) {
          const TToken dash = Next();
          if (SwitchLetter(dash) != 'p') Fail(113, dash);
          mux->FfPaused = true;
        }
      } else if (kw == TKw::kwTimeout) {
        const int n = PositiveTime(v, 1);
        if (sym.FeDirection != psXferSend) mux->FnTimeout = n;
      } else {
        mux->FnColor = IntIn(v, 0, 0xFFFFFF);
      }
    }
    TSymState& st = FSymStates[state_index];
    TSymbol& sym = *st.pSymbol;
    if (!continued && !st.fIdSet) Fail(23, name_token);
    const bool pic_has_mux = mux_char && pic.chars.find(mux_char) != std::string::npos;
    if (pic_has_mux && !mux_line) Fail(77, Peek(), std::string(1, mux_char));
    if (sym.HasMuxBits() && !pic_has_mux) Fail(78, Peek());
    // A section with neither multiplexer bits nor a picture (no data length) leaves no multiplexer.
    if (pic.bytes < 0 && !sym.HasMuxBits()) {
      sym.Multiplexers()->DropLast();
      FinishSymbolSection(st, nullptr, continued, id_token);
      return;
    }
    FinishSymbolSection(st, mux, continued, id_token);
  }

  void ParseOldMuxLine(TSymState& st, TMultiplexer* mux, const TPicture& pic, const TToken& key) {
    TSymbol& sym = *st.pSymbol;
    const TToken nt = Next();
    std::string name = ItemName(nt, 11);
    if (st.MuxNameTaken(name)) Fail(70, nt);
    std::vector<TToken> values;
    bool motorola_switch = false, traced = false;
    std::optional<PsDisplayMode> display;
    std::string comment;
    while (PeekOnLine(key.line)) {
      const TToken t = Next();
      if (t.kind == TTok::tkComment) {
        comment = StoredText(t);
        break;
      }
      if (t.IsInt()) {
        values.push_back(t);
      } else if (t.Is('-')) {
        switch (SwitchLetter(t)) {
          case 'a': display = psDisplayAll; break;
          case 'o': display = psDisplayOff; break;
          case 'v': display = psDisplayValue; break;
          case 't': traced = true; break;
          case 'm': motorola_switch = true; break;
          default: break;
        }
      } else if (t.IsName() && (t.view[0] == 'T' || t.view[0] == 't')) {
        traced = true;
      } else {
        Fail(113, t);
      }
    }
    const char mux_char = FRoot.MuxChar()[0];
    const bool has_bits = pic.chars.find(mux_char) != std::string::npos;
    const bool motorola = motorola_switch && FVersion >= 0x301;
    int start = 0, length = 0;
    if (has_bits) std::tie(start, length) = BitGroup(pic, mux_char, motorola, key);
    else if (sym.HasMuxBits()) Fail(78, key);
    const int bytes = (length + 7) / 8;
    size_t first = 0;
    if (values.size() >= 2 && (values.size() == static_cast<size_t>(bytes) + 1 || values.size() == 2)) {
      if (values[0].negative || values[0].magnitude > 2) Fail(60, values[0]);
      display = values[0].magnitude == 0 ? psDisplayOff : values[0].magnitude == 1 ? psDisplayValue : psDisplayAll;
      first = 1;
    }
    const size_t count = values.size() - first;
    uint64_t value = 0;
    if (has_bits) {
      if (count == 0) Fail(7, Peek());
      if (count == 1) {
        const TToken& v = values[first];
        if (v.negative) Fail(16, v);
        if (v.overflow) Fail(v.hex ? 161 : 160, v);
        value = v.magnitude;
        if (FValueFormatMotorola || (FVersion < 0x301 && motorola_switch)) {
          uint64_t r = 0;
          for (int b = 0; b < bytes; ++b) r |= ((value >> (8 * b)) & 0xFF) << (8 * (bytes - 1 - b));
          if (bytes < 8 && (value >> (8 * bytes)) != 0) Fail(16, v);
          value = r;
        }
      } else if (count == static_cast<size_t>(bytes)) {
        for (size_t k = 0; k < count; ++k) {
          const TToken& v = values[first + k];
          if (v.negative || v.overflow || v.magnitude > 0xFF) Fail(40, v);
          // The first byte is the most significant for a Motorola multiplexer, else the last.
          const size_t shift = (motorola && FVersion > 0x300) ? (count - 1 - k) : k;
          value |= v.magnitude << (8 * shift);
        }
      } else {
        Fail(16, values[first]);
      }
    } else if (count > 1 || (count == 1 && values[first].magnitude != 0)) {
      Fail(16, values[first]);
    }
    const TToken at = values.empty() ? key : values[first < values.size() ? first : 0];
    ApplyMuxLayout(st, mux, start, length, motorola, key, key);
    if (length > 0 && length < 64 && (value >> length) != 0) Fail(16, at);
    if (st.MuxValueTaken(value, mux->FnDataLength)) Fail(71, at);
    mux->FsName = std::move(name);
    mux->FnMuxValue = value;
    if (display) mux->FeDisplayMode = *display;
    mux->FfTraced = traced;
    if (!comment.empty()) mux->FsComment = std::move(comment);
  }

  void ParseOldVariable(const TToken& key, char marker, TMultiplexer* mux, const TPicture& pic,
                        TNameSet& names) {
    TSymbol* sym = mux->Symbol();
    const TToken nt = Next();
    if (nt.line != key.line) Fail(111, nt);
    std::string name = VariableName(nt, names, false);
    std::optional<PsDisplayMode> display;
    if (PeekOnLine(key.line) && FPeek.IsInt()) {
      const TToken m = Next();
      if (m.negative || m.magnitude > 2) Fail(60, m);
      display = m.magnitude == 0 ? psDisplayOff : m.magnitude == 1 ? psDisplayValue : psDisplayAll;
    }
    if (!PeekOnLine(key.line) || (!FPeek.IsName() && FPeek.kind != TTok::tkString)) Fail(112, Peek());
    const TToken type_t = Next();
    const TTypeWord tw = TypeWord(type_t, true);
    bool motorola = FRoot.FfMotorolaDefault;
    switch (tw.kw) {
      case TKw::kwInt: motorola = motorola || FRoot.FfMotorolaInt; break;
      case TKw::kwWord: motorola = motorola || FRoot.FfMotorolaWord; break;
      case TKw::kwLong:
      case TKw::kwLongword: motorola = motorola || FRoot.FfMotorolaLong; break;
      case TKw::kwFloat: motorola = motorola || FRoot.FfMotorolaFloat; break;
      default: break;
    }
    TDefLine d;
    ParseDefTail(d, key.line, TDefKind::dkOldVariable, false);
    if (d.motorola) motorola = *d.motorola;
    if (tw.kw == TKw::kwDec && !d.format) d.format = psOutputDec;
    if (tw.kw == TKw::kwHex && !d.format) d.format = psOutputHex;
    const auto [start, count] = BitGroup(pic, marker, motorola, key);
    CheckVariableSize(sym, tw.type, start, count, key, key);
    TValueDef def;
    def.eDataType = tw.type;
    def.nBitCount = count;
    def.Enum = tw.table;
    def.fMotorola = motorola;
    d.motorola.reset();
    ApplyDefLine(d, def, TDefKind::dkOldVariable);
    TVariable* v = mux->Variables()->AddVariable();
    v->FsName = std::move(name);
    v->FsMarkerChar = std::string(1, marker);
    v->FDef = std::move(def);
    v->FnBitStart = start;
    if (d.display) display = d.display;
    if (display) v->FeDisplayMode = *display;
    v->FfStandard = d.standard;
    if (!d.comment.empty()) v->FsComment = std::move(d.comment);
    NoteVariable(*v, names);
  }

  // ---- Function keys (old form) ----

  void ParseFunctionKey(const TToken& key) {
    const int index = FunctionKey(key.view);
    Expect('=', 5);
    if (FSection == TSection::scMacroKeys) {
      const TToken v = Next();
      if (v.kind != TTok::tkString) Fail(8, v);
      if (FMacroAssigned[static_cast<size_t>(index - 2)]) Fail(91, key);
      FMacroAssigned[static_cast<size_t>(index - 2)] = true;
      std::u16string u = platform::Utf8ToUtf16(StoredText(v));
      VARIANT_BOOL ok = VARIANT_FALSE;
      FRoot.SetMacroKey(index, u.c_str(), &ok);
      return;
    }
    if (FKeyAssigned[static_cast<size_t>(index - 2)]) Fail(91, key);
    FKeyAssigned[static_cast<size_t>(index - 2)] = true;
    TCANMessage msg{};
    const TToken first = Next();
    if (first.IsInt()) {
      // Identifier, DLC and up to DLC data bytes, a string, or "rtr".
      if (first.negative || first.overflow || first.magnitude > kCanIdMax) Fail(16, first);
      msg.CanId = static_cast<int32_t>(first.magnitude);
      if (first.magnitude > 0x7FF || (first.hex && first.hexDigits >= 8)) msg.MsgType |= 2;
      const TToken dlc = Next();
      if (!dlc.IsInt()) Fail(7, dlc);
      if (dlc.negative || dlc.magnitude > 8) Fail(90, dlc);
      msg.DLC = static_cast<int32_t>(dlc.magnitude);
      uint8_t data[8]{};
      int n = 0;
      while (PeekOnLine(key.line) && FPeek.kind != TTok::tkComment) {
        const TToken t = Next();
        if (t.IsName("rtr") && n == 0 && !(msg.MsgType & 1)) {
          msg.MsgType |= 1;
        } else if (t.kind == TTok::tkString) {
          bool lossless = true;
          const std::string b = platform::Utf8ToCp1252(t.Str(), '?', &lossless);
          if (!lossless || n + static_cast<int>(b.size()) > msg.DLC) Fail(42, t);
          for (const char c : b) data[n++] = static_cast<uint8_t>(c);
        } else if (t.IsInt()) {
          if (t.negative || t.overflow || t.magnitude > 0xFF) Fail(40, t);
          if (n >= msg.DLC) Fail(16, t);
          data[n++] = static_cast<uint8_t>(t.magnitude);
        } else {
          Fail(1, t);
        }
      }
      for (int i = 0; i < 8; ++i) (i < 4 ? msg.DataLo : msg.DataHi) |= static_cast<int32_t>(static_cast<uint32_t>(data[i]) << (8 * (i % 4)));
    } else if (first.IsName() || first.kind == TTok::tkString) {
      std::string storage;
      const size_t* it = FSymbolsByName.Find(CleanNameView(first.Str(), storage));
      if (!it) Fail(92, first);
      TSymState& st = FSymStates[*it];
      TSymbol& sym = *st.pSymbol;
      if (sym.FeDirection == psXferReceive) Fail(93, first, sym.FsName);
      const auto& muxes = sym.Multiplexers()->Items();
      TMultiplexer* mux = nullptr;
      if (PeekOnLine(key.line) && (FPeek.IsName() || FPeek.kind == TTok::tkString || FPeek.Is('<'))) {
        bool angle = false;
        if (FPeek.Is('<')) {
          DropPeekConsume();
          angle = true;
        }
        const TToken mn = Next();
        if (!mn.IsName() && mn.kind != TTok::tkString) Fail(94, mn);
        if (angle) Expect('>', 1);
        const std::string wanted = CleanNameText(mn.Str());
        if (wanted.empty()) {
          for (auto& m : muxes)
            if (m->FsName.empty() || (angle && SameText(m->FsName, "<>"))) mux = m.Get();
        } else {
          // The names are unique: of the two forms, the one that comes later.
          const size_t* plain = st.MuxPlace(wanted);
          const size_t* framed = angle ? st.MuxPlace("<" + wanted + ">") : nullptr;
          const size_t* place = !plain ? framed : !framed ? plain : *plain > *framed ? plain : framed;
          if (place) mux = muxes[*place].Get();
        }
        if (!mux) Fail(95, mn);
      } else if (muxes.size() == 1) {
        mux = muxes.front().Get();
      } else {
        Fail(94, Peek());
      }
      TDataBuff data = mux->DefaultData();
      TDataBuff frame = mux->MuxFrame();
      data.Resize(8);
      data.OrData(frame);
      int raw_bytes = 0;
      while (PeekOnLine(key.line) && FPeek.kind != TTok::tkComment) {
        const TToken t = Next();
        if (t.IsInt()) {
          if (t.negative || t.overflow || t.magnitude > 0xFF) Fail(40, t);
          if (raw_bytes >= 8) Fail(16, t);
          data.SetByte(raw_bytes++, static_cast<uint8_t>(t.magnitude));
          continue;
        }
        if (!t.IsName() && t.kind != TTok::tkString) Fail(1, t);
        TVariable* var = mux->Variables()->FindByName(CleanNameText(t.Str()));
        if (!var) Fail(96, t);
        Expect('=', 5);
        const TToken v = Next();
        if (!v.IsNumber() && v.kind != TTok::tkString && !v.IsName()) Fail(16, v);
        const TValue value = DefValue(v, var->FDef);
        const TValueDef& def = var->FDef;
        if (!value.IsNone() && !EncodeValue(def.eDataType, var->Layout(), def.dFactor, def.dOffset, value, data,
                                            FRoot.OldStyleDefaultValues()))
          Fail(16, v);
      }
      msg.CanId = static_cast<int32_t>(sym.FdwCanId);
      msg.MsgType = sym.IsExtended() ? 2 : 0;
      msg.DLC = std::clamp(mux->FnDataLength, 0, 8);
      const uint64_t d64 = data.Data64();
      msg.DataLo = static_cast<int32_t>(static_cast<uint32_t>(d64));
      msg.DataHi = static_cast<int32_t>(static_cast<uint32_t>(d64 >> 32));
    } else {
      Fail(16, first);
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    FRoot.SetMessageKey(index, &msg, &ok);
  }

  // ---- State ----

  TSymbols& FRoot;
  std::string_view FText;
  const char* FPos;
  const char* FEnd;
  bool FFastPaths = true;  // the usual lines read without tokens (TParseOptions)
  int FLine = 1;
  TToken FPeek;
  bool FHasPeek = false;
  const char* FPeekPos = nullptr;
  int FPeekLine = 1;

  int FVersion;
  char FSep;

  // A decimal number written with the file's decimal separator; false when it does not convert
  // or is not finite (`*out` holds what the conversion gave).
  bool DecimalToDouble(std::string_view digits, double* out) const {
    std::string local;
    if (FSep != '.') {
      local.assign(digits);
      std::replace(local.begin(), local.end(), FSep, '.');
      digits = local;
    }
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    return res.ec == std::errc() && std::isfinite(*out);
  }
  int FLanguage;
  bool FValueFormatMotorola = false;
  TSection FSection = TSection::scNone;
  PsXferDirection FDirection = psXferBidirectional;
  std::string FEnumComment;
  int FEnumCommentLine = -10;
  std::array<bool, 11> FKeyAssigned{};
  std::array<bool, 11> FMacroAssigned{};

  std::vector<TSymState> FSymStates;
  TNameIndex<size_t> FSymbolsByName;
  TNameIndex<TEnum*> FEnumsByName;
  TNameIndex<TSignal*> FSignalsByName;
  TNameSet FAllVariableNames;  // kept while UniqueVariables is on
  TNameSet FMuxNames;
  std::vector<TEnum::TEntry> FEnumValues;
  TOrdinalRanges FEnumRanges;  // of FEnumValues
  TNameSet FVirtualNames;
  std::unordered_map<uint64_t, TSymbol*> FReceiveIds;
  std::deque<std::string> FOwnedTexts;  // decoded string tokens (a deque never moves them)
};

}  // namespace

bool ParseSymbolText(TSymbols& root, std::string_view utf8) { return ParseSymbolText(root, utf8, TParseOptions{}); }

bool ParseSymbolText(TSymbols& root, std::string_view utf8, const TParseOptions& options) {
  root.ParseError()->Clear();
  TParser parser(root, utf8, options.fast_paths);
  return parser.Run();
}

}  // namespace kelo::lexica
