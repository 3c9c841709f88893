/*
 * Checks an installation and reports each result as it goes. It prints the version and folders,
 * then verifies every file named in the integrity manifest, then runs fixed known-answer checks on
 * the hash, checksum, number-text and code-page functions. Last, it writes and reads back the
 * registry store in a fresh temporary folder. The TCheck functor prints each result, counts it,
 * and appends it to items when a list is given. The return value is 0 only when the failed count
 * stays at zero.
 */
#include "SelfCheck.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "CodePage.h"
#include "Digest.h"
#include "Files.h"
#include "Manifest.h"
#include "NumberText.h"
#include "Paths.h"
#include "Registry.h"
#include "Version.h"

namespace kelo::cli {
namespace {

// items may be null, and then results are only printed and counted. "ok    " is padded to the
// width of "FAILED" so the check names line up.
struct TCheck {
  std::ostream& out;
  std::vector<TSelfCheckItem>* items;
  int failed = 0;
  int passed = 0;
  void operator()(const std::string& what, bool ok, const std::string& detail = {}) {
    if (items) items->push_back({what, ok, detail});
    out << "  " << (ok ? "ok    " : "FAILED") << "  " << what;
    if (!detail.empty()) out << " (" << detail << ")";
    out << "\n";
    (ok ? passed : failed)++;
  }
};

}  // namespace

int RunSelfCheck(std::ostream& out, std::vector<TSelfCheckItem>* items) {
  using namespace kelo::platform;
  out << "Kalvo Configuration " << ProgramVersionText() << "\n";
  const std::string dir = ProgramDir();
  const std::string libs = SuiteLibraryDir();
  out << "Program folder: " << dir << "\n";
  if (libs != dir) out << "Library folder: " << libs << "\n";

  TCheck check{out, items};
  out << "Deliverables (integrity manifest " << kManifestFileName << "):\n";
  const auto manifest = ReadWholeFile(libs + "/" + kManifestFileName);
  // A missing manifest is recorded as one failed check, and the file verification below is
  // skipped.
  check("manifest present", manifest.has_value());
  if (manifest) {
    size_t start = 0;
    // The manifest is split on newlines. A last line without a newline is still read, because end
    // falls back to the text's size.
    while (start < manifest->size()) {
      size_t end = manifest->find('\n', start);
      if (end == std::string::npos) end = manifest->size();
      const std::string line = manifest->substr(start, end - start);
      start = end + 1;
      const auto sep = line.find("  ");
      // Lines without a two-space separator, such as blank lines, are skipped. The file name is
      // everything after the first two spaces: "abcd  kalvo" gives "kalvo".
      if (sep == std::string::npos) continue;
      const std::string name = line.substr(sep + 2);
      // An installed suite keeps its programs and its libraries in two folders.
      const std::string path = FileExists(libs + "/" + name) ? libs + "/" + name : dir + "/" + name;
      const auto result = VerifyFileIntegrity(path);
      check(name, result == TManifestCheck::mcValid, ManifestCheckText(result));
    }
  }

  out << "Platform layer:\n";
  // Each platform function is compared against a fixed expected result for a fixed input, so any
  // change in its output fails the check.
  check("SHA-256 of \"abc\"",
        Sha256Hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  check("CRC-32 of \"123456789\"", Crc32("123456789") == 0xCBF43926u);
  // Among these checks, "100h" must read as 256 and NAN must be written as "Undefined".
  check("number texts", FloatToFileString(100000.13) == "100000.13" && FloatToFileString(NAN) == "Undefined" &&
                            ReadNumber("100h") == 256.0 && FormatG15(1e-5) == "1E-5");
  bool lossless = false;
  std::string all;
  // Builds a string of all 256 byte values. The check passes only if converting to UTF-8 and back
  // reproduces it exactly and the conversion reports itself lossless.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  check("Windows-1252 round trip of all 256 codes", Utf8ToCp1252(Cp1252ToUtf8(all), '?', &lossless) == all && lossless);

  // The registry store, on a private folder so that the user's settings stay untouched.
  char templ[] = "/tmp/kalvo-selfcheck-XXXXXX";
  // mkdtemp replaces the XXXXXX in templ and creates the folder. Pointing KELO_REGISTRY_DIR at
  // that folder sends the TRegistry calls below there.
  if (const char* tmp = ::mkdtemp(templ)) {
    const std::string old = GetEnv("KELO_REGISTRY_DIR");
    ::setenv("KELO_REGISTRY_DIR", tmp, 1);
    TRegistry reg;
    const bool written = reg.OpenKey("Software\\Kelo\\SelfCheck", true) && reg.WriteInteger("Answer", 42) &&
                         reg.WriteString("Text", "Grüße") && reg.WriteBinary("Bytes", std::string("\x00\xff", 2));
    TRegistry again;
    // The read-back uses different letter case for the key path and the value names. The check
    // therefore passes only if lookups ignore case.
    const bool read = again.OpenKeyReadOnly("software\\kelo\\selfcheck") && again.ReadInteger("answer") == 42 &&
                      again.ReadString("TEXT") == "Grüße" && again.ReadBinary("Bytes") == std::string("\x00\xff", 2);
    check("registry store write and read back", written && read);
    // Restores the earlier value of the variable, or removes the variable when it was empty.
    if (old.empty())
      ::unsetenv("KELO_REGISTRY_DIR");
    else
      ::setenv("KELO_REGISTRY_DIR", old.c_str(), 1);
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing, and the result of the check
    // stands either way.
    std::filesystem::remove_all(tmp, ec);
  } else {
    check("registry store write and read back", false, "no temporary folder");
  }

  out << check.passed << " passed, " << check.failed << " failed\n";
  return check.failed == 0 ? 0 : 1;
}

}  // namespace kelo::cli
