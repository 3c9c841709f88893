// TFilesHelper: the state of the file being edited. The wizard uses only the modified flag: the
// pages set it, the main window clears it after a load.
#pragma once

#include <chrono>
#include <string>

#include "Kelo.Instance.Classes.h"

namespace kelo::model {

enum class TFileState { fsNone, fsFileNew, fsFileOpen };
enum class TFileType { ftUnknown, ftConfig, ftProject };

class TFilesHelper : public platform::TInstance<TFilesHelper> {
 public:
  TFileState FeState = TFileState::fsNone;
  TFileType FeType = TFileType::ftUnknown;
  bool FModified = false;
  std::string FsOpenName;  // file name without folder
  std::string FsOpenPath;  // folder of the file
  std::chrono::system_clock::time_point FdtFileDate{};

  // Sets the modified flag when `value` is true; never clears it.
  void SetModify(bool value) {
    if (value) FModified = true;
  }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

  // Open state with name, folder and date when the file exists; new state with empty names for a
  // known type otherwise; everything reset for an unknown type.
  void Update(TFileType type, const std::string& file_name);
  void Reset();
};

}  // namespace kelo::model
