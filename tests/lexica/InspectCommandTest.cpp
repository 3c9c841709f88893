// kalvo inspect as its users run it: the text and the JSON document of a symbol file, a file that
// does not read, the command line's refusals with their exit codes, and a reading that needs
// nothing of libLexica.so (kalvo reads with the model it carries).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// The exit code is -1 when the program did not end through a normal exit, so a crash never passes
// as an exit code.
struct TRun {
  int code = -1;
  std::string out, err;
};

// A file that cannot be opened gives the empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps the text in single quotes for the shell; each single quote inside becomes '\'' , so it's
// turns into 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs through the shell with both outputs sent to files in a folder of their own; stdin comes
// from /dev/null, so a program that waits for input ends at once instead of hanging.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  kelo::testing::TTempDir io;
  std::string cmd = Quote(program);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " >" + io / "out" + " 2>" + io / "err" + " </dev/null";
  const int status = std::system(cmd.c_str());
  TRun r;
  // WEXITSTATUS is read only for a normal exit.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

// Both paths are fixed when the tests are built.
const std::string kKalvo = std::string(KELO_BIN_DIR) + "/kalvo";
const std::string kDemo = std::string(KELO_TEST_DATA_DIR) + "/lexica/inspect-demo.sym";

TEST(KalvoInspect, TextListsHeaderCountsMessagesAndSignals) {
  const TRun r = RunProgram(kKalvo, {"inspect", kDemo});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Format:          sym 6.0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Title:           Inspect demo\n"), std::string::npos);
  // Counts come from the demo file: 2 symbols, 3 multiplexers, 5 variables, no global signals, 1
  // value table.
  EXPECT_NE(r.out.find("Contents:        2 symbols, 3 multiplexers, 5 variables, 0 signals, 1 value tables\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Engine  ID 123h  8 bytes\n"), std::string::npos);
  EXPECT_NE(r.out.find("Body  ID 18FF0A01h (extended)  4 bytes\n"), std::string::npos);
  EXPECT_NE(r.out.find("Speed"), std::string::npos);
  EXPECT_NE(r.out.find("factor 0.1 offset -40 unit km/h"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("motorola signed   factor 0.5 offset 0 unit deg C"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Page2]"), std::string::npos);
}

// The whole of stdout must parse as a single JSON document.
TEST(KalvoInspect, JsonIsOneDocumentWithShortestNumbers) {
  const TRun r = RunProgram(kKalvo, {"inspect", kDemo, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(r.out.c_str()).HasParseError()) << r.out;
  EXPECT_STREQ(d["format_version"].GetString(), "6.0");
  EXPECT_STREQ(d["title"].GetString(), "Inspect demo");
  EXPECT_EQ(d["counts"]["symbols"].GetInt(), 2);
  EXPECT_EQ(d["counts"]["value_tables"].GetInt(), 1);
  const auto& messages = d["messages"];
  ASSERT_EQ(messages.Size(), 2u);
  EXPECT_STREQ(messages[0]["name"].GetString(), "Engine");
  EXPECT_EQ(messages[0]["id"].GetUint(), 0x123u);
  EXPECT_FALSE(messages[0]["extended"].GetBool());
  EXPECT_EQ(messages[0]["length"].GetInt(), 8);
  const auto& speed = messages[0]["signals"][0];
  EXPECT_STREQ(speed["name"].GetString(), "Speed");
  EXPECT_EQ(speed["start"].GetInt(), 0);
  EXPECT_EQ(speed["length"].GetInt(), 16);
  EXPECT_STREQ(speed["byte_order"].GetString(), "intel");
  EXPECT_FALSE(speed["signed"].GetBool());
  EXPECT_EQ(speed["factor"].GetDouble(), 0.1);
  EXPECT_EQ(speed["offset"].GetDouble(), -40);
  EXPECT_STREQ(speed["unit"].GetString(), "km/h");
  EXPECT_STREQ(messages[0]["signals"][1]["byte_order"].GetString(), "motorola");
  EXPECT_TRUE(messages[1]["extended"].GetBool());
  EXPECT_EQ(messages[1]["signals"].Size(), 2u);
  EXPECT_STREQ(messages[1]["signals"][1]["multiplexer"].GetString(), "Page2");
  // The shortest text that reads back to the same double.
  EXPECT_NE(r.out.find("\"factor\":0.1,"), std::string::npos);
  // Sixteen digits are the fewest that read back to this factor's double.
  EXPECT_NE(r.out.find("\"factor\":0.3333333333333333,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"offset\":-40,"), std::string::npos);
}

TEST(KalvoInspect, AFileThatDoesNotReadNamesItsLine) {
  kelo::testing::TTempDir dir;
  std::ofstream(dir / "bad.sym") << "FormatVersion=6.0\n{ENUMS}\nEnum=E(0=\"a\")\nEnum=E(1=\"b\")\n";
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"inspect", dir / "bad.sym"};
    if (json) args.push_back("--json");
    const TRun r = RunProgram(kKalvo, args);
    // The exit code is 1 whether or not --json is given, and the error text goes to stderr either
    // way.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("line 4: Error 082: Enum redefinition"), std::string::npos) << r.err;
    if (!json) {
      // Without --json nothing is written to stdout.
      EXPECT_EQ(r.out, "");
      continue;
    }
    // With --json the failure is the one document, naming the line.
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(r.out.c_str()).HasParseError()) << r.out;
    EXPECT_EQ(d["exit_code"].GetInt(), 1);
    EXPECT_FALSE(d["ok"].GetBool());
    EXPECT_NE(std::string(d["error"].GetString()).find("line 4: Error 082"), std::string::npos) << r.out;
  }
}

// Usage errors (no file, an unknown option, two files, project.kalv) exit with 2; a .sym file that
// is not there exits with 3; --help exits with 0 and prints the usage line.
TEST(KalvoInspect, RefusalsAndTheirExitCodes) {
  EXPECT_EQ(RunProgram(kKalvo, {"inspect"}).code, 2);
  EXPECT_EQ(RunProgram(kKalvo, {"inspect", kDemo, "--yaml"}).code, 2);
  EXPECT_EQ(RunProgram(kKalvo, {"inspect", kDemo, kDemo}).code, 2);
  EXPECT_EQ(RunProgram(kKalvo, {"inspect", "project.kalv"}).code, 2);
  EXPECT_EQ(RunProgram(kKalvo, {"inspect", "/nonexistent/x.sym"}).code, 3);
  const TRun help = RunProgram(kKalvo, {"inspect", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: kalvo inspect FILE.sym [--json]"), std::string::npos);
}

// kalvo reads a symbol file with the model linked into it: a libLexica.so beside it that was
// changed after the build, or none at all, changes nothing of the reading (it was refused, exit 3,
// for a library the reading never used).
TEST(KalvoInspect, AReadingNeedsNothingOfTheLibrary) {
  // The reference output comes from the built kalvo next to the built library.
  const TRun expected = RunProgram(kKalvo, {"inspect", kDemo, "--json"});
  ASSERT_EQ(expected.code, 0) << expected.err;
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed library" : "no library");
    kelo::testing::TTempDir dir;
    // kalvo, its manifest and the library are copied into a fresh folder, so the copy runs beside
    // a library the test is free to change or remove.
    for (const char* f : {"kalvo", "MANIFEST.sha256", "libLexica.so"})
      fs::copy_file(std::string(KELO_BIN_DIR) + "/" + f, dir / f);
    // Appending a zero byte changes the library's contents, so they no longer match what was
    // built.
    if (changed)
      std::ofstream(dir / "libLexica.so", std::ios::app) << '\0';
    else
      fs::remove(dir / "libLexica.so");
    const TRun r = RunProgram(dir / "kalvo", {"inspect", kDemo, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Both runs must print exactly the reference document.
    EXPECT_EQ(r.out, expected.out);
  }
}

}  // namespace
