// A plain file mapped into memory, read only and populated at once (no zero-filled copy to fault
// in): the way the readers of large files take their bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kelo::platform {

class TMappedFile {
 public:
  // The file mapped; nullptr when it is not there, not a plain file, empty or cannot be mapped
  // (the caller then reads it, e.g. with ReadWholeFile, which gives the reason).
  static std::shared_ptr<const TMappedFile> Map(const std::string& path);
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  std::string_view View() const { return {FpData, FnSize}; }

 private:
  TMappedFile(const char* data, size_t size) : FpData(data), FnSize(size) {}
  const char* FpData;
  size_t FnSize;
};

}  // namespace kelo::platform
