// The symbol-file reader on arbitrary bytes: decoding (byte-order marks, code pages, UTF-16),
// parsing, and for a text that reads, writing and reading again. Nothing may crash or hang, an
// error names a line, and what reads writes a text that reads into the same text again, through the
// interface's objects and through the model alike.
//   ./scripts/build fuzz && build/fuzz/fuzz/fuzz_lexica_symbol_file -max_total_time=60 <corpus>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"
#include "Lexica.Objects.h"
#include "SymbolFile.h"
#include "Writer.h"
#include "sym/SymIO.h"

using namespace kelo::lexica;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (const sym::TSymError error = DecodeFileText(bytes, text, 9)) {
    if (error.nLine < 1) std::abort();
    return 0;
  }
  TComPtr<TSymbols> root(new TSymbols());
  root->FnFormatVersion = 0x300;
  if (!ParseSymbolText(*root, text)) {
    if (root->ParseError()->FError.nLine < 1 || !root->ParseError()->FError) std::abort();
    return 0;
  }
  // What reads is written, and the written text reads and writes the same again.
  if (!root->FfFormatVersionSet) root->FnFormatVersion = kFormat60;
  const std::string first = BuildSymbolText(*root);
  const sym::TSymRead read = sym::ReadSymText(text);
  if (!read.Ok() || sym::WriteSymText(read.File) != first) {
    std::fprintf(stderr, "the model writes another text than the objects:\n%s\n", first.c_str());
    std::abort();
  }
  TComPtr<TSymbols> again(new TSymbols());
  again->FnFormatVersion = 0x300;
  if (!ParseSymbolText(*again, first)) {
    std::fprintf(stderr, "written text does not read: type %d line %d\n%s\n",
                 static_cast<int>(again->ParseError()->FError.eCode), again->ParseError()->FError.nLine, first.c_str());
    std::abort();
  }
  const std::string second = BuildSymbolText(*again);
  if (second != first) {
    std::fprintf(stderr, "unstable text:\n%s\n----\n%s\n", first.c_str(), second.c_str());
    std::abort();
  }
  return 0;
}
