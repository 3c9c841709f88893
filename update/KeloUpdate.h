// The Qt-free core of the update check: the version text the maker's web server answers, the
// comparison of the program's version with the latest one, and the date form of the stored
// settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::update {

// Splits a version text at "." into 2, 3 or 4 non-negative integers ("1.2", "1.2.3", "1.2.3.4");
// nullopt for anything else ("1.x", "1", "1.2.3.4.5", "", " 1.2").
std::optional<std::vector<long long>> ParseVersionParts(std::string_view text);

// True when the program (major.minor.release.build) is at least `latest`, compared part by part
// from the left over the parts `latest` has. A `latest` that does not split into 2 to 4 integers
// counts as current.
bool ProgramIsCurrent(const int (&program)[4], std::string_view latest);

// What a version text holds: name=value lines of which "version" and "historyURL" are read (names
// without regard to case, the first matching line counts, other lines ignored).
struct TVersionText {
  std::string Version;     // empty when there is no "version" line (or it is empty)
  std::string HistoryURL;  // may be empty
};
// Decodes the body by its byte-order mark (UTF-8, UTF-16 LE or BE), as Windows-1252 without one,
// and reads its lines (CR LF, LF or CR). Values are trimmed of blanks.
TVersionText ReadVersionText(std::string_view body);

// The settings' date form: days since 1899-12-30 with the time of day as the fraction, stored as
// the 8 bytes of a little-endian IEEE double.
double ToDateTime(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point FromDateTime(double days);
std::string DateTimeBytes(double days);
// nullopt unless exactly 8 bytes holding a finite number.
std::optional<double> DateTimeFromBytes(std::string_view bytes);

// The automatic decision of a once-per-day check: true when at least one day passed since
// `last_check`, or when no version was ever received (then the last check counts a day ago).
bool OncePerDayDue(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point last_check,
                   bool version_known);

}  // namespace kelo::update
