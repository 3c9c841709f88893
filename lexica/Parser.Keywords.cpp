// Keywords of the symbol-file format and the cleaning of names (see Parser.Keywords.h).
#include "Parser.Keywords.h"

#include <iterator>

namespace kelo::lexica::parsing {

// Case-insensitive lookup of the format's keywords through a compile-time index by length and
// first letter, so a word is compared only with the entries that share both.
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
    // Rows are word lengths 0 to 21 (the longest keyword has 21 letters), columns the letters a to
    // z; uint8_t suffices while the table has fewer than 255 entries.
    uint8_t nFirst[22][26] = {};  // 1 + the first entry of that length and letter, 0 for none
    uint8_t nNext[std::size(kTable)] = {};  // 1 + the next entry of the same length and letter
    constexpr TIndex() {
      // Walking the table backwards and pushing each entry to the front of its chain leaves every
      // chain in table order.
      for (size_t i = std::size(kTable); i-- > 0;) {
        const TEntry& e = kTable[i];
        // Requires every table name to be lower case, to start with a letter and to be at most 21
        // long; any other name would index outside these arrays, which the constant evaluation of
        // kIndex rejects.
        uint8_t& first = nFirst[e.sName.size()][e.sName[0] - 'a'];
        nNext[i] = first;
        first = static_cast<uint8_t>(i + 1);
      }
    }
  };
  // Built once at compile time, so no lookup pays for the indexing.
  static constexpr TIndex kIndex;
  const size_t n = name.size();
  // Also keeps `n` within the rows of nFirst; no keyword is shorter than 2 letters.
  if (n < 2 || n > 21) return TKw::kwNone;
  const char first = LowerAscii(name[0]);
  if (first < 'a' || first > 'z') return TKw::kwNone;
  for (uint8_t k = kIndex.nFirst[n][first - 'a']; k; k = kIndex.nNext[k - 1]) {
    const std::string_view candidate = kTable[k - 1].sName;
    // The first letter already matched through the index and every candidate has length `n`, so
    // comparison starts at the second letter. For example, "VAR" follows the chain of length 3 and
    // letter v to "var" and returns kwVar.
    size_t i = 1;
    while (i < n && LowerAscii(name[i]) == candidate[i]) ++i;
    if (i == n) return kTable[k - 1].eKw;
  }
  return TKw::kwNone;
}

// Removes every dot and double quote wherever it stands, then trims the ends: ` "Eng.Speed" `
// becomes "EngSpeed".
std::string CleanNameText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s)
    if (c != '.' && c != '"') out.push_back(c);
  return std::string(platform::TrimBlanks(out));
}

int FunctionKeyNumber(std::string_view n) {
  // Only "F" or "f" followed by one or two characters can qualify.
  if (n.size() < 2 || n.size() > 3 || (n[0] != 'F' && n[0] != 'f')) return 0;
  int k = 0;
  for (size_t i = 1; i < n.size(); ++i) {
    if (!IsDigit(static_cast<unsigned char>(n[i]))) return 0;
    k = k * 10 + (n[i] - '0');
  }
  // F1 and F13 and above give 0; a leading zero is accepted, so "F02" gives 2.
  return k >= 2 && k <= 12 ? k : 0;
}

}  // namespace kelo::lexica::parsing
