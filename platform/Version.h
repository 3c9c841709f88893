// The program version, compiled in from the top-level CMakeLists (what a version resource holds elsewhere).
#pragma once

#include <string>

namespace kelo::platform {

struct TProgramVersion {
  int nMajor, nMinor, nRelease, nBuild;
};

TProgramVersion ProgramVersion();
std::string ProgramVersionText();  // "major.minor.release.build"
// The legal notice of the version resource (copyright holder and years).
std::string ProgramLegalNotice();

}  // namespace kelo::platform
