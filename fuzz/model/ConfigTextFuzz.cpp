// The configuration-text reader on arbitrary bytes. Inputs are sealed with a matching checksum half
// of the time, so that the reader behind the verification is reached; a text that reads is written
// and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Config.Text.h"
#include "Digest.h"
#include "Project.Classes.h"

using namespace kelo::model;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    TConfigIni ini = TConfigIni::Parse(text);
    ini.WriteString("end", "checksum_sha256", "0");
    ini.WriteString("end", "checksum_sha256", kelo::platform::Sha256Hex(ini.Text(true)));
    text = ini.Text(true);
  }
  TProject project;
  if (!project.LoadFromConfigStream(text, &TBoardTypes::Embedded(), (data[0] & 2) != 0)) return 0;
  std::string written;
  if (!project.SaveAsConfigStream(written, (data[0] & 4) != 0)) std::abort();
  TProject again;
  if (!again.LoadFromConfigStream(written, &TBoardTypes::Embedded(), false)) std::abort();
  return 0;
}
