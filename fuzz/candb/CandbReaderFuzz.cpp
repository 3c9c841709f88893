// The CANdb reader on any bytes: it reads or stops with an error, never crashes or hangs; what it
// read is written (or refused, when Windows-1252 cannot hold it as it is) and read again without an
// error.
//   ./scripts/build fuzz --target fuzz_candb_reader
//   build/fuzz/fuzz/fuzz_candb_reader -max_total_time=60 -dict=fuzz/candb/candb.dict CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CANdb.Files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelo::candb;
  TDBCFile file;
  file.SetMaxBufferSize(16384);
  file.LoadFromBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.dbc");
  std::string bytes;
  if (!file.SaveToBytes(bytes, "fuzz")) {
    // The refusals: a name that Windows-1252 cannot hold (the file would not read), and bytes that
    // would read back as UTF-8.
    if (file.Error().sText.find("Windows-1252") != std::string::npos) return 0;
    std::abort();
  }
  TDBCFile again;
  again.LoadFromBytes(bytes, "again.dbc");
  if (!again.OpenResult() || !again.Error().sText.empty()) {
    std::fprintf(stderr, "written text does not read: %s\n%s\n", again.Error().sText.c_str(), bytes.c_str());
    std::abort();
  }
  if (again.SymbolObjects().GlSyms.size() != file.SymbolObjects().GlSyms.size()) std::abort();
  return 0;
}
