// The integrity manifest of the deliverables: "MANIFEST.sha256" in the program folder, written by
// the build, one line "<sha256 hex>  <file name>" per delivered file. It stands in for the digital
// signature of a file: a library whose digest does not match its line is not loaded.
#pragma once

#include <string>
#include <vector>

namespace kelo::platform {

inline constexpr const char* kManifestFileName = "MANIFEST.sha256";

enum class TManifestCheck {
  mcValid,       // listed and the digest matches
  mcNoManifest,  // no readable manifest beside the file
  mcNotListed,   // the manifest does not name the file
  mcMismatch,    // the digest differs: the file was changed after the build
  mcNoFile,      // the file itself cannot be read
};

// Checks `path` against the manifest in its own folder (or, for a program of an installed suite,
// the manifest in the suite's library folder).
TManifestCheck VerifyFileIntegrity(const std::string& path);
const char* ManifestCheckText(TManifestCheck c);

// Writes the manifest for `files` (full paths; lines carry the file names only). False with *error.
bool WriteManifest(const std::string& manifest_path, const std::vector<std::string>& files, std::string* error);

}  // namespace kelo::platform
