// The drox tool as its users run it: where drox dump writes (files, FIFOs, devices, pipes whose
// reader goes away, outputs that are full), when it ends, what every command says about a mistake
// of its command line or a code of droxd, status as JSON, and the spellings of a net's name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "CliRun.h"
#include "Drox.FrameText.h"
#include "Drox.LogFiles.h"
#include "DroxChild.h"
#include "DroxTestDaemon.h"
#include "DroxToolRun.h"
#include "TempDir.h"

using namespace kelo::drox;
using namespace kelo::drox::testing;
using kelo::cli::testing::Quote;
using kelo::cli::testing::ReadFile;
using kelo::cli::testing::RunProgram;
using kelo::cli::testing::TRun;
using kelo::cli::testing::WriteFile;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The kind of what stands at a path (S_IFREG, S_IFIFO, ...), 0 for nothing.
mode_t KindAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A character device of the kernel's memory devices in a folder of the test (major 1): minor 3 is
// a null device, 7 a full one. Empty when this process may not make device nodes (not root).
std::string MemoryDevice(const std::string& path, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0 ? path : std::string();
}

// A private droxd with the net "Bench" (hardware 1, 500 kbit/s) and a sender on it.
class DroxTool : public TDroxToolTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDroxd.Ok());
    AddNet("Bench", 1);
    ASSERT_EQ(FDroxd.S().RegisterClient("sender", &FnSender), drOk);
    ASSERT_EQ(FDroxd.S().Connect(FnSender, "Bench", &FnSenderNet), drOk);
  }
  void Send(const char* text) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(text, &f, &error)) << error;
    FDroxd.S().Write(FnSender, FnSenderNet, f, 100);
  }
  // drox with its standard output into `out` (a path), as `drox ... > out` in a shell.
  TRun DroxInto(const std::vector<std::string>& args, const std::string& out) const {
    std::string cmd = Quote(kDroxTool);
    for (const auto& a : Args(args)) cmd += " " + Quote(a);
    return RunProgram("/bin/sh", {"-c", cmd + " > " + Quote(out)});
  }
  // The shell command line of drox with `args`.
  std::string Command(const std::vector<std::string>& args) const {
    std::string cmd = Quote(kDroxTool);
    for (const auto& a : Args(args)) cmd += " " + Quote(a);
    return cmd;
  }
  // Waits for `child` to end while the sender sends `frame` every 50 ms (none for nullptr): its
  // exit code, -2 when it still ran at the deadline (then it is killed).
  int WaitSending(TChild& child, const char* frame, std::chrono::milliseconds deadline = 20s) {
    int code = -2;
    for (const auto end = Clock::now() + deadline; Clock::now() < end;) {
      if (child.Ended(&code)) return code;
      if (frame) Send(frame);
      std::this_thread::sleep_for(50ms);
    }
    return child.Wait(0);
  }

  THandle FnSender = 0, FnSenderNet = 0;
};

// drox dump --output writes a file beside its place and renames it there; a FIFO or a character
// device is written into and keeps its node (as root, a full device turned into a plain file was
// what the rename made of /dev/full); a folder or socket is refused at once, before any frame is
// waited for, and leaves nothing behind.
TEST_F(DroxTool, DumpOutputsKeepTheirKindAndRefusedOnesFailAtOnce) {
  const bool root = ::geteuid() == 0;
  struct TCase {
    const char* name;
    std::function<bool(const std::string& path)> make;  // false: skipped
    int code;
    mode_t kind_after;
    const char* err;     // a part of stderr
    bool log_in_place;   // the log is read back from the path
  };
  const auto sock = [](const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  };
  const TCase cases[] = {
      {"nothing", [](const std::string&) { return true; }, 0, S_IFREG, "2 frame(s) written to", true},
      {"a regular file", [](const std::string& p) { WriteFile(p, "old\n"); return true; }, 0, S_IFREG,
       "2 frame(s) written to", true},
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, 0, S_IFIFO, "", false},
      {"a null device", [&](const std::string& p) { return root && !MemoryDevice(p, 3).empty(); }, 0, S_IFCHR, "",
       false},
      {"a full device", [&](const std::string& p) { return root && !MemoryDevice(p, 7).empty(); }, 1, S_IFCHR,
       "No space left on device", false},
      {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, 1, S_IFDIR, "is a directory",
       false},
      {"a socket", sock, 1, S_IFSOCK, "is a socket", false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    kelo::testing::TTempDir dir;
    const std::string path = dir / ("out" + std::to_string(++n) + ".log");
    if (!c.make(path)) {
      std::printf("skipped: %s (device nodes are made as root only)\n", c.name);
      continue;
    }
    // A FIFO's reader, which takes what comes until the writer closes it.
    std::string fifo_text;
    std::atomic<bool> fifo_done{false};
    std::thread reader;
    if (KindAt(path) == S_IFIFO)
      reader = std::thread([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        for (const auto end = Clock::now() + 20s; fd >= 0 && Clock::now() < end;) {
          pollfd p{fd, POLLIN, 0};
          ::poll(&p, 1, 50);
          char buf[4096];
          const ssize_t got = ::read(fd, buf, sizeof buf);
          if (got > 0) fifo_text.append(buf, static_cast<size_t>(got));
          if (got == 0 && !fifo_text.empty()) break;  // the writer closed it
        }
        if (fd >= 0) ::close(fd);
        fifo_done = true;
      });
    TChild dump(kDroxTool, Args({"dump", "Bench", "-n", "2", "--format", "candump", "--output", path}));
    // A refused output ends the dump before it waits for a frame: none is sent for it.
    const int code = WaitSending(dump, c.code == 1 && c.kind_after != S_IFCHR ? nullptr : "124#22", 20s);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(code, c.code) << c.name << ": " << dump.Err();
    EXPECT_EQ(KindAt(path), c.kind_after) << c.name;
    EXPECT_NE(dump.Err().find(c.err), std::string::npos) << c.name << ": " << dump.Err();
    if (c.code) {
      EXPECT_NE(dump.Err().find(path), std::string::npos) << c.name << ": the message names the output";
    }
    if (c.log_in_place) {
      EXPECT_EQ(Count(ReadFile(path), ") Bench 124#22\n"), 2u) << c.name << ": " << ReadFile(path);
    }
    if (c.kind_after == S_IFIFO) {
      EXPECT_EQ(Count(fifo_text, ") Bench 124#22\n"), 2u) << c.name << ": " << fifo_text;
    }
    // Nothing but the output itself is left in the folder (no temporary file).
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
    EXPECT_EQ(entries, 1u) << c.name;
  }
}

// Every command whose standard output cannot be written (a full device) fails with a message that
// names standard output, instead of ending 0 as if it had said what it was asked.
TEST_F(DroxTool, AnOutputThatCannotBeWrittenFailsTheCommand) {
  const std::string full = MemoryDevice(FDir / "full", 7);
  if (full.empty()) GTEST_SKIP() << "device nodes are made as root only";
  struct TCase {
    std::vector<std::string> args;
    bool frames;  // the sender sends while it runs
    const char* err;
  };
  const TCase cases[] = {
      {{"status"}, false, "drox: cannot write standard output: No space left on device"},
      {{"status", "--json"}, false, "drox: cannot write standard output: No space left on device"},
      {{"faults", "1"}, false, "drox: cannot write standard output: No space left on device"},
      {{"--help"}, false, "drox: cannot write standard output"},
      {{"dump", "--help"}, false, "drox: cannot write standard output"},
      {{"dump", "Bench", "-n", "300"}, true, "drox: dump: cannot write standard output: No space left on device"},
      {{"dump", "Bench", "-n", "3", "-L", "--output", "-"}, true, "drox: dump: cannot write standard output"},
      {{"dump", "Bench", "-n", "3", "--format", "blf", "--output", "-"}, true, "drox: dump: cannot write standard output"},
  };
  for (const TCase& c : cases) {
    std::string cmd = Command(c.args) + " > " + Quote(full) + " 2> " + Quote(FDir / "err");
    TChild run("/bin/sh", {"-c", cmd});
    const int code = WaitSending(run, c.frames ? "123#11" : nullptr);
    const std::string err = ReadFile(FDir / "err");
    EXPECT_EQ(code, 1) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << ": " << err;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_EQ(err.find("frame(s) written"), std::string::npos) << err;
  }
  // droxd's help too.
  const TRun droxd = RunProgram("/bin/sh", {"-c", Quote(std::string(KELO_BIN_DIR) + "/droxd") + " --help > " + Quote(full)});
  EXPECT_EQ(droxd.code, 1) << droxd.err;
  EXPECT_NE(droxd.err.find("droxd: cannot write standard output"), std::string::npos) << droxd.err;
}

// droxd with a log file that cannot be opened does not start (it used to run with every line of
// its log lost); its starter hears why.
TEST(Droxd, ALogFileThatCannotBeOpenedFailsTheStart) {
  kelo::testing::TTempDir dir;
  TChild droxd(std::string(KELO_BIN_DIR) + "/droxd",
               {"--runtime-dir", dir / "rt", "--no-socketcan", "--parent-pid", std::to_string(::getpid()), "--log",
                dir / "no-such-folder/droxd.log"});
  EXPECT_EQ(droxd.Wait(10000), 1) << droxd.Err();
  EXPECT_NE(droxd.Err().find("droxd: cannot open the log file " + dir / "no-such-folder/droxd.log" +
                             ": No such file or directory"),
            std::string::npos)
      << droxd.Err();
  EXPECT_FALSE(std::filesystem::exists(dir / "rt/droxd.sock"));
}

// --timeout is the time without a frame shown, as candump's: frames that the filters leave out
// keep coming, and the dump still ends.
TEST_F(DroxTool, DumpTimeoutCountsOnlyTheFramesShown) {
  TChild dump(kDroxTool, Args({"dump", "Bench,123:7FF", "--timeout", "500"}));
  const int code = WaitSending(dump, "456#01", 15s);
  EXPECT_EQ(code, 0) << dump.Err();
  EXPECT_EQ(dump.Out(), "");
}

// BLF to a pipe goes out as its containers fill, a second's frames at most: a reader sees the
// frames while the dump runs. A reader that goes away ends the dump at once, as SIGPIPE ends
// candump (exit status 141 in the shell), whatever the form and however quiet the bus.
TEST_F(DroxTool, DumpStreamsToAPipeAndEndsWhenItsReaderGoes) {
  const std::string status = FDir / "status";
  {
    const std::string got = FDir / "head.blf";
    TChild pipeline("/bin/sh", {"-c", "(" + Command({"dump", "Bench", "--format", "blf", "--output", "-"}) +
                                          "; echo $? > " + Quote(status) + ") | head -c 200 > " + Quote(got)});
    EXPECT_EQ(WaitSending(pipeline, "123#11223344"), 0) << pipeline.Err();
    const std::string head = ReadFile(got);
    EXPECT_EQ(head.size(), 200u);
    EXPECT_EQ(head.substr(0, 4), "LOGG");
    EXPECT_EQ(ReadFile(status), "141\n");
  }
  for (const std::vector<std::string>& form : {std::vector<std::string>{"dump", "Bench"},
                                               {"dump", "Bench", "-L", "--output", "-"},
                                               {"dump", "Bench", "--format", "blf", "--output", "-"}}) {
    ::unlink(status.c_str());
    TChild pipeline("/bin/sh", {"-c", "(" + Command(form) + "; echo $? > " + Quote(status) + ") | true"});
    EXPECT_EQ(WaitSending(pipeline, nullptr, 10s), 0) << form.back() << ": " << pipeline.Err();
    EXPECT_EQ(ReadFile(status), "141\n") << form.back();
  }
}

// A dump whose droxd goes away ends with the reason, and what came so far is in place (it used to
// go on asking the gone droxd in a busy loop).
TEST_F(DroxTool, DumpEndsWhenDroxdGoesAway) {
  const std::string log = FDir / "frames.log";
  TChild dump(kDroxTool, Args({"dump", "Bench", "--output", log}));
  bool joined = false;
  for (const auto end = Clock::now() + 10s; !joined && Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    std::vector<TClientInfo> clients;
    FDroxd.S().ListClients(&clients);
    for (const auto& c : clients) joined = joined || c.name == "drox dump";
  }
  ASSERT_TRUE(joined);
  FDroxd.Kill();
  EXPECT_EQ(dump.Wait(10000), 1) << dump.Err();
  EXPECT_NE(dump.Err().find("NODRIVER (00200h): droxd went away"), std::string::npos) << dump.Err();
  EXPECT_EQ(KindAt(log), S_IFREG);
}

// A mistake of the command line is one line and a pointer to the command's help (exit 2), for
// every command, before droxd is reached; values from the command line are escaped and cut.
TEST_F(DroxTool, UsageErrorsNameTheMistakeAndPointToTheHelp) {
  struct TCase {
    std::vector<std::string> args;
    std::string err;  // the whole of stderr
  };
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J" + std::string(500, 'A');
  const TCase cases[] = {
      {{"dump", "-q"}, "drox: dump: bad argument \"-q\"\nTry 'drox dump --help'.\n"},
      {{"dump", "-n", "many"}, "drox: dump: -n takes a number of frames, not many\nTry 'drox dump --help'.\n"},
      {{"status", "--bogus"}, "drox: status: unknown option \"--bogus\"\nTry 'drox status --help'.\n"},
      {{"status", "now"}, "drox: status: unexpected argument \"now\"\nTry 'drox status --help'.\n"},
      {{}, "drox: missing command\nTry 'drox --help'.\n"},
      {{"frobnicate"}, "drox: unknown command \"frobnicate\"\nTry 'drox --help'.\n"},
      {{"net", "remove", "Bench", "Other"}, "drox: net: remove takes one net, not more\nTry 'drox net --help'.\n"},
      {{"net", "add", "X", "1", "--btr"}, "drox: net: add: --btr needs a value\nTry 'drox net --help'.\n"},
      {{"reset", "1", "2"}, "drox: reset: takes one hardware number, not more\nTry 'drox reset --help'.\n"},
      {{"send", "Bench"}, "drox: send: needs a net and at least one frame\nTry 'drox send --help'.\n"},
      {{"send", "Bench", "--now", "123#11"}, "drox: send: unknown option \"--now\"\nTry 'drox send --help'.\n"},
      {{"faults", "1", "--drop", "200"}, "drox: faults: bad value \"200\" for --drop\nTry 'drox faults --help'.\n"},
      {{"echo", "Bench", "extra"}, "drox: echo: bad argument \"extra\"\nTry 'drox echo --help'.\n"},
      {{"play", "x.log", "--speed", "0"},
       "drox: play: --speed takes a factor from 0.001 to 1000 (2: twice as fast), not 0\nTry 'drox play --help'.\n"},
      {{"dump", "Bench", hostile},
       "drox: dump: bad argument \"\\x1B]0;owned\\x07\\x1B[2J" + std::string(46, 'A') + "\"...\n"
       "Try 'drox dump --help'.\n"},
  };
  for (const TCase& c : cases) {
    // No droxd answers here: the command line is read before droxd is reached.
    const TRun r = RunProgram(kDroxTool, [&] {
      std::vector<std::string> a = {"--runtime-dir", FDir / "nowhere"};
      a.insert(a.end(), c.args.begin(), c.args.end());
      return a;
    }());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(FDir / "nowhere")) << "droxd was reached for a bad command line";
  }
}

// drox status --json: one JSON document with the hardware, the nets with their bit rates and
// loads, and the clients; no output of the text status.
TEST_F(DroxTool, StatusAsJson) {
  AddNet("Lab 2", 2);
  Join(FDroxd.S(), "watch", "Lab 2");
  const TRun r = Drox({"status", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(kelo::cli::testing::DuplicateKey(r.out), "");
  rapidjson::Document d;
  d.Parse(r.out.c_str(), r.out.size());
  ASSERT_FALSE(d.HasParseError()) << r.out;
  ASSERT_TRUE(d.IsObject()) << r.out;
  const auto str = [](const rapidjson::Value& v) { return v.IsString() ? std::string(v.GetString()) : "<not a string>"; };
  ASSERT_TRUE(d["hardware"].IsArray());
  EXPECT_EQ(d["hardware"].Size(), 2u);
  EXPECT_EQ(str(d["hardware"][0]["kind"]), "virtual");
  EXPECT_TRUE(d["hardware"][0]["load_percent"].IsNumber()) << r.out;
  ASSERT_TRUE(d["nets"].IsArray());
  ASSERT_EQ(d["nets"].Size(), 2u) << r.out;
  const auto& lab = d["nets"][1];
  EXPECT_EQ(str(lab["name"]), "Lab 2");
  EXPECT_EQ(lab["hardware"].GetInt(), 2);
  EXPECT_EQ(lab["nominal_bitrate"].GetInt(), 500000);
  EXPECT_TRUE(lab["data_bitrate"].IsNull());
  EXPECT_TRUE(lab["load_percent"].IsNumber()) << r.out;
  EXPECT_EQ(lab["clients"].GetInt(), 1);
  EXPECT_EQ(str(lab["socketcand_bus"]), "Lab_2");
  EXPECT_EQ(str(lab["log_channel"]), "Lab2");
  ASSERT_TRUE(d["clients"].IsArray());
  bool watch = false;
  for (const auto& c : d["clients"].GetArray())
    if (str(c["name"]) == "watch")
      watch = c["net"].IsInt() && c["net"].GetInt() == lab["handle"].GetInt() && str(c["bus_state"]) == "error active";
  EXPECT_TRUE(watch) << r.out;
  const std::string can = str(d["socketcan"]["availability"]);  // the machine's: on, unavailable (no AF_CAN) or off
  EXPECT_TRUE(can == "on" || can == "unavailable" || can == "off") << r.out;
  EXPECT_EQ(r.out.find("hardware:\n"), std::string::npos) << "the text status came too";
}

// A code of droxd that reaches the user keeps its name and number and says in words what it means.
TEST_F(DroxTool, DriverCodesComeWithWords) {
  struct TCase {
    std::vector<std::string> args;
    const char* err;
  };
  const TCase cases[] = {
      {{"send", "Bench", "123##1AABB"},
       "drox: sending failed: ILLMODE (80000h): a CAN FD frame on a classic net (Bench)\n"},
      {{"net", "add", "Bench", "1", "--btr", "1C"}, "drox: registering the net failed: ILLPARAMVAL (08000h): the name"},
      {{"reset", "9"}, "drox: resetting failed: ILLHW (01400h): no such hardware\n"},
  };
  for (const TCase& c : cases) {
    const TRun r = Drox(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
  }
}

// A net is taken by each spelling of its name wherever a tool names one: with spaces, with
// underscores (socketcand's bus), in letters and digits only (the channel that drox dump writes
// and logs carry). Two nets of the same spelling make it ambiguous: an error naming both.
TEST_F(DroxTool, EverySpellingOfANetsNameNamesIt) {
  AddNet("Sim1 500k", 1);
  AddNet("Lab2 500k", 2);
  const THandle watch = Join(FDroxd.S(), "watch", "Lab2 500k");
  THandle sim_sender = 0, sim_net = 0;
  ASSERT_EQ(FDroxd.S().RegisterClient("sim sender", &sim_sender), drOk);
  ASSERT_EQ(FDroxd.S().Connect(sim_sender, "Sim1 500k", &sim_net), drOk);
  const std::string log = FDir / "sim.log";
  WriteFile(log, "(1.0) Sim1500k 321#AB\n");
  for (const char* spelling : {"Sim1 500k", "Sim1_500k", "Sim1500k"}) {
    EXPECT_EQ(Drox({"send", spelling, "123#11"}).code, 0) << spelling;
    // dump: its first frame, sent until the dump has joined.
    TChild dump(kDroxTool, Args({"dump", spelling, "-n", "1"}));
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText("124#22", &f, &error));
    int code = -2;
    for (const auto end = Clock::now() + 20s; !dump.Ended(&code) && Clock::now() < end;) {
      FDroxd.S().Write(sim_sender, sim_net, f, 100);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(code, 0) << spelling << ": " << dump.Err();
    EXPECT_NE(dump.Out().find("Sim1500k  124   [1]  22"), std::string::npos) << dump.Out();
  }
  // play --map LOGCHANNEL=NET with the net in letters and digits.
  for (const char* target : {"Lab2 500k", "Lab2_500k", "Lab2500k"}) {
    const TRun play = Drox({"play", log, "--map", std::string("Sim1500k=") + target});
    EXPECT_EQ(play.code, 0) << target << ": " << play.err;
    TRxFrame rx;
    bool got = false;
    for (int i = 0; i < 20 && !got; ++i)
      got = FDroxd.S().Read(watch, &rx, 500) == drOk && !(rx.frame.type & mtStatus) && rx.frame.id == 0x321;
    EXPECT_TRUE(got) << target;
  }
  // The same spelling for two nets: refused, naming both.
  AddNet("P Q_R", 1);
  AddNet("P_Q R", 2);
  AddNet("PQ-R", 2);
  for (const char* ambiguous : {"PQR", "P_Q_R"}) {
    const TRun r = Drox({"send", ambiguous, "123#11"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("names more than one net: \"P Q_R\" and \"P_Q R\""), std::string::npos) << r.err;
  }
  // The library's own lookup, which kalvo's --net and the connection use.
  std::vector<TNetInfo> nets;
  ASSERT_EQ(FDroxd.S().ListNets(&nets), drOk);
  TNetInfo n;
  std::string why;
  EXPECT_TRUE(FindNetByName(nets, "Sim1500k", &n, &why)) << why;
  EXPECT_EQ(n.name, "Sim1 500k");
  EXPECT_TRUE(FindNetByName(nets, "PQ-R", &n, &why)) << "an exact name is preferred";
  EXPECT_FALSE(FindNetByName(nets, "Sim1\x1b[2J", &n, &why));
  EXPECT_EQ(why, "no net \"Sim1\\x1B[2J\"");
}

}  // namespace
