// The own-file reader (.kalv) on arbitrary bytes, into a holder filled from the defaults. The file
// lives in a private temporary folder; a file that opens must save.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Config.Classes.h"
#include "Files.h"

using namespace kelo::model;

namespace {
std::string Folder() {
  static const std::string folder = [] {
    std::string t = (std::filesystem::temp_directory_path() / "kelo-fuzz-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TConfiguration* config = [] {
    auto* c = new TConfiguration();
    c->InitConfigurations(TBoardTypes::Embedded());
    return c;
  }();
  const std::string file = Folder() + "/input.kalv";
  if (!kelo::platform::WriteFileAtomic(file, {reinterpret_cast<const char*>(data), size})) return 0;
  config->ResetToDefault(TBoardTypes::Embedded());
  const bool opened = config->LoadFromFile(file, size > 0 && (data[0] & 1));
  (void)config->GetLastOpenErrorText();
  if (opened && !config->SaveToFile(Folder() + "/output.kalv", false)) std::abort();
  return 0;
}
