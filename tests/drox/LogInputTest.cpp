// drox play and kalvo's log input (monitor and check --input) as their users run them, against
// logs that are hostile: endless input, long gaps, FIFOs without a writer, CAN FD frames for a
// classic net, files of other forms, lines full of escape sequences, a file cut short while it is
// read, times that go back.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <sstream>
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
using kelo::drox::testing::TChild;
using kelo::cli::testing::JsonOf;
using kelo::cli::testing::Kalvo;
using kelo::cli::testing::ReadFile;
using kelo::cli::testing::TRun;
using kelo::cli::testing::WriteFile;
using Clock = std::chrono::steady_clock;

namespace {

class DroxPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDroxd.Ok());
    TNetSpec net;
    net.name = "Bench";
    net.hardware = 1;
    net.btr = 0x001C;
    THandle n = 0;
    ASSERT_EQ(FDroxd.S().RegisterNet(net, &n), drOk);
    FWatch = Join(FDroxd.S(), "watch", "Bench");
  }
  std::vector<std::string> Play(const std::string& file) {
    return {"--runtime-dir", FDroxd.Dir(), "play", file, "--net", "Bench"};
  }
  // The frames the watching client got within `ms`, as text.
  std::vector<std::string> Received(size_t count, int ms = 5000) {
    std::vector<std::string> out;
    for (const auto end = Clock::now() + std::chrono::milliseconds(ms); out.size() < count && Clock::now() < end;) {
      std::vector<TRxFrame> frames;
      FDroxd.S().ReadMany(FWatch, &frames, kMaxReadBatch, 50);
      for (const auto& rx : frames)
        if (!(rx.frame.type & mtStatus)) out.push_back(FormatFrameText(rx.frame));
    }
    return out;
  }

  void Send(const char* text) {
    if (!FSender) {
      EXPECT_EQ(FDroxd.S().RegisterClient("sender", &FSender), drOk);
      EXPECT_EQ(FDroxd.S().Connect(FSender, "Bench", &FSenderNet), drOk);
    }
    TFrame f;
    std::string error;
    EXPECT_TRUE(ParseFrameText(text, &f, &error)) << error;
    EXPECT_EQ(FDroxd.S().Write(FSender, FSenderNet, f, 1000), drOk) << text;
  }
  // The lines of drox dump `net` with `options`: once it prints the probe frame 001#, `frames` are
  // sent; it ends after as many frames as are sent (the probe's lines left out).
  // With `by_timeout`, it ends a second after the last frame instead.
  std::vector<std::string> DumpLines(const std::string& net, std::vector<std::string> options,
                                     const std::vector<const char*>& frames, bool by_timeout = false) {
    std::vector<std::string> args = {"--runtime-dir", FDroxd.Dir(), "dump", net};
    if (by_timeout) args.insert(args.end(), {"--timeout", "1000"});
    else args.insert(args.end(), {"-n", std::to_string(frames.size() + 1)});
    args.insert(args.end(), options.begin(), options.end());
    TChild dump(kDroxTool, args);
    for (const auto end = Clock::now() + std::chrono::seconds(10);
         dump.Out().find("001   [0]") == std::string::npos && Clock::now() < end;) {
      Send("001#");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    for (const char* f : frames) Send(f);
    EXPECT_EQ(dump.Wait(10000), 0) << dump.Err();
    std::vector<std::string> lines;
    std::istringstream in(dump.Out());
    for (std::string line; std::getline(in, line);)
      if (line.find("001   [0]") == std::string::npos) lines.push_back(line);
    return lines;
  }

  TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FDir;
  THandle FWatch = 0, FSender = 0, FSenderNet = 0;
};

// In a gap of ten minutes between two frames, SIGINT and SIGTERM end the replay at once.
TEST_F(DroxPlay, ASignalEndsItInALongGap) {
  const std::string log = FDir / "gap.log";
  WriteFile(log, "(1.000000) can0 123#11\n(601.000000) can0 123#22\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    TChild play(kDroxTool, Play(log));
    ASSERT_EQ(Received(1), std::vector<std::string>{"123#11"}) << play.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the gap
    const auto sent = Clock::now();
    play.Signal(signal);
    EXPECT_EQ(play.Wait(5000), 0) << play.Err();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    std::printf("drox play ended %lld ms after signal %d\n", static_cast<long long>(ms), signal);
    EXPECT_NE(play.Err().find("1 frame(s) sent to Bench"), std::string::npos) << play.Err();
    EXPECT_NE(play.Err().find("stopped by a signal"), std::string::npos) << play.Err();
  }
}

// A FIFO without a writer: play says that it waits, a signal ends the wait; with a writer it plays
// what comes.
TEST_F(DroxPlay, AFifoWithoutAWriterIsNamedAndPlaysWhenOneComes) {
  const std::string fifo = FDir / "frames.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    TChild play(kDroxTool, Play(fifo));
    EXPECT_TRUE(play.WaitForErr("waiting for a writer on FIFO " + fifo)) << play.Err();
    play.Signal(SIGTERM);
    EXPECT_EQ(play.Wait(5000), 1) << play.Err();
    EXPECT_NE(play.Err().find("stopped before a writer came"), std::string::npos) << play.Err();
  }
  TChild play(kDroxTool, Play(fifo));
  ASSERT_TRUE(play.WaitForErr("waiting for a writer"));
  {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string text = "(1.0) can0 123#11\n(1.01) can0 124#22\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(Received(2), (std::vector<std::string>{"123#11", "124#22"}));
    ::close(fd);
  }
  EXPECT_EQ(play.Wait(5000), 0) << play.Err();
  EXPECT_NE(play.Err().find("2 frame(s) sent"), std::string::npos) << play.Err();
}

// CAN FD frames of a log played onto a classic net are skipped and counted, in words.
TEST_F(DroxPlay, CanFdFramesOnAClassicNetAreSkippedInWords) {
  const std::string log = FDir / "fd.log";
  WriteFile(log, "(1.0) can0 123#11\n(1.0) can0 124##1001122\n(1.0) can0 125##0AABB\n(1.0) can0 126#22\n");
  TChild play(kDroxTool, Play(log));
  EXPECT_EQ(play.Wait(5000), 1) << play.Err();
  EXPECT_EQ(Received(2), (std::vector<std::string>{"123#11", "126#22"}));
  const std::string err = play.Err();
  EXPECT_NE(err.find("line 2: CAN FD frame on a classic net (Bench): skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("2 frame(s) sent to Bench, 2 CAN FD frame(s) skipped on the classic net"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("ILLMODE"), std::string::npos) << err;
}

// Endless input is read a piece at a time: binary data is refused at its start, and a line longer
// than the bound is one bad line that the replay reads past in bounded memory.
TEST_F(DroxPlay, ReadsItsInputInBoundedMemory) {
  TChild zero(kDroxTool, Play("/dev/zero"));
  EXPECT_EQ(zero.Wait(10000), 1) << zero.Err();
  EXPECT_NE(zero.Err().find("not a log of a form read here (binary data); the forms read are candump, ASC, BLF and TRC"),
            std::string::npos)
      << zero.Err();

  const std::string fifo = FDir / "long.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TChild play(kDroxTool, Play(fifo));
  const size_t long_line = 256u << 20;
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::string piece = "(1.0) can0 123#11\n(1.0) can0 123#";
    std::string a(1 << 20, 'A');
    bool ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    for (size_t n = 0; ok && n < long_line; n += a.size())
      ok = ::write(fd, a.data(), a.size()) == static_cast<ssize_t>(a.size());
    piece = "\n(1.0) can0 124#22\n";
    if (ok) ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    ::close(fd);
  });
  long rss_kb = 0;
  const int code = play.Wait(60000, &rss_kb);
  writer.join();
  EXPECT_EQ(code, 1) << play.Err();
  EXPECT_EQ(Received(2), (std::vector<std::string>{"123#11", "124#22"}));
  EXPECT_NE(play.Err().find("line 2: a line of more than 65536 bytes: \"(1.0) can0 123#AAAA"), std::string::npos)
      << play.Err().substr(0, 2000);
  EXPECT_LT(play.Err().size(), 1000u);
  std::printf("drox play of a %zu MiB line: peak memory %ld KiB\n", long_line >> 20, rss_kb);
  EXPECT_LT(rss_kb, static_cast<long>(long_line >> 10) / 2) << "the line was kept";
}

// "-" is standard input and output: drox dump writes a log into a pipe that kalvo monitor reads,
// drox play and kalvo check read a log from standard input, its form found from its first bytes.
TEST_F(DroxPlay, PipesCarryLogsBetweenTheTools) {
  const std::string drox = kDroxTool + " --runtime-dir '" + FDroxd.Dir() + "'";
  TChild pipeline("/bin/sh", {"-c", drox + " dump Bench --format candump --output - -n 3 | " +
                                        kelo::cli::testing::kKalvo + " monitor --input - --json"});
  THandle sender = 0, nh = 0;
  ASSERT_EQ(FDroxd.S().RegisterClient("sender", &sender), drOk);
  ASSERT_EQ(FDroxd.S().Connect(sender, "Bench", &nh), drOk);
  TFrame f;
  std::string error;
  ASSERT_TRUE(ParseFrameText("321#CAFE", &f, &error));
  int code = -2;
  for (const auto end = Clock::now() + std::chrono::seconds(20); !pipeline.Ended(&code) && Clock::now() < end;) {
    FDroxd.S().Write(sender, nh, f, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(code, 0) << pipeline.Err();
  size_t lines = 0;
  for (size_t at = 0; (at = pipeline.Out().find("\"id\":801", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 3u) << pipeline.Out() << pipeline.Err();

  // A BLF log into drox play and kalvo check through standard input.
  const std::string blf = FDir / "frames.blf";
  {
    std::FILE* out = std::fopen(blf.c_str(), "wb");
    ASSERT_TRUE(out);
    TLogWriter w(TLogFormat::lfBlf, out, "1");
    w.Write(1765620000000000, f);
    ASSERT_TRUE(ParseFrameText("322#BEEF", &f, &error));
    w.Write(1765620000001000, f);
    w.Finish();
    std::fclose(out);
  }
  const TRun play = kelo::cli::testing::RunProgram("/bin/sh", {"-c", drox + " play - --net Bench < '" + blf + "'"});
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_NE(play.err.find("2 frame(s) sent to Bench"), std::string::npos) << play.err;
  const TRun check = kelo::cli::testing::RunProgram(
      "/bin/sh", {"-c", kelo::cli::testing::kKalvo + " check --input - --json < '" + blf + "'"});
  EXPECT_NE(check.out.find("\"frames\":2"), std::string::npos) << check.out << check.err;
  const TRun loop = kelo::cli::testing::RunProgram("/bin/sh", {"-c", drox + " play - --loop < '" + blf + "'"});
  EXPECT_EQ(loop.code, 2) << loop.err;
  EXPECT_NE(loop.err.find("it needs a file, not standard input"), std::string::npos) << loop.err;
}

// drox play replays as canplayer does: --speed, --gap, --loop N, --from/--to, --map; without --net
// each channel goes to the net it names. (Deadlines only: a replay that ignored --speed or --gap
// would take ten minutes.)
TEST_F(DroxPlay, ReplaysAsCanplayerDoes) {
  TNetSpec other;
  other.name = "Other net";
  other.hardware = 2;
  THandle n = 0;
  ASSERT_EQ(FDroxd.S().RegisterNet(other, &n), drOk);
  const THandle watch_other = Join(FDroxd.S(), "watch other", "Other net");
  auto ReceivedOther = [&](size_t count) {
    std::vector<std::string> out;
    for (const auto end = Clock::now() + std::chrono::seconds(5); out.size() < count && Clock::now() < end;) {
      std::vector<TRxFrame> frames;
      FDroxd.S().ReadMany(watch_other, &frames, kMaxReadBatch, 50);
      for (const auto& rx : frames)
        if (!(rx.frame.type & mtStatus)) out.push_back(FormatFrameText(rx.frame));
    }
    return out;
  };
  const std::string log = FDir / "long.log";
  WriteFile(log, "(1000.0) can0 101#01\n(1001.0) can0 102#02\n(1001.5) can1 103#03\n(1002.0) can0 104#04\n"
                 "(1602.0) can2 105#05\n");
  const std::string drox_dir = FDroxd.Dir();
  auto Play = [&](std::vector<std::string> options) {
    std::vector<std::string> args = {"--runtime-dir", drox_dir, "play", log};
    args.insert(args.end(), options.begin(), options.end());
    TChild play(kDroxTool, args);
    const int code = play.Wait(30000);
    return std::make_pair(code, play.Err());
  };
  {
    const auto [code, err] = Play({"--net", "Bench", "--speed", "1000"});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(Received(5), (std::vector<std::string>{"101#01", "102#02", "103#03", "104#04", "105#05"}));
  }
  {
    const auto [code, err] = Play({"--net", "Bench", "--gap", "5", "--loop", "2"});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(Received(10).size(), 10u);
    EXPECT_NE(err.find("10 frame(s) sent to Bench"), std::string::npos) << err;
  }
  {
    const auto [code, err] = Play({"--net", "Bench", "--from", "1", "--to", "2", "--speed", "100"});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(Received(3), (std::vector<std::string>{"102#02", "103#03", "104#04"}));
  }
  {
    const auto [code, err] = Play({"--map", "can0=Bench", "--map", "can1=Other_net", "--to", "2"});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(Received(3), (std::vector<std::string>{"101#01", "102#02", "104#04"}));
    EXPECT_EQ(ReceivedOther(1), std::vector<std::string>{"103#03"});
    EXPECT_NE(err.find("4 frame(s) sent to Bench, Other net"), std::string::npos) << err;
  }
  {
    const auto [code, err] = Play({"--map", "can0=Bench", "--speed", "1000"});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(Received(3).size(), 3u);
    EXPECT_NE(err.find("2 frame(s) of channels not mapped skipped"), std::string::npos) << err;
  }
  // Without --net: a channel that names a net goes to it, others to the first net.
  const std::string named = FDir / "named.log";
  WriteFile(named, "(1.0) Othernet 201#01\n(1.0) can0 202#02\n");
  {
    std::vector<std::string> args = {"--runtime-dir", drox_dir, "play", named};
    TChild play(kDroxTool, args);
    EXPECT_EQ(play.Wait(30000), 0) << play.Err();
    EXPECT_EQ(ReceivedOther(1), std::vector<std::string>{"201#01"});
    EXPECT_EQ(Received(1), std::vector<std::string>{"202#02"});
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--speed", "0"}, {"--gap", "x"}, {"--from", "-1"}, {"--map", "can0"},
        {"--from", "2", "--to", "1"}, {"--loop", "0"}, {"--map", "can0=Nowhere"}}) {
    const auto [code, err] = Play(bad);
    EXPECT_EQ(code, 2) << bad[0] << ": " << err;
  }
}

// drox dump prints frames as candump does by default, with candump's -t kinds of time stamp and -x;
// the time without a frame after which it ends is --timeout MS.
TEST_F(DroxPlay, DumpPrintsAsCandumpDoes) {
  auto Dump = [&](std::vector<std::string> options, const std::vector<const char*>& frames) {
    return DumpLines("Bench", std::move(options), frames);
  };
  // (CAN FD frames: CandumpColumns in LogFilesTest; the net here is classic.)
  const auto plain = Dump({}, {"123#DEADBEEF00112233", "12345678#1122", "123#R4", "7FF#"});
  EXPECT_EQ(plain, (std::vector<std::string>{"  Bench  123   [8]  DE AD BE EF 00 11 22 33",
                                             "  Bench  12345678   [2]  11 22", "  Bench  123   [4]  remote request",
                                             "  Bench  7FF   [0] "}));
  const auto extra = Dump({"-x"}, {"123#11"});
  EXPECT_EQ(extra, (std::vector<std::string>{"  Bench  RX - -  123   [1]  11"}));
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const auto absolute = Dump({"-t", "a"}, {"123#11"});
  ASSERT_EQ(absolute.size(), 1u);
  EXPECT_EQ(absolute[0].substr(19), ")  Bench  123   [1]  11") << absolute[0];
  EXPECT_NEAR(std::stoll(absolute[0].substr(2, 10)), now, 60) << absolute[0];
  const auto date = Dump({"-tA"}, {"123#11"});
  ASSERT_EQ(date.size(), 1u);
  EXPECT_EQ(date[0].size(), std::string(" (2026-01-01 00:00:00.000000)  Bench  123   [1]  11").size()) << date[0];
  for (const char* kind : {"z", "d"}) {
    const auto relative = Dump({"-t", kind}, {"123#11", "123#22"});
    ASSERT_EQ(relative.size(), 2u) << kind;
    EXPECT_EQ(relative[0].substr(0, 6), " (000.") << relative[0];
    EXPECT_EQ(relative[1].substr(12), ")  Bench  123   [1]  22") << relative[1];
  }
  // -t with a number is candump's -t no more: refused, naming --timeout.
  const TRun old = kelo::cli::testing::RunProgram(kDroxTool, {"--runtime-dir", FDroxd.Dir(), "dump", "-t", "500"});
  EXPECT_EQ(old.code, 2);
  EXPECT_NE(old.err.find("is --timeout MS"), std::string::npos) << old.err;
  const auto start = Clock::now();
  const TRun timeout = kelo::cli::testing::RunProgram(kDroxTool, {"--runtime-dir", FDroxd.Dir(), "dump", "--timeout", "300"});
  EXPECT_EQ(timeout.code, 0) << timeout.err;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// drox dump NET,ID:MASK,ID~MASK takes candump's filters: a frame passes when one filter takes it
// (with j: when all do); an identifier of 8 digits is extended.
TEST_F(DroxPlay, DumpTakesCandumpFilters) {
  const std::vector<const char*> frames = {"0FF#01", "150#02", "250#03", "01000150#04", "1FF#R", "7FF#06"};
  struct TCase {
    const char* filters;
    std::vector<std::string> ids;  // of the frames that pass, in order
  };
  // Each passes the probe 001#.
  const TCase cases[] = {
      {",001:7FF,100:700", {"150", "01000150", "1FF"}},  // the mask has no extended bit: both kinds
      {",001:7FF,100:80000700", {"150", "1FF"}},
      {",100~700", {"0FF", "250", "7FF"}},
      {",001:7FF,00000150:1FFFFFFF", {"150"}},  // the extended bit is not in the mask: 150 of both kinds
      {",001:7FF,000:40000000", {"0FF", "150", "250", "01000150", "7FF"}},  // no remote frames
      {",0:700,0~7FF,j", {"0FF"}},  // both: 001 to 0FF
  };
  for (const TCase& c : cases) {
    const auto lines = DumpLines("Bench" + std::string(c.filters), {}, frames, true);
    std::vector<std::string> ids;
    for (const std::string& l : lines) ids.push_back(l.substr(9, l.find(' ', 9) - 9));
    EXPECT_EQ(ids, c.ids) << c.filters;
  }
  const TRun bad = kelo::cli::testing::RunProgram(kDroxTool, {"--runtime-dir", FDroxd.Dir(), "dump", "Bench,12G:7FF"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("bad filter \"12G:7FF\""), std::string::npos) << bad.err;
}

// drox dump --id takes kalvo's identifier ranges (ID, ID-ID, decimal or 0x hex, repeatable or
// separated by commas) through the same reader as kalvo, alone or with candump's filters.
TEST_F(DroxPlay, DumpTakesKalvosIdRanges) {
  const std::vector<const char*> frames = {"0FF#01", "150#02", "250#03", "01000150#04", "1FF#R", "7FF#06"};
  struct TCase {
    const char* filters;
    std::vector<std::string> options;
    std::vector<std::string> ids;  // of the frames that pass, in order
  };
  // Each passes the probe 001#.
  const TCase cases[] = {
      {"", {"--id", "1", "--id", "0x100-0x1FF"}, {"150", "1FF"}},
      {"", {"--id", "1,255,2047"}, {"0FF", "7FF"}},
      {"", {"--id", "0x1-0x2FF,0x1000150"}, {"0FF", "150", "250", "01000150", "1FF"}},
      {",001:7FF,000:40000000", {"--id", "1,0x100-0x1FF"}, {"150"}},  // both: no remote frames
  };
  for (const TCase& c : cases) {
    const auto lines = DumpLines("Bench" + std::string(c.filters), c.options, frames, true);
    std::vector<std::string> ids;
    for (const std::string& l : lines) ids.push_back(l.substr(9, l.find(' ', 9) - 9));
    EXPECT_EQ(ids, c.ids) << c.filters << " " << c.options.back();
  }
  for (const char* bad : {"0x200-0x100", "12G", "0x20000000", ""}) {
    const TRun r = kelo::cli::testing::RunProgram(kDroxTool, {"--runtime-dir", FDroxd.Dir(), "dump", "Bench", "--id", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find("--id takes an identifier or a range ID-ID"), std::string::npos) << r.err;
  }
}

// A net's name holds spaces ("Sim1 500k"); socketcand calls the same bus "Sim1_500k". Every tool takes
// both spellings and the log channel's (an exact name first; an ambiguous one is refused, naming the
// nets), and a log
// names the net's channel in letters and digits only, which candump, python-can and cantools take
// and which drox play and kalvo --channel take back to the net.
TEST(NetNames, BothSpellingsAndLogChannels) {
  TPrivateDroxd droxd;
  ASSERT_TRUE(droxd.Ok());
  for (const char* name : {"Sim1 500k", "P Q_R", "P_Q R"}) {
    TNetSpec net;
    net.name = name;
    net.hardware = 1;
    THandle n = 0;
    ASSERT_EQ(droxd.S().RegisterNet(net, &n), drOk) << name;
  }
  const THandle watch = Join(droxd.S(), "watch", "Sim1 500k");
  const std::vector<std::string> drox = {"--runtime-dir", droxd.Dir()};
  auto Drox = [&](std::vector<std::string> args) {
    args.insert(args.begin(), drox.begin(), drox.end());
    return kelo::cli::testing::RunProgram(kDroxTool, args);
  };
  for (const char* spelling : {"Sim1 500k", "Sim1_500k"}) {
    const TRun send = Drox({"send", spelling, "123#11"});
    EXPECT_EQ(send.code, 0) << spelling << ": " << send.err;
  }
  const TRun ambiguous = Drox({"send", "P_Q_R", "123#11"});
  EXPECT_EQ(ambiguous.code, 2);
  EXPECT_NE(ambiguous.err.find("\"P_Q_R\" names more than one net: \"P Q_R\" and \"P_Q R\""), std::string::npos)
      << ambiguous.err;
  EXPECT_EQ(Drox({"send", "P Q_R", "123#11"}).code, 0) << "an exact name is preferred";

  // drox dump of the net: the log's channel is letters and digits only.
  kelo::testing::TTempDir dir;
  const std::string log = dir / "dump.log";
  TChild dump(kDroxTool, {"--runtime-dir", droxd.Dir(), "dump", "Sim1_500k", "-n", "2", "--output", log});
  THandle sender = 0, nh = 0;
  ASSERT_EQ(droxd.S().RegisterClient("sender", &sender), drOk);
  ASSERT_EQ(droxd.S().Connect(sender, "Sim1 500k", &nh), drOk);
  TFrame f;
  std::string error;
  ASSERT_TRUE(ParseFrameText("124#22", &f, &error));
  int code = -2;
  for (const auto end = Clock::now() + std::chrono::seconds(20); !dump.Ended(&code) && Clock::now() < end;) {
    droxd.S().Write(sender, nh, f, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(code, 0) << dump.Err();
  const std::string text = ReadFile(log);
  ASSERT_NE(text.find(") Sim1500k 124#22\n"), std::string::npos) << text;
  for (size_t at = 0; (at = text.find(')', at)) != std::string::npos; ++at) {
    const size_t from = at + 2, to = text.find(' ', from);
    for (size_t i = from; i < to; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(text[i]))) << text;
  }
  const TRun py = kelo::cli::testing::RunProgram(
      "/usr/bin/python3", {"-c", "import can\nfor m in can.CanutilsLogReader('" + log + "'): print(m.channel)"});
  EXPECT_EQ(py.out, "Sim1500k\nSim1500k\n") << py.err;

  // drox play sends a channel's frames to the net it names; kalvo --channel takes both names.
  std::vector<TRxFrame> frames;
  droxd.S().ReadMany(watch, &frames, kMaxReadBatch, 0);  // what came so far
  const TRun play = Drox({"play", log});
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_NE(play.err.find("2 frame(s) sent to Sim1 500k"), std::string::npos) << play.err;
  for (const char* channel : {"Sim1500k", "Sim1 500k", "Sim1_500k"}) {
    const TRun k = Kalvo({"monitor", "--input", log, "--channel", channel, "--json"});
    EXPECT_EQ(k.code, 0) << k.err;
    EXPECT_EQ(std::count(k.out.begin(), k.out.end(), '\n'), 2) << channel << ": " << k.out;
  }
  const TRun other = Kalvo({"monitor", "--input", log, "--channel", "can0", "--json"});
  EXPECT_EQ(std::count(other.out.begin(), other.out.end(), '\n'), 0) << other.out;
  // kalvo --net takes socketcand's spelling and the log channel's too.
  ::setenv("DROX_RUNTIME_DIR", droxd.Dir().c_str(), 1);
  kelo::testing::TTempDir registry;
  ::setenv("KELO_REGISTRY_DIR", registry.Path().c_str(), 1);
  const TRun net = Kalvo({"monitor", "--net", "Sim1_500k", "--duration", "0.2", "--json"});
  const TRun squeezed = Kalvo({"monitor", "--net", "Sim1500k", "--duration", "0.2", "--json"});
  const TRun amb = Kalvo({"monitor", "--net", "P_Q_R", "--duration", "0.2", "--json"});
  ::unsetenv("DROX_RUNTIME_DIR");
  ::unsetenv("KELO_REGISTRY_DIR");
  EXPECT_EQ(net.code, 0) << net.out << net.err;
  EXPECT_EQ(squeezed.code, 0) << squeezed.out << squeezed.err;
  EXPECT_EQ(amb.code, 2) << amb.out << amb.err;
  EXPECT_NE(amb.err.find("names more than one net"), std::string::npos) << amb.err;
}

class KalvoLogInput : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("KELO_REGISTRY_DIR"); }
  kelo::testing::TTempDir FRegistry;
  kelo::testing::TTempDir FDir;
};

// The objects of every array named `key` (check's document has two "messages": the figures of
// each message, then the report's messages).
std::vector<const rapidjson::Value*> Entries(const rapidjson::Document& d, const char* key) {
  std::vector<const rapidjson::Value*> out;
  if (!d.IsObject()) return out;
  for (auto m = d.MemberBegin(); m != d.MemberEnd(); ++m)
    if (std::string(m->name.GetString()) == key && m->value.IsArray())
      for (const auto& e : m->value.GetArray()) out.push_back(&e);
  return out;
}

// The texts of the report's messages, one a line.
std::string Messages(const rapidjson::Document& d) {
  std::string out;
  for (const auto* m : Entries(d, "messages"))
    if (m->IsObject() && m->HasMember("text") && (*m)["text"].IsString())
      out += std::string((*m)["text"].GetString()) + "\n";
  return out;
}

// Files of other forms are refused (exit 3), naming the forms that are read; a file with text but
// no frame reads with a warning.
TEST_F(KalvoLogInput, FilesOfOtherFormsAreRefused) {
  std::mt19937 random(3);
  std::string noise(100000, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  noise[0] = 'Z';
  struct TCase {
    const char* name;
    std::string bytes;
    const char* what;
  };
  const TCase cases[] = {
      {"trace.mf4", "MDF     4.10    " + std::string(1000, '\0'), "an MF4 file"},
      {"trace.db", std::string("SQLite format 3\0", 16) + std::string(1000, '\x01'), "an SQLite database"},
      {"trace.log.gz", "\x1F\x8B\x08" + std::string(1000, '\0'), "gzip-compressed data"},
      {"noise.log", noise, "binary data"},
      {"zeros.log", std::string(5000, '\0'), "binary data"},
      {"words.log", "hello\x1B[2J\n", "text of neither form, starting \"hello\\x1B[2J\""},
  };
  for (const TCase& c : cases) {
    const std::string path = FDir / c.name;
    WriteFile(path, c.bytes);
    for (const char* command : {"monitor", "check"}) {
      const TRun r = Kalvo({command, "--input", path});
      EXPECT_EQ(r.code, 3) << c.name << ": " << r.out << r.err;
      EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("the forms read are candump, ASC, BLF and TRC"), std::string::npos) << r.err;
    }
    const TRun j = Kalvo({"check", "--input", path, "--json"});
    const auto doc = JsonOf(j);
    EXPECT_EQ(j.code, 3);
    EXPECT_EQ(kelo::cli::testing::Str(doc, "reason"), "file_unreadable") << j.out;
  }
  // A BLF file whose structure breaks: the frames before the break, and the fault by name (exit 3).
  const std::string blf = FDir / "broken.blf";
  WriteFile(blf, "LOGG" + std::string("\x90\0\0\0", 4) + std::string(136, '\0') + "LOBJ" +
                     std::string("\x10\0\x01\0\0\0\0\xF0\x0A\0\0\0", 12) + std::string(100, '\0'));
  for (const char* command : {"monitor", "check"}) {
    const TRun r = Kalvo({command, "--input", blf});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("BLF: a container of"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(at most 16777216 are read)"), std::string::npos) << r.err;
  }
  // An object of a BLF file that holds no valid frame: named by its number, as a line of text is.
  const std::string object = FDir / "object.blf";
  const auto le = [](uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  const std::string bad_object = "LOBJ" + le(32, 2) + le(1, 2) + le(34, 4) + le(1, 4) + le(2, 4) + std::string(12, '\0') +
                                 std::string("\x01\x00", 2) + std::string(2, '\0');
  WriteFile(object, "LOGG" + le(144, 4) + std::string(136, '\0') + "LOBJ" + le(16, 2) + le(1, 2) +
                        le(32 + 36, 4) + le(10, 4) + le(0, 8) + le(36, 4) + le(0, 4) + bad_object);
  const TRun o = Kalvo({"monitor", "--input", object, "--json"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("1 object(s) did not read and were skipped; object 1: an object of type 1: 2 bytes, fewer "
                       "than its fields"),
            std::string::npos)
      << o.err;
  // Text of a form read here but without a frame: read, with a warning.
  const std::string header = FDir / "header.asc";
  WriteFile(header, "date Sun Dec 13 11:00:00.000 am 2026\nbase hex  timestamps absolute\nEnd TriggerBlock\n");
  const TRun r = Kalvo({"monitor", "--input", header, "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("holds text but no frame"), std::string::npos) << r.err;
}

// --id keeps the frames of some identifiers (decimal, or hex with 0x; ranges; error frames have none)
// and --channel one channel of a log that holds several.
TEST_F(KalvoLogInput, IdAndChannelPickFramesOfALog) {
  const std::string log = FDir / "two.log";
  WriteFile(log, "(1.0) can0 300#11\n(1.1) can1 300#22\n(1.2) can0 400#33\n(1.3) can0 18FEF100#44\n"
                 "(1.4) can0 20000080#0000000000000000\n(1.5) can1 7FF#55\n");
  struct TCase {
    std::vector<std::string> options;
    const char* frames;  // the "data" of the lines, in order; "E" an error frame
  };
  const TCase cases[] = {
      {{}, "11 22 33 44 E 55"},
      {{"--id", "0x300"}, "11 22"},
      {{"--id", "768-0x400"}, "11 22 33"},
      {{"--id", "0x300,0x18FEF100"}, "11 22 44"},
      {{"--id", "0x7ff", "--channel", "can1"}, "55"},
      {{"--channel", "can0"}, "11 33 44 E"},
      {{"--channel", "can9"}, ""},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"monitor", "--input", log, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TRun r = Kalvo(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string got;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      const size_t d = line.find("\"data\":\"");
      got += (got.empty() ? "" : " ") + (d == std::string::npos ? std::string("E") : line.substr(d + 8, 2));
    }
    EXPECT_EQ(got, c.frames) << (c.options.empty() ? "" : c.options[0] + " " + c.options[1]);
  }
  for (const auto& [option, value] : std::vector<std::pair<const char*, const char*>>{
           {"--id", "0x800-0x100"}, {"--id", "12a"}, {"--id", "0x20000000"}, {"--id", "-5"}}) {
    const TRun r = Kalvo({"check", "--input", log, option, value});
    EXPECT_EQ(r.code, 2) << value << r.err;
    EXPECT_NE(r.err.find("--id: '" + std::string(value) + "' is not an identifier or a range"), std::string::npos)
        << r.err;
  }
  const TRun bus = Kalvo({"monitor", "--channel", "can0", "--json"});
  EXPECT_EQ(bus.code, 2) << bus.err;
  EXPECT_NE(bus.err.find("--channel picks a channel of a log"), std::string::npos) << bus.err;
}

// A line that does not read is named by a short escaped excerpt on stderr and in the document,
// however long it is and whatever it holds.
TEST_F(KalvoLogInput, ABadLineIsQuotedAsAShortEscapedExcerpt) {
  const std::string log = FDir / "hostile.log";
  std::string text = "(1.000000) can0 100#7401400140014001\n(1.1) can0 100#\x1B]0;owned\x07\x1B[2J";
  text.append(1000, 'F');
  text += "\n(1.2) can0 100#" + std::string(4 << 20, 'E') + "\n(1.3) can0 100#7401400140014001\n";
  WriteFile(log, text);
  const TRun r = Kalvo({"check", "--input", log, "--json"});
  const auto doc = JsonOf(r);
  const std::string messages = Messages(doc);
  EXPECT_NE(messages.find("2 line(s) did not read"), std::string::npos) << messages;
  EXPECT_NE(messages.find("line 2: bad data \"\\x1B]0;owned\\x07\\x1B[2JFFFF"), std::string::npos) << messages;
  EXPECT_NE(messages.find("line 3: a line of more than 65536 bytes: \"(1.2) can0 100#EEEE"), std::string::npos)
      << messages;
  EXPECT_LT(r.err.size(), 2000u);
  EXPECT_LT(r.out.size(), 20000u);
  for (const std::string* s : {&r.err, &r.out})
    EXPECT_EQ(s->find('\x1B'), std::string::npos) << "an escape sequence of the log reached the output";
}

// A log cut short while it is replayed (--realtime) ends there: no SIGBUS, the frames read count.
TEST_F(KalvoLogInput, ALogCutShortWhileItIsReplayedEndsThere) {
  const std::string log = FDir / "cut.log";
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "(%d.%06d) can0 100#7401400140014001\n", 1 + i / 20000, (i % 20000) * 50);
    text += line;
  }
  WriteFile(log, text);  // 2 s of frames, 1.5 MB
  kelo::cli::testing::TBackground monitor({"monitor", "--input", log, "--realtime", "--json"});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(::truncate(log.c_str(), 0), 0);
  const TRun r = monitor.Wait();
  EXPECT_EQ(r.code, 0) << r.err;
  size_t lines = 0;
  for (const char c : r.out) lines += c == '\n';
  EXPECT_GT(lines, 0u);
  EXPECT_LT(lines, 40000u);
}

// Frames whose time goes back are counted and reported; no period comes out negative.
TEST_F(KalvoLogInput, TimeStepsBackAreNotedAndNoPeriodIsNegative) {
  const std::string log = FDir / "back.log";
  WriteFile(log, "(1.000000) can0 100#7401400140014001\n(1.100000) can0 100#7401400140014001\n"
                 "(0.500000) can0 100#7401400140014001\n(0.600000) can0 100#7401400140014001\n");
  const TRun r = Kalvo({"check", "--input", log, "--json"});
  const auto doc = JsonOf(r);
  EXPECT_NE(Messages(doc).find("1 frame(s) carry a time earlier than the frame before them"), std::string::npos)
      << r.out;
  ASSERT_TRUE(doc.HasMember("frames")) << r.out;
  EXPECT_EQ(doc["frames"].GetInt(), 4);
  bool seen = false;
  for (const auto* m : Entries(doc, "can_messages")) {
    if (!m->IsObject() || !m->HasMember("id") || (*m)["id"].GetInt() != 0x100) continue;
    seen = true;
    ASSERT_TRUE((*m)["period_ms"].IsNumber()) << r.out;
    EXPECT_GE((*m)["period_ms"].GetDouble(), 0.0) << r.out;
  }
  EXPECT_TRUE(seen) << r.out;
  const TRun plain = Kalvo({"monitor", "--input", log, "--json"});
  EXPECT_EQ(plain.code, 0);
  EXPECT_NE(plain.err.find("1 frame(s) carry a time earlier"), std::string::npos) << plain.err;
}

}  // namespace
