// The symbol files the tests read: the fixtures and the peer files written by other tools.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

inline std::vector<std::filesystem::path> SymbolFiles() {
  std::vector<std::filesystem::path> files;
  for (const std::string& dir : {std::string(KELO_TEST_DATA_DIR), std::string(KELO_PEER_FILES_DIR) + "/sym"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
      if (e.is_regular_file() && e.path().extension() == ".sym") files.push_back(e.path());
  }
  return files;
}
