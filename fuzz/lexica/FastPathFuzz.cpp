// The symbol-file parser with and without its fast paths on arbitrary text: the same model and
// the same error (type, position, length, line) either way.
//   ./scripts/build fuzz && build/fuzz/fuzz/fuzz_lexica_fast_paths -max_total_time=60 <corpus>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Lexica.Rules.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "Writer.h"
#include "sym/SymFile.h"

using namespace kelo::lexica;

namespace {

std::string Reading(std::string_view text, bool fast_paths) {
  sym::TSymFile model;
  model.nFormatVersion = 0x300;
  model.fFormatVersionSet = false;
  const sym::TSymError e = ParseSymbolModel(model, text, 9, TParseOptions{fast_paths});
  return std::to_string(e.eCode) + " " + std::to_string(e.nIndex) + " " + std::to_string(e.nLength) + " " +
         std::to_string(e.nLine) + " " + e.sText + "\n" +
         SymFileText(model, model.fFormatVersionSet ? model.nFormatVersion : kFormat60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text;
  if (DecodeFileText(std::string_view(reinterpret_cast<const char*>(data), size), text, 9)) return 0;
  const std::string fast = Reading(text, true), tokens = Reading(text, false);
  if (fast != tokens) {
    std::fprintf(stderr, "fast paths differ:\n%s\n---- token by token:\n%s\n", fast.c_str(), tokens.c_str());
    std::abort();
  }
  return 0;
}
