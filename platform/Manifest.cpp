/*
 * Checks a file's SHA-256 digest against the manifest line naming it, and writes such manifests.
 * Lines are the digest, two spaces and a bare file name; WriteManifest writes exactly the form
 * VerifyFileIntegrity scans for.
 */
#include "Manifest.h"

#include <filesystem>
#include <sstream>

#include "Digest.h"
#include "Files.h"
#include "Paths.h"

namespace kelo::platform {

const char* ManifestCheckText(TManifestCheck c) {
  switch (c) {
    case TManifestCheck::mcValid: return "valid";
    case TManifestCheck::mcNoManifest: return "no integrity manifest";
    case TManifestCheck::mcNotListed: return "not listed in the integrity manifest";
    case TManifestCheck::mcMismatch: return "digest does not match the integrity manifest";
    case TManifestCheck::mcNoFile: return "file cannot be read";
  }
  return "?";
}

TManifestCheck VerifyFileIntegrity(const std::string& path) {
  const std::filesystem::path p(path);
  // A bare file name has no parent path, so its manifest is sought in the current folder.
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  // Beside the file (a build tree, the suite's library folder), else in the library folder of an
  // installed suite (the programs' folder holds no manifest).
  auto manifest = ReadWholeFile(dir + "/" + kManifestFileName);
  if (!manifest) manifest = ReadWholeFile(SuiteLibraryDirOf(dir) + "/" + kManifestFileName);
  if (!manifest) return TManifestCheck::mcNoManifest;
  // The digest comes before the scan, so an unreadable file reports mcNoFile even when the
  // manifest does not list it.
  const auto digest = Sha256HexOfFile(path);
  if (!digest) return TManifestCheck::mcNoFile;
  const std::string name = p.filename().string();
  std::istringstream in(*manifest);
  std::string line;
  while (std::getline(in, line)) {
    // Tolerates a manifest saved with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto sep = line.find("  ");
    // The name must match exactly, case included; lines without the two-space separator are
    // skipped, and the first matching line decides.
    if (sep == std::string::npos || line.substr(sep + 2) != name) continue;
    return line.substr(0, sep) == *digest ? TManifestCheck::mcValid : TManifestCheck::mcMismatch;
  }
  return TManifestCheck::mcNotListed;
}

bool WriteManifest(const std::string& manifest_path, const std::vector<std::string>& files, std::string* error) {
  std::string text;
  for (const auto& f : files) {
    const auto digest = Sha256HexOfFile(f);
    if (!digest) {
      if (error) *error = "cannot read " + f;
      return false;
    }
    // One line per file, names without folders: two files of the same name in different folders
    // would give two lines that the check cannot tell apart.
    text += *digest + "  " + std::filesystem::path(f).filename().string() + "\n";
  }
  return WriteFileAtomic(manifest_path, text, error);
}

}  // namespace kelo::platform
