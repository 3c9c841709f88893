// kalvo read: one block of a module.
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "BusCommand.h"
#include "Commands.h"
#include "Files.h"
#include "Paths.h"

namespace kelo::cli {

using namespace kelo::communication;

int RunRead(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // A copy of the shared bus options plus this command's own valued options, so kBusValued itself
  // is not changed.
  auto valued = kBusValued;
  valued.insert({"module", "block", "output"});
  if (!o.Parse(args, valued, kBusFlags, &error)) return Fail("usage", error + " (see 'kalvo read --help')");
  TReport report(o.Has("json"), o.Has("quiet"), true);
  const auto moduleText = o.Value("module");
  const auto blockText = o.Value("block");
  if (!moduleText || !blockText) return Fail("usage", "--module ID and --block N are required");
  // Module and block are checked before the library is loaded or the bus connected, so a usage
  // error causes no bus traffic.
  const auto module = ParseDecimal(*moduleText, 0, 63);
  if (!module) return Fail("usage", Refusal("--module", *moduleText, "a module ID from 0 to 63"));
  const auto block = ParseDecimal(*blockText, 0, 255);
  if (!block) return Fail("usage", Refusal("--block", *blockText, "a block number from 0 to 255"));
  // The output path is checked before reading, so a bad path ends the command before the module is
  // read.
  if (const auto out = o.Value("output"))
    if (const std::string problem = OutputProblem("--output", *out); !problem.empty()) return Fail("not_a_file", problem);
  TDroxConnection connection;
  TBusOptions bus;
  if (!ReadBusOptions(o, connection, &bus, &error)) return Fail("usage", error);

  // The library must be loaded before Connect and ReadBlock, which both go through it.
  TDllLoader loader(platform::SuiteLibraryDir(), kLinkoraLibraryName);
  if (!loader.IsDllLoaded())
    return Fail("library_unavailable", loader.GetLastError() + " (" + loader.Detail() + ")");
  if (const int r = Connect(connection, bus, report); r != ecOk) return r;

  report.Message("Reading block " + std::to_string(*block) + " of module " + std::to_string(*module) + " ...",
                 TReport::mkInfo);
  const TBlockRead r = ReadBlock(loader, connection, static_cast<int>(*module), static_cast<int>(*block), &report);
  if (r.fInterrupted) return FailInterrupted();
  if (!r.Ok()) {
    // CheckBus yields a reason code; a non-zero state or reason gives a named failure, while
    // neither means the read returned no data.
    const int32_t why = CheckBus(connection, r.nReason, report);
    if (r.nStatus != 0 || why != 0)
      return Fail(ReasonName(why, "read_failed"),
                  "reading failed: " + ReasonText(why, "state " + std::to_string(r.nStatus)));
    return Fail("no_data", "reading failed (no data received)");
  }
  const std::string& data = r.sData;
  // The file is written atomically; with --output and no JSON nothing goes to stdout, but with
  // JSON the document is still printed.
  if (const auto out = o.Value("output")) {
    if (std::string e; !platform::WriteFileAtomic(*out, data, &e)) return Fail("write_failed", e);
  }
  if (report.Json()) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("module").Int(*module);
    j.Key("block").Int(*block);
    j.Key("size").Int(static_cast<long long>(data.size()));
    j.Key("text").String(data);
    j.Key("hex").String(TJson::Hex(data));
    EmitDocument(j);
  } else if (!o.Value("output")) {
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Adds a newline only when the data do not end with one, so the shell prompt starts on its own
    // line.
    if (data.back() != '\n') std::cout << "\n";
  }
  return ecOk;
}

// The help lists the block meanings (0..252 configurations, 253 to 255 special blocks) and appends
// the shared bus options and exit codes.
std::string ReadHelp() {
  return std::string(
             "Usage: kalvo read --module ID --block N [options]\n"
             "Reads a block of a module: 0..252 configurations, 253 baseboard information, 254 firmware\n"
             "information, 255 failure register. The data go to stdout, or to a file.\n"
             "  --module ID         module ID (0..63)\n"
             "  --block N           block number (0..255)\n"
             "  --output FILE       write the data to FILE\n") +
         BusOptionsHelp() + "Exit codes: 0 read, 1 reading failed, " + BusExitCodesHelp();
}

}  // namespace kelo::cli
