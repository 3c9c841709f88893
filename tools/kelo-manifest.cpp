// Build tool: writes the integrity manifest of the deliverables.
// Usage: kelo-manifest MANIFEST FILE...
#include <iostream>
#include <string>
#include <vector>

#include "Manifest.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kelo-manifest MANIFEST FILE...\n";
    return 2;
  }
  const std::vector<std::string> files(argv + 2, argv + argc);
  std::string error;
  if (!kelo::platform::WriteManifest(argv[1], files, &error)) {
    std::cerr << "kelo-manifest: " << error << "\n";
    return 1;
  }
  return 0;
}
