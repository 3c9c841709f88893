#include "SymbolFileOpen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "Cli.h"
#include "CodePage.h"
#include "Interfaces.Helper.h"
#include "sym/SymIO.h"

namespace kelo::cli {

using namespace kelo::lexica;

int OpenSymbolFile(const std::string& command, const std::string& file, ISymbols** out) {
  *out = nullptr;
  auto& lib = formats::TIInterfaceHelper::Instance();
  if (!lib.Load())
    return Fail("library_unavailable", command + ": the symbol-file library is not available: " + lib.LoadError());
  ISymbols* made = nullptr;
  if (!lib.GetISymbolsObject(made) || !made)
    return Fail("library_unavailable", command + ": the symbol-file library made no Symbols object");
  ISymbols* root = made;
  // Released on every way out but success.
  struct TGuard {
    ISymbols*& p;
    ~TGuard() {
      if (p) p->Release();
    }
  } guard{root};
  const std::u16string path16 = platform::Utf8ToUtf16(file);
  VARIANT_BOOL started = 0;
  if (FAILED(root->Open(path16.c_str(), &started)) || !started)
    return Fail("file_unreadable", command + ": " + file + ": cannot be opened");
  // The open runs on the library's thread; it sets the opened flag last. The library reads about
  // 250 MB a second: the first look comes after the time a read at twice that speed would take (at
  // most 20 ms), then every 200 microseconds, so that a large file does not wake this thread a
  // hundred times while the other one works.
  std::error_code size_error;
  const auto file_size = std::filesystem::file_size(file, size_error);
  auto first_wait = std::chrono::microseconds(size_error ? 0 : std::min<std::uintmax_t>(file_size / 500, 20000));
  for (VARIANT_BOOL opened = 0; root->get_IsOpened(&opened), !opened;) {
    if (Interrupted()) {
      const int code = FailInterrupted();
      std::fflush(nullptr);
      std::_Exit(code);
    }
    std::this_thread::sleep_for(std::max(std::exchange(first_wait, std::chrono::microseconds(0)),
                                         std::chrono::microseconds(200)));
  }
  formats::TInterfaceRef<IParseError> parse_error;
  root->get_ParseError(parse_error.Out());
  int32_t type = 0, line = 0;
  parse_error->get_ErrorType(&type);
  parse_error->get_Line(&line);
  if (type != 0) {
    BSTR text = nullptr;
    parse_error->get_Description(&text);
    return Fail("invalid", command + ": " + file + (line > 0 ? ": line " + std::to_string(line) : std::string()) +
                               ": " + lib.Take(text));
  }
  *out = std::exchange(root, nullptr);  // the reference the object was made with goes to the caller
  return ecOk;
}

int ReadSymbolFile(const std::string& command, const std::string& file, lexica::sym::TSymFile* out) {
  auto& lib = formats::TIInterfaceHelper::Instance();
  if (!lib.CheckLibrary())
    return Fail("library_unavailable", command + ": the symbol-file library is not available: " + lib.LoadError());
  // A large file takes a while to read: SIGINT and SIGTERM end it at once.
  const TEndOnInterrupt end_on_interrupt;
  lexica::sym::TSymRead read = lexica::sym::ReadSymFile(file);
  if (!read.Ok()) {
    const int line = read.Error.nLine;
    return Fail("invalid", command + ": " + file + (line > 0 ? ": line " + std::to_string(line) : std::string()) +
                               ": " + read.Error.sDescription);
  }
  *out = std::move(read.File);
  return ecOk;
}

}  // namespace kelo::cli
