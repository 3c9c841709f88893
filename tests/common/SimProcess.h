// kalvo-module-sim as a child process of a test: started with its output in a file, ended with
// SIGTERM (SIGKILL after 5 s) when the test ends, whatever happened.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Files.h"

namespace kelo::testing {

using namespace std::chrono_literals;

inline const std::string kSimProgram = std::string(KELO_BIN_DIR) + "/kalvo-module-sim";

class TSimProcess {
 public:
  ~TSimProcess() { Stop(); }
  void Start(const std::vector<std::string>& args, const std::string& output) {
    FsOutput = output;
    FPid = Spawn(args, output);
  }
  // The exit status (-1 when none ran).
  int Stop() {
    if (FPid <= 0) return -1;
    ::kill(FPid, SIGTERM);
    const int status = Reap(FPid);
    FPid = -1;
    return status;
  }
  pid_t Pid() const { return FPid; }
  // Waits up to `timeout` for the process to end by itself: its exit code, -1 when it still runs
  // (or ended by a signal).
  int WaitExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (FPid > 0 && std::chrono::steady_clock::now() < end) {
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  std::string Output() const { return kelo::platform::ReadWholeFile(FsOutput).value_or(""); }
  // Waits until the output holds `count` lines containing `text`.
  bool WaitFor(const std::string& text, int count, std::chrono::milliseconds timeout = 10s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      const std::string out = Output();
      int found = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
      if (found >= count) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  static pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kSimProgram.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kSimProgram.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }
  static int Reap(pid_t pid) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status;
  }
  // Runs the simulator to its end: exit code and output.
  static std::pair<int, std::string> Run(const std::vector<std::string>& args, const std::string& output) {
    const int status = Reap(Spawn(args, output));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kelo::platform::ReadWholeFile(output).value_or("")};
  }

 private:
  pid_t FPid = -1;
  std::string FsOutput;
};

}  // namespace kelo::testing
