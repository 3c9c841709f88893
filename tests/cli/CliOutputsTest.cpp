// What kalvo writes, wherever it is asked to write it: device nodes and FIFOs keep their kind, a
// folder is refused before any work, a write that fails ends non-zero, JSON and XML stay well-formed
// whatever bytes a name carries, and a terminal never gets control bytes or a value without end.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "CliRun.h"
#include "TempDir.h"

using namespace kelo::cli::testing;
namespace fs = std::filesystem;

namespace {

// Five frames of the CAN 2.0 default's first message, in candump's log form.
std::string SmallLog() {
  std::string log;
  for (int i = 0; i < 5; ++i)
    log += "(" + std::to_string(1 + i) + ".000000) can0 100#0011223344556677\n";
  return log;
}

bool IsCharDevice(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Every command that writes a file, with the path of its output in its arguments.
struct TWriter {
  const char* name;
  std::vector<std::string> args;  // "@OUT" stands for the output's path, "@LOG" for a log
};

std::vector<std::string> Args(const TWriter& w, const std::string& out, const std::string& log) {
  std::vector<std::string> a;
  for (const auto& s : w.args) a.push_back(s == "@OUT" ? out : s == "@LOG" ? log : s);
  return a;
}

const std::vector<TWriter> kWriters = {
    {"new", {"new", "--output", "@OUT"}},
    {"export dbc", {"export", "dbc", "--output", "@OUT"}},
    {"export sym", {"export", "sym", "--output", "@OUT"}},
    {"check --junit", {"check", "--input", "@LOG", "--junit", "@OUT", "--quiet"}},
    {"monitor --csv", {"monitor", "--input", "@LOG", "--csv", "@OUT", "--plain"}},
};

TEST(CliOutputs, DevicesAndFifosKeepTheirKindAndFoldersAreRefusedFirst) {
  kelo::testing::TTempDir dir;
  const std::string log = dir / "in.log";
  WriteFile(log, SmallLog());
  const bool root = ::geteuid() == 0;
  for (const TWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    // A folder: refused before anything is read or written, with exit 3 and the reason.
    const std::string folder = dir / "folder";
    fs::create_directory(folder);
    TRun r = Kalvo(Args(w, folder, log));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    // A FIFO: its reader gets the whole output, the node stays a FIFO.
    const std::string fifo = dir / "fifo";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
      std::ifstream in(fifo, std::ios::binary);
      got.assign(std::istreambuf_iterator<char>(in), {});
    });
    r = Kalvo(Args(w, fifo, log));
    reader.join();
    EXPECT_EQ(r.code, w.args[0] == "check" ? 9 : 0) << r.err;
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

    if (!root) continue;  // device nodes are made by root alone
    // /dev/null's numbers: written into, still a device; /dev/full's: the failed write ends with 1.
    const std::string null_dev = dir / "null", full_dev = dir / "full";
    fs::remove(null_dev), fs::remove(full_dev);
    ASSERT_EQ(::mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    r = Kalvo(Args(w, null_dev, log));
    EXPECT_EQ(r.code, w.args[0] == "check" ? 9 : 0) << r.err;
    EXPECT_TRUE(IsCharDevice(null_dev));
    r = Kalvo(Args(w, full_dev, log));
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.code, 9);
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
    EXPECT_TRUE(IsCharDevice(full_dev));
  }
}

// Standard output that cannot be written (a full disk) is an error, never a success.
TEST(CliOutputs, AStandardOutputThatCannotBeWrittenEndsNonZero) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes a device node";
  kelo::testing::TTempDir dir;
  const std::string full_dev = dir / "full";
  ASSERT_EQ(::mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  for (const std::string& cmd : {std::string("show"), std::string("show --json"), std::string("version"),
                                 std::string("show --config-text")}) {
    const int status = std::system((Quote(kKalvo) + " " + cmd + " >" + Quote(full_dev) + " 2>" + Quote(dir / "err")).c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1) << cmd;
    EXPECT_NE(ReadFile(dir / "err").find("cannot write standard output"), std::string::npos) << cmd;
  }
}

// A name that is not valid UTF-8 (here the configuration file's own name) reaches JSON and JUnit as
// U+FFFD, and is said: python's json and junitparser read both.
TEST(CliOutputs, NamesThatAreNotUtf8LeaveEveryDocumentWellFormed) {
  kelo::testing::TTempDir dir;
  const std::string kalv = dir / "line\xFF\xFE<&]]>.kalv";
  ASSERT_EQ(Kalvo({"new", "--output", kalv}).code, 0);
  const std::string log = dir / "in.log";
  WriteFile(log, SmallLog());
  const std::string junit = dir / "report.xml";
  const TRun r = Kalvo({"check", "--file", kalv, "--input", log, "--junit", junit, "--json"});
  EXPECT_EQ(r.code, 9) << r.err;
  EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
  const rapidjson::Document d = JsonOf(r);
  EXPECT_NE(r.out.find("line\xEF\xBF\xBD\xEF\xBF\xBD<&]]>.kalv"), std::string::npos) << r.out;
  const std::string json = dir / "out.json";
  WriteFile(json, r.out);
  const TRun py = RunProgram("/usr/bin/python3", {"-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", json});
  EXPECT_EQ(py.code, 0) << py.err;
  const TRun counts = RunProgram("/usr/bin/python3", {std::string(KELO_SOURCE_DIR) + "/tests/cli/junit_counts.py", junit});
  EXPECT_EQ(counts.code, 0) << counts.err;
  EXPECT_NE(counts.out.find("line\xEF\xBF\xBD"), std::string::npos) << counts.out;
  // inspect writes the file's name in its document and its title: both valid, the text view escaped.
  for (const char* format : {"dbc", "sym"}) {
    const std::string db = dir / (std::string("bus\xFF.") + format);
    ASSERT_EQ(Kalvo({"export", format, "--output", db}).code, 0);
    const TRun inspected = Kalvo({"inspect", db, "--json"});
    EXPECT_EQ(inspected.code, 0) << inspected.err;
    WriteFile(json, inspected.out);
    EXPECT_EQ(RunProgram("/usr/bin/python3", {"-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", json}).code, 0)
        << inspected.out;
    const TRun text = Kalvo({"inspect", db});
    EXPECT_NE(text.out.find("bus\xEF\xBF\xBD."), std::string::npos) << text.out;
  }
}

// Values of options and names echoed to a terminal: control bytes escaped, long values shortened.
TEST(CliOutputs, EchoedValuesCarryNoControlBytesAndNoLengthWithoutEnd) {
  const std::string hostile = "\x1B[2J\x1B]0;owned\x07" + std::string(100000, 'x');
  const std::vector<std::vector<std::string>> cases = {
      {"check", "--period-tolerance", hostile},
      {"show", "--file", hostile},
      {"new", "--unit", hostile, "--output", "/tmp/never-written.kalv"},
      {"monitor", hostile},
      {"detect", "--" + hostile},
  };
  for (const auto& args : cases) {
    const TRun r = Kalvo(args);
    SCOPED_TRACE(args[0]);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err.substr(0, 200);
    EXPECT_EQ(r.err.find('\x07'), std::string::npos);
    EXPECT_LT(r.err.size(), 5000u);
    EXPECT_NE(r.err.find("\\x1B"), std::string::npos) << r.err.substr(0, 200);
  }
  EXPECT_FALSE(fs::exists("/tmp/never-written.kalv"));
}

}  // namespace

namespace {

// A check that judged no frame never passes, whatever rules are skipped: an empty log, a log of other
// identifiers only, and a BLF whose containers hold no frame (written by python-can).
TEST(CliCheck, ACheckThatSawNothingNeverPasses) {
  kelo::testing::TTempDir dir;
  const std::string empty = dir / "empty.log", others = dir / "others.log", blf = dir / "empty.blf";
  WriteFile(empty, "");
  WriteFile(others, "(1.000000) can0 300#00\n(2.000000) can0 300#00\n");
  const TRun py = RunProgram("/usr/bin/python3", {"-c", "import can,sys; w = can.BLFWriter(sys.argv[1]); w.stop()", blf});
  ASSERT_EQ(py.code, 0) << py.err;
  for (const std::string& log : {empty, others, blf}) {
    for (const std::vector<std::string>& skip :
         {std::vector<std::string>{}, {"--skip", "presence"}, {"--skip", "presence", "--skip", "unknown"}}) {
      std::vector<std::string> args = {"check", "--input", log, "--json"};
      args.insert(args.end(), skip.begin(), skip.end());
      const TRun r = Kalvo(args);
      SCOPED_TRACE(log + " " + (skip.empty() ? "" : skip.back()));
      EXPECT_EQ(r.code, 9) << r.out << r.err;
      const auto d = JsonOf(r);
      bool seen = false;
      for (const auto& f : d["findings"].GetArray()) seen = seen || Str(f, "rule") == "seen";
      EXPECT_TRUE(seen) << r.out;
    }
  }
  // And it cannot be switched off.
  const TRun off = Kalvo({"check", "--input", others, "--skip", "seen"});
  EXPECT_EQ(off.code, 2);
  EXPECT_NE(off.err.find("cannot be switched off"), std::string::npos) << off.err;
}

}  // namespace
