// The runtime folder of droxd and the trust between droxd and its clients: droxd serves only from a
// folder of the user's own that nobody else may write to, never through a symbolic link; clients
// trust only a daemon that runs as their user or as root; a daemon that ends cleanly leaves no
// process ID behind; every drox command answers --help.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Drox.Client.h"
#include "Drox.Wire.h"
#include "TempDir.h"

extern char** environ;

using namespace kelo::drox;
using kelo::testing::TTempDir;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

std::string Droxd() { return std::string(KELO_BIN_DIR) + "/droxd"; }
std::string DroxTool() { return std::string(KELO_BIN_DIR) + "/drox"; }

struct TRun {
  int code = -1;
  std::string out;  // stdout and stderr
};

TRun Shell(const std::string& command) {
  TRun r;
  FILE* p = ::popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// droxd for `dir`: its exit code and what it said. A refusal ends it at once; one that serves is
// ended after a second (and says STILL RUNNING).
TRun DroxdOn(const std::string& dir) {
  return Shell(Droxd() + " --no-socketcan --runtime-dir '" + dir + "' --parent-pid " + std::to_string(::getpid()) +
             " & pid=$!; sleep 1; if kill -0 $pid 2>/dev/null; then kill $pid; echo STILL RUNNING; fi; wait $pid");
}

TEST(RuntimeFolder, DroxdRefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user (uid 65534)";
  TTempDir tmp;
  const std::string dir = tmp / "run";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  const TRun r = DroxdOn(dir);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("belongs to uid 65534"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("refusing"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir + "/droxd.lock"));
  EXPECT_FALSE(fs::exists(dir + "/droxd.sock"));
  // The client neither starts a daemon there nor creates anything in it.
  const TRun status = Shell(DroxTool() + " --runtime-dir '" + dir + "' status");
  EXPECT_EQ(status.code, 1) << status.out;
  EXPECT_NE(status.out.find("belongs to uid 65534"), std::string::npos) << status.out;
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(RuntimeFolder, DroxdRefusesAFolderOthersMayWriteTo) {
  TTempDir tmp;
  for (const mode_t mode : {0770, 0707, 0777, 01777}) {
    const std::string dir = tmp / ("run" + std::to_string(mode));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    const TRun r = DroxdOn(dir);
    EXPECT_EQ(r.code, 1) << std::oct << mode << ": " << r.out;
    EXPECT_NE(r.out.find("may be written by"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(dir)) << std::oct << mode;
    ::testing::internal::CaptureStderr();
    const TDroxOpened opened = TDroxSession::Connect(dir, true);
    EXPECT_EQ(opened.session, nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("may be written by"), std::string::npos);
    EXPECT_NE(opened.error.text.find("may be written by"), std::string::npos) << opened.error.text;
    EXPECT_EQ(opened.error.kind, TDroxErrorKind::dekRefusedDaemon);
    EXPECT_TRUE(opened.told);
  }
}

TEST(RuntimeFolder, DroxdFollowsNoSymbolicLink) {
  TTempDir tmp;
  // The folder itself is a link (to a private folder of the user's: still refused).
  const std::string real = tmp / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  const std::string link = tmp / "link";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  TRun r = DroxdOn(link);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("is a symbolic link"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(real));
  r = DroxdOn(link + "/");  // a trailing slash would resolve the link
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("is a symbolic link"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(real));

  // droxd.lock is a link to a file that must not be emptied nor get a process ID.
  const std::string victim = tmp / "victim";
  std::ofstream(victim) << "precious\n";
  ASSERT_EQ(::symlink(victim.c_str(), (real + "/droxd.lock").c_str()), 0);
  r = DroxdOn(real);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("droxd.lock is a symbolic link"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_FALSE(fs::exists(real + "/droxd.sock"));

  // The same for the start lock of a client that would start droxd.
  ASSERT_EQ(::unlink((real + "/droxd.lock").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (real + "/droxd.start.lock").c_str()), 0);
  r = Shell(DroxTool() + " --runtime-dir '" + real + "' status");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("droxd.start.lock is a symbolic link"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(victim), "precious\n");
}

// The client starts droxd itself when none answers: it makes the folder private (0700) first.
TEST(RuntimeFolder, ClientStartsDroxdInAPrivateFolderItMakes) {
  TTempDir tmp;
  const std::string dir = tmp / "parent/drox";
  const TRun r = Shell(DroxTool() + " --runtime-dir '" + dir + "' status");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("droxd at " + dir), std::string::npos) << r.out;
  EXPECT_EQ(Mode(dir), 0700u);
  const std::string pid_text = ReadFile(dir + "/droxd.lock");
  const pid_t pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
  ASSERT_GT(pid, 1) << pid_text;
  // SIGTERM ends it cleanly: no stale process ID stays behind, nor its socket.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; }));
  EXPECT_FALSE(fs::exists(dir + "/droxd.lock"));
  EXPECT_FALSE(fs::exists(dir + "/droxd.sock"));
}

TEST(RuntimeFolder, DroxdEndingCleanlyLeavesNoProcessId) {
  TTempDir tmp;
  TDaemonProcess d;
  std::string error;
  ASSERT_TRUE(d.Start(Droxd(), tmp.Path(), {"--no-socketcan"}, &error)) << error;
  EXPECT_EQ(ReadFile(tmp / "droxd.lock"), std::to_string(d.Pid()) + "\n");
  EXPECT_EQ(Mode(tmp / "droxd.sock"), 0600u);
  const int status = d.Stop();  // SIGTERM
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(tmp / "droxd.lock"));
  EXPECT_FALSE(fs::exists(tmp / "droxd.sock"));
  // And the next one starts as usual.
  ASSERT_TRUE(d.Start(Droxd(), tmp.Path(), {"--no-socketcan"}, &error)) << error;
  EXPECT_NE(TDroxSession::Open(tmp.Path(), false), nullptr);
}

// A daemon of another user on the socket (it could show false hardware and false answers) is
// refused by every client, with the uid it runs as.
TEST(RuntimeFolder, ClientsRefuseADaemonOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a daemon as another user (uid 65534)";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  TTempDir tmp;
  // The fake daemon's program where uid 65534 may run it, its folder its own.
  ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
  const std::string fake = tmp / "drox_fake_daemon";
  fs::copy_file(KELO_FAKE_DROXD, fake);
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  const std::string dir = tmp / "run";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", fake, dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  struct TReap {
    pid_t pid;
    ~TReap() {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } reap{pid};

  // It answers as droxd would: without the check a client would take it for droxd.
  const std::string path = dir + "/droxd.sock";
  int raw = -1;
  ASSERT_TRUE(WaitFor([&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    raw = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    ::close(raw);
    return false;
  })) << "the fake daemon did not come up";
  TWireWriter hello;
  hello.U32(kVersionRequest);
  hello.U32(kVersion);
  const std::string request = MakeRequestHeader(opHello, 7) + hello.Data();
  ASSERT_EQ(::send(raw, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  uint32_t reply[4] = {};
  ASSERT_EQ(::recv(raw, reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
  EXPECT_EQ(reply[0], 7u);
  EXPECT_EQ(reply[3], kVersion);
  ::close(raw);

  // The client library refuses it, with or without starting a daemon of its own.
  for (const bool autostart : {false, true}) {
    ::testing::internal::CaptureStderr();
    const TDroxOpened opened = TDroxSession::Connect(dir, autostart);
    EXPECT_EQ(opened.session, nullptr);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened.error.result, uint32_t{drNoDriver});
    EXPECT_EQ(opened.error.kind, TDroxErrorKind::dekRefusedDaemon);
    EXPECT_NE(opened.error.text.find("runs as uid 65534"), std::string::npos) << opened.error.text;
    uint32_t result = 0;  // the wire's code for callers that take it alone
    EXPECT_EQ(TDroxSession::Open(dir, autostart, &result), nullptr);
    EXPECT_EQ(result, uint32_t{drNoDriver});
  }
  // So does the drox tool: a clear error that names the uid.
  const TRun r = Shell(DroxTool() + " --runtime-dir '" + dir + "' status");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("refusing the daemon on " + path + ": it runs as uid 65534"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("droxd at"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir + "/droxd.lock"));
}

TEST(DroxTool, EveryCommandAnswersHelpWithItsUsage) {
  TTempDir tmp;
  const std::string dir = tmp / "none";  // no daemon is reached nor started for --help
  for (const char* cmd : {"status", "dump", "send", "faults", "net", "net add", "net remove", "reset"}) {
    for (const char* help : {"--help", "-h"}) {
      const TRun r = Shell(DroxTool() + " --runtime-dir " + dir + " " + cmd + " " + help);
      EXPECT_EQ(r.code, 0) << cmd << " " << help << ": " << r.out;
      const std::string first = std::string(cmd).substr(0, std::string(cmd).find(' '));
      EXPECT_NE(r.out.find("usage: drox [--runtime-dir DIR] " + first), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\n  " + first), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("bad argument"), std::string::npos) << r.out;
    }
  }
  const TRun dump = Shell(DroxTool() + " --runtime-dir " + dir + " dump --help");
  EXPECT_NE(dump.out.find("-n COUNT"), std::string::npos) << dump.out;
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
