#include "SymbolFileOpen.h"

#include <utility>

#include "Cli.h"
#include "sym/SymIO.h"

namespace kelo::cli {

int ReadSymbolFile(const std::string& command, const std::string& file, lexica::sym::TSymFile* out) {
  // A large file takes a while to read: SIGINT and SIGTERM end it at once.
  const TEndOnInterrupt end_on_interrupt;
  lexica::sym::TSymRead read = lexica::sym::ReadSymFile(file);
  if (!read.Ok()) {
    const int line = read.Error.nLine;
    return Fail("invalid", command + ": " + file + (line > 0 ? ": line " + std::to_string(line) : std::string()) +
                               ": " + read.Error.Description());
  }
  *out = std::move(read.File);
  return ecOk;
}

}  // namespace kelo::cli
