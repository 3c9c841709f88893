// Programs of the program folder (and shells that run them) as child processes of the tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "TempDir.h"

namespace kelo::drox::testing {

// A program of the program folder in the background, its output in files; waited for with a
// deadline, after which it is killed (and the test fails). It runs in a process group of its own,
// which is killed with it: a shell's pipeline goes as a whole.
class TChild {
 public:
  TChild(const std::string& program, const std::vector<std::string>& args) {
    FPid = ::fork();
    if (FPid == 0) {
      ::setpgid(0, 0);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open((FDir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((FDir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    if (FPid > 0) ::setpgid(FPid, FPid);  // also here: the group exists whichever runs first
  }
  ~TChild() {
    if (FPid > 0) {
      ::kill(-FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  void Signal(int signal) { ::kill(FPid, signal); }
  std::string Err() const { return kelo::cli::testing::ReadFile(FDir / "err"); }
  std::string Out() const { return kelo::cli::testing::ReadFile(FDir / "out"); }
  // Until `text` shows on stderr (true) or the deadline passes.
  bool WaitForErr(const std::string& text, int ms = 10000) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); std::chrono::steady_clock::now() < end;) {
      if (Err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Whether it has ended (its exit code then in *code, -1 after a signal), without waiting.
  bool Ended(int* code) {
    int status = 0;
    if (FPid <= 0 || ::waitpid(FPid, &status, WNOHANG) != FPid) return false;
    FPid = -1;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  // The exit code (-1 after a signal, -2 when it was still running at the deadline and was
  // killed); `max_rss_kb` its peak resident memory.
  int Wait(int ms, long* max_rss_kb = nullptr) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
      int status = 0;
      rusage usage{};
      const pid_t r = ::wait4(FPid, &status, WNOHANG, &usage);
      if (r == FPid) {
        FPid = -1;
        if (max_rss_kb) *max_rss_kb = usage.ru_maxrss;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(-FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  kelo::testing::TTempDir FDir;
  pid_t FPid = -1;
};

}  // namespace kelo::drox::testing
