// kalvo as its users run it: command lines, exit codes, one JSON document in every outcome, the
// loader's refusals, files as they are found, and configuration files made on the command line.
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliBusFixture.h"
#include "CliRun.h"
#include "DroxTestDaemon.h"
#include "Manifest.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace kelo::cli::testing;

namespace {

// Two virtual hardware channels, droxd's default.
class Cli : public TCliBusTest {
 protected:
  Cli() : TCliBusTest({}) {}
};

TEST_F(Cli, CommandLinesAndExitCodes) {
  struct TCase {
    std::vector<std::string> args;
    int code;
    const char* err;  // part of stderr
  };
  const std::string param = "f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1";
  const TCase cases[] = {
      {{}, 2, "Usage: kalvo"},
      {{"bogus"}, 2, "unknown command 'bogus'"},
      {{"transmit"}, 2, "--module ID or --all is required"},
      {{"transmit", "--module", "1", "--all"}, 2, "--module and --all exclude each other"},
      {{"transmit", "--module", "99"}, 2, "--module: '99' is not a module ID from 0 to 63"},
      // Numbers are decimal: no octal, no hexadecimal, no sign.
      {{"transmit", "--module", "0x10"}, 2, "--module: '0x10' is not a module ID"},
      {{"transmit", "--module", "-1"}, 2, "--module: '-1' is not a module ID"},
      {{"transmit", "--module", "1", "--fd", "--file", "x.kalv"}, 2, "exclude each other"},
      {{"transmit", "--module"}, 2, "--module: needs a value"},
      {{"transmit", "--module", "1", "--module", "01"}, 2, "--module 01: given twice"},
      {{"transmit", "--module", "1", "--reset-time", "1e3"}, 2, "--reset-time: '1e3' is not"},
      {{"detect", "--bitrate", "7k"}, 2, "--bitrate: '7k' is not a classic bit rate"},
      {{"detect", "--bitrate", "2500"}, 2, "--bitrate: '2500' is not a classic bit rate"},
      {{"detect", "--bitrate", "500k/3M"}, 2, "--bitrate: '500k/3M' is not a CAN FD bit rate"},
      {{"detect", "--bitrate", param + ",foo=1"}, 2, "--bitrate: unknown field 'foo'"},
      {{"detect", "--bitrate", param + ",brp=2"}, 2, "--bitrate: the field 'brp' is given twice"},
      {{"detect", "--bitrate", "f_clock=8000000,brp=01x"}, 2, "--bitrate: the field 'brp' has no decimal value"},
      {{"detect", "--hardware", "0"}, 2, "--hardware: '0' is not a hardware number"},
      {{"detect", "--net", ""}, 2, "--net: the value is empty"},
      {{"detect", "--net="}, 2, "--net: the value is empty"},
      {{"detect", "--verbose"}, 2, "unknown option '--verbose'"},
      {{"read", "--module", "1"}, 2, "--block N are required"},
      {{"read", "--module", "1", "--block", "256"}, 2, "--block: '256' is not a block number from 0 to 255"},
      {{"show", "--file", "/nonexistent/config.kalv"}, 3, "no such file"},
      {{"show", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"validate", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"export", "dbc", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"inspect", "--bogus"}, 2, "unexpected argument '--bogus'"},
      {{"version", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"selfcheck", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"new", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"set", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"detect", "--net", "Nowhere"}, 3, "cannot connect to net 'Nowhere'"},
      // An empty bus: nobody answers, which is not a success.
      {{"detect", "--timeout", "200"}, 7, "No module detected: no module answered at 500 kbit/s"},
      // 500000 bit/s is 500k; 010 is ten, not eight.
      {{"transmit", "--module", "010", "--bitrate", "500000"}, 7, "no module with ID 10 answered at 500 kbit/s"},
      {{"detect", "--help"}, 0, ""},
      {{"transmit", "--module", "1", "--help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"validate"}, 0, ""},
      {{"validate", "--fd", "--json"}, 0, ""},
      {{"version"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const TRun r = Kalvo(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Every command prints exactly one JSON document with --json, whatever the outcome, with the exit
// code and the reason in it; --help never runs the command.
TEST_F(Cli, OneJsonDocumentInEveryOutcome) {
  const std::string kalv = FDir / "x.kalv";
  std::filesystem::create_directory(FDir / "folder.sym");
  std::filesystem::create_directory(FDir / "folder.dbc");
  struct TCase {
    std::vector<std::string> args;
    int code;
    const char* reason;  // "" for null
  };
  const TCase cases[] = {
      {{"version"}, 0, ""},
      {{"selfcheck"}, 0, ""},
      {{"show"}, 0, ""},
      {{"show", "--config-text", "--fd"}, 0, ""},
      {{"validate"}, 0, ""},
      {{"new", "--output", kalv}, 0, ""},
      {{"new", "--output", kalv}, 3, "file_exists"},
      {{"set", kalv, "unit=Q"}, 2, "refused"},
      {{"export", "dbc", "--output", FDir / "x.dbc"}, 0, ""},
      {{"export", "dbc"}, 2, "usage"},
      {{"inspect", FDir / "none.sym"}, 3, "file_unreadable"},
      {{"inspect", FDir / "folder.sym"}, 3, "file_unreadable"},
      {{"inspect", FDir / "folder.dbc"}, 3, "file_unreadable"},
      {{"inspect", "--bogus"}, 2, "usage"},
      {{"transmit", "--module", "99"}, 2, "usage"},
      {{"transmit", "--module", "5", "--help"}, 0, ""},
      {{"detect", "--bogus"}, 2, "usage"},
      {{"detect", "--timeout", "200"}, 7, "no_module"},
      {{"read", "--module", "1", "--block", "0", "--bitrate", "250k"}, 7, "no_module"},
      {{"show", "--file", FDir.Path()}, 3, "file_unreadable"},
      {{"bogus"}, 2, "usage"},
      {{}, 2, "usage"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto args = c.args;
    args.push_back("--json");
    const TRun r = Kalvo(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const auto d = JsonOf(r);
    if (*c.reason) {
      EXPECT_EQ(Str(d, "reason"), c.reason) << r.out;
    } else {
      EXPECT_TRUE(d.HasMember("reason") && d["reason"].IsNull()) << r.out;
    }
    if (c.code != 0) {
      EXPECT_FALSE(Str(d, "error").empty()) << r.out;
    }
  }
  // The help of a command is the document's "help"; the command did not run.
  const TRun help = Kalvo({"transmit", "--module", "5", "--json", "--help"});
  EXPECT_NE(Str(JsonOf(help), "help").find("Usage: kalvo transmit"), std::string::npos);
}

// SIGTERM ends with 143, SIGINT with 130, each with its document.
TEST_F(Cli, SignalsEndWithTheirCodesAndADocument) {
  for (const auto& [signal, code, reason] : {std::tuple{SIGTERM, 143, "terminated"}, std::tuple{SIGINT, 130, "interrupted"}}) {
    TBackground run({"detect", "--timeout", "60000", "--json"});
    // Let the detection start (the program loads, connects and listens), then stop it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = std::chrono::steady_clock::now();
    run.Signal(signal);
    const TRun r = run.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(r.code, code) << r.out << r.err;
    EXPECT_EQ(Str(JsonOf(r), "reason"), reason);
  }
}

TEST_F(Cli, ShowsAProject) {
  const TRun text = Kalvo({"show"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Bit rate:   500 kbit/s"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("tempCh12"), std::string::npos);
  EXPECT_NE(text.out.find("temp1A"), std::string::npos);
  EXPECT_NE(text.out.find("LED ranges:"), std::string::npos);
  const TRun json = Kalvo({"show", "--fd", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto d = JsonOf(json);
  EXPECT_EQ(Str(d, "project"), "CAN FD default");
  EXPECT_EQ(Str(d, "protocol"), "CAN FD");
  EXPECT_EQ(Str(d, "bitrate"), "500 kbit/s / 2 Mbit/s");
  // Every LED's last range is its error range: no blink mode (null, not ""), and the table says so.
  ASSERT_TRUE(d["leds"].IsArray() && !d["leds"].Empty());
  for (const auto& led : d["leds"].GetArray()) {
    const auto& ranges = led["ranges"].GetArray();
    ASSERT_FALSE(ranges.Empty());
    EXPECT_TRUE(ranges[ranges.Size() - 1]["mode"].IsNull()) << Str(led, "name");
    for (rapidjson::SizeType k = 0; k + 1 < ranges.Size(); ++k) EXPECT_TRUE(ranges[k]["mode"].IsString());
  }
  EXPECT_NE(text.out.find("error range"), std::string::npos) << text.out;
  // Each exit code a command ends with is in its help: check and monitor end with 1 for a database
  // with a line that did not read.
  for (const char* cmd : {"check", "monitor"})
    EXPECT_NE(Kalvo({cmd, "--help"}).out.find("1 a database with a line that did not read"), std::string::npos) << cmd;
  // export: the count of messages and the report's messages under keys of their own.
  const TRun exported = Kalvo({"export", "dbc", "--output", FDir / "keys.dbc", "--json"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out.find("\"messages\":3"), std::string::npos) << exported.out;
  const auto e = JsonOf(exported);
  EXPECT_EQ(e["message_count"].GetInt(), 3);
  EXPECT_TRUE(e["messages"].IsArray());
}

// The module's bit rate of kalvo new and set is read as every bit-rate option is: "500k" on CAN FD
// is 500k/2M (the default data phase), not a set without one.
TEST_F(Cli, ModuleBitRateReadsAsEveryBitRateOption) {
  const struct {
    bool fd;
    const char* text;
    const char* shown;  // nullptr: refused
  } cases[] = {
      {true, "500k", "500 kbit/s / 2 Mbit/s"},
      {true, "500k/2M", "500 kbit/s / 2 Mbit/s"},
      {true, "500k/5M", "500 kbit/s / 5 Mbit/s"},
      {true, "500k/3M", nullptr},
      {true, "500k/", nullptr},
      {false, "250k", "250 kbit/s"},
      {false, "500000", "500 kbit/s"},
      {false, "500k/2M", nullptr},
      {false, "300k", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fd ? "CAN FD " : "CAN 2.0 ") + c.text);
    const std::string file = FDir / ("rate" + std::to_string(n++) + ".kalv");
    std::vector<std::string> args = {"new", "--output", file, "--bitrate", c.text};
    if (c.fd) args.push_back("--fd");
    const TRun made = Kalvo(args);
    if (!c.shown) {
      EXPECT_EQ(made.code, 2) << made.err;
      EXPECT_NE(made.err.find(c.text), std::string::npos) << made.err;
      continue;
    }
    ASSERT_EQ(made.code, 0) << made.err;
    const auto d = JsonOf(Kalvo({"show", "--file", file, "--json"}));
    EXPECT_EQ(Str(d, "bitrate"), c.shown);
  }
}

TEST_F(Cli, LoaderRefusesMissingAndChangedLibraries) {
  // The program in a folder of its own: no library beside it.
  kelo::testing::TTempDir dir;
  fs::copy_file(kKalvo, dir / "kalvo");
  const TRun missing = RunProgram(dir / "kalvo", {"detect"});
  EXPECT_EQ(missing.code, 3);
  EXPECT_NE(missing.err.find("The library 'libLinkora.so' is missing"), std::string::npos) << missing.err;
  // The library beside it, listed, then changed after the manifest was written.
  fs::copy_file(std::string(KELO_BIN_DIR) + "/libLinkora.so", dir / "libLinkora.so");
  std::string error;
  ASSERT_TRUE(kelo::platform::WriteManifest(dir / "MANIFEST.sha256", {dir / "libLinkora.so"}, &error)) << error;
  std::ofstream(dir / "libLinkora.so", std::ios::app | std::ios::binary) << "x";
  const TRun changed = RunProgram(dir / "kalvo", {"transmit", "--module", "1"});
  EXPECT_EQ(changed.code, 3);
  EXPECT_NE(changed.err.find("The digital signature of a required file is invalid"), std::string::npos) << changed.err;
}

// A file is named as what it is; a changed file is reported as changed outside the program; values
// the reader could not use are listed.
TEST_F(Cli, FilesAsTheyAreFound) {
  const std::string dir = FDir.Path();
  ASSERT_EQ(::mkfifo((FDir / "pipe.kalv").c_str(), 0644), 0);
  const struct {
    std::string file;
    const char* err;
  } kinds[] = {{dir, "is a directory, not a file"},
               {FDir / "pipe.kalv", "is a FIFO (named pipe), not a file"},
               {FDir / "none.kalv", "no such file"}};
  for (const auto& k : kinds)
    for (const char* command : {"show", "validate"}) {
      const TRun r = Kalvo({command, "--file", k.file});
      EXPECT_EQ(r.code, 3) << k.file;
      EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
    }

  const std::string file = FDir / "changed.kalv";
  ASSERT_EQ(Kalvo({"new", "--output", file}).code, 0);
  std::string text = ReadFile(file);
  const auto at = text.find("CycleTime=\"");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 11, "1");  // a cycle time edited by hand: the checksum no longer matches
  WriteFile(file, text);
  for (const char* command : {"show", "validate"}) {
    const TRun r = Kalvo({command, "--file", file, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Configuration data is inconsistent (checksum differs); the file was changed outside the program"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\"kind\":\"warning\""), std::string::npos) << r.out;
    if (std::string(command) == "validate") {
      EXPECT_GE(JsonOf(r)["warnings"].GetInt(), 1) << "the file's own warning counts";
    }
  }
  // transmit says so before it sends (here to nobody).
  const TRun t = Kalvo({"transmit", "--module", "1", "--file", file});
  EXPECT_EQ(t.code, 7);
  const auto warned = t.err.find("changed outside the program");
  EXPECT_NE(warned, std::string::npos) << t.err;
  EXPECT_LT(warned, t.err.find("no module with ID 1 answered")) << t.err;

  // Values that are no numbers, or do not fit, are replaced by the defaults: each is listed.
  text = ReadFile(file);
  const auto replace = [&text](const std::string& from, const std::string& to) {
    const auto p = text.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    text.replace(p, from.size(), to);
  };
  replace("CanID=\"100h\"", "CanID=\"xyz\"");
  replace("Scale=\"", "Scale=\"abc");
  WriteFile(file, text);
  const TRun w = Kalvo({"validate", "--file", file});
  EXPECT_NE(w.err.find("CAN20/SymbolCh12: CanID 'xyz' cannot be used; the default value 100h stays"), std::string::npos)
      << w.err;
  EXPECT_NE(w.err.find("Scale 'abc"), std::string::npos) << w.err;
}

// Configuration as code: new, set (one key refused: the file stays as it was), show --config-text.
TEST_F(Cli, ConfigurationFilesOnTheCommandLine) {
  const std::string file = FDir / "bench.kalv";
  ASSERT_EQ(Kalvo({"new", "--unit", "F", "--module-id", "3", "--bitrate", "250k", "--output", file}).code, 0);
  const TRun again = Kalvo({"new", "--output", file});
  EXPECT_EQ(again.code, 3);
  EXPECT_NE(again.err.find("exists; add --force"), std::string::npos) << again.err;
  ASSERT_EQ(Kalvo({"new", "--unit", "F", "--module-id", "3", "--bitrate", "250k", "--output", file, "--force"}).code, 0);
  EXPECT_TRUE(fs::exists(file + ".~1~"));  // the file replaced is kept

  const std::string before = ReadFile(file);
  const TRun refused = Kalvo({"set", file, "temp1A.scale=0.0625", "tempCh12.period=50", "tempCh12.id=0x20000000"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("tempCh12.id=0x20000000: The value is out of range"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(file), before);
  for (const std::string bad : {"Led_1A.9.mode=on", "nothing=1", "temp1A.type=Text", "module-id=40"}) {
    const TRun r = Kalvo({"set", file, bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(file), before);
  }

  ASSERT_EQ(Kalvo({"set", file, "temp1A.scale=0.0625", "tempCh12.period=50", "tempCh12.id=0x200"}).code, 0);
  const TRun show = Kalvo({"show", "--file", file, "--json"});
  const auto d = JsonOf(show);
  EXPECT_EQ(Str(d, "unit"), "°F");
  EXPECT_EQ(Str(d, "module_id"), "3");
  EXPECT_EQ(Str(d, "bitrate"), "250 kbit/s");
  ASSERT_TRUE(d.HasMember("can_messages") && d["can_messages"].IsArray());
  const auto& m = d["can_messages"][0];
  EXPECT_EQ(Str(m, "id"), "200h");
  EXPECT_EQ(m["cycle_ms"].GetInt(), 50);
  EXPECT_EQ(m["signals"][0]["factor"].GetDouble(), 0.0625);
  EXPECT_NE(show.out.find("\"factor\":0.0625"), std::string::npos);  // shortest text, not 0.1

  const TRun text = Kalvo({"show", "--config-text", "--file", file});
  ASSERT_EQ(text.code, 0);
  EXPECT_EQ(text.out.rfind("\xEF\xBB\xBF[global]", 0), 0u);
  EXPECT_NE(text.out.find("confignumber=3"), std::string::npos);
}

}  // namespace
