#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>

#include "Paths.h"

namespace kelo::platform {

std::string NamedMutexFileName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    out.push_back(ok ? c : '_');
  }
  return out + ".mutex";
}

TNamedMutex::TNamedMutex(const std::string& name) {
  const std::string dir = DroxRuntimeDir();
  const std::string file = NamedMutexFileName(name);
  FsPath = dir + "/" + file;
  // Only in a folder of the user's own, never through a symbolic link: otherwise the mutex is
  // invalid (and says why once).
  std::string error;
  const int dir_fd = OpenPrivateDir(dir, &error);
  if (dir_fd >= 0) {
    FnFd = OpenPrivateFile(dir_fd, dir, file.c_str(), &error);
    ::close(dir_fd);
  }
  if (FnFd < 0) {
    static std::mutex m;
    static std::set<std::string> told;
    std::lock_guard g(m);
    if (told.insert(error).second) std::fprintf(stderr, "named mutex %s: %s\n", name.c_str(), error.c_str());
  }
}

TNamedMutex::~TNamedMutex() {
  if (FnFd >= 0) ::close(FnFd);  // closing releases a lock still held
}

bool TNamedMutex::Lock(int timeout_ms) {
  if (FnFd < 0) return false;
  {
    std::lock_guard g(FLocal);
    if (FnDepth > 0 && FOwner == std::this_thread::get_id()) {
      ++FnDepth;
      return true;
    }
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    // flock locks belong to the open file description, so another thread of this process using the
    // same object must wait here as well: serialise threads with a non-blocking attempt and a
    // short sleep; a blocking flock would hold no advantage and could not time out.
    {
      std::lock_guard g(FLocal);
      if (FnDepth == 0 && ::flock(FnFd, LOCK_EX | LOCK_NB) == 0) {
        FOwner = std::this_thread::get_id();
        FnDepth = 1;
        return true;
      }
    }
    if (timeout_ms >= 0 && clock::now() >= deadline) return false;
    ::usleep(1000);
  }
}

void TNamedMutex::Unlock() {
  std::lock_guard g(FLocal);
  if (FnDepth == 0 || FOwner != std::this_thread::get_id()) return;
  if (--FnDepth == 0) {
    FOwner = {};
    ::flock(FnFd, LOCK_UN);
  }
}

}  // namespace kelo::platform
