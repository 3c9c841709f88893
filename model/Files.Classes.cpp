#include "Files.Classes.h"

#include <filesystem>
#include <system_error>

namespace kelo::model {

void TFilesHelper::Reset() {
  FeState = TFileState::fsNone;
  FeType = TFileType::ftUnknown;
  FModified = false;
  FsOpenName.clear();
  FsOpenPath.clear();
  FdtFileDate = {};
}

void TFilesHelper::Update(TFileType type, const std::string& file_name) {
  if (type == TFileType::ftUnknown) {
    Reset();
    return;
  }
  FeType = type;
  std::error_code ec;
  const std::filesystem::path p(file_name);
  if (!file_name.empty() && std::filesystem::is_regular_file(p, ec)) {
    FeState = TFileState::fsFileOpen;
    const auto abs = std::filesystem::absolute(p, ec);
    FsOpenName = abs.filename().string();
    FsOpenPath = abs.parent_path().string();
    const auto t = std::filesystem::last_write_time(p, ec);
    FdtFileDate = ec ? std::chrono::system_clock::time_point{} : std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
  } else {
    FeState = TFileState::fsFileNew;
    FsOpenName.clear();
    FsOpenPath.clear();
    FdtFileDate = {};
  }
}

}  // namespace kelo::model
