// A private temporary folder for one test, removed at its end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kelo::testing {

class TTempDir {
 public:
  TTempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kelo-test-XXXXXX").string();
    FsPath = ::mkdtemp(templ.data());
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FsPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FsPath; }
  std::string operator/(const std::string& name) const { return FsPath + "/" + name; }

 private:
  std::string FsPath;
};

}  // namespace kelo::testing
