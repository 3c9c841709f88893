// The symbol-file parser with and without its fast paths on arbitrary text: the same model and
// the same error (type, position, length, line) either way.
//   ./scripts/build fuzz && build/fuzz/fuzz/fuzz_lexica_fast_paths -max_total_time=60 <corpus>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Lexica.Objects.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "Writer.h"

using namespace kelo::lexica;

namespace {

std::string Reading(std::string_view text, bool fast_paths) {
  TComPtr<TSymbols> root(new TSymbols());
  root->FnFormatVersion = 0x300;
  const bool ok = ParseSymbolText(*root, text, TParseOptions{fast_paths});
  const TParseError& e = *root->ParseError();
  if (!root->FfFormatVersionSet) root->FnFormatVersion = kFormat60;
  return std::to_string(ok) + " " + std::to_string(e.FnErrorType) + " " + std::to_string(e.FnIndex) + " " +
         std::to_string(e.FnLength) + " " + std::to_string(e.FnLine) + " " + e.FsUserText + "\n" + BuildSymbolText(*root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text;
  TTextError error;
  if (!DecodeFileText(std::string_view(reinterpret_cast<const char*>(data), size), text, error, 9)) return 0;
  const std::string fast = Reading(text, true), tokens = Reading(text, false);
  if (fast != tokens) {
    std::fprintf(stderr, "fast paths differ:\n%s\n---- token by token:\n%s\n", fast.c_str(), tokens.c_str());
    std::abort();
  }
  return 0;
}
