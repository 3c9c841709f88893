// A mutex shared by every process of the user, found by name (the Windows named mutex, for
// example "Global\BusApiMutex"): an exclusive flock on a file in the runtime folder of droxd.
// Like the Windows object it is recursive for the thread that holds it.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace kelo::platform {

class TNamedMutex {
 public:
  explicit TNamedMutex(const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  bool Valid() const { return FnFd >= 0; }
  // Waits at most timeout_ms (negative: forever). False on time-out or when the mutex is invalid.
  bool Lock(int timeout_ms = -1);
  void Unlock();
  const std::string& FilePath() const { return FsPath; }

 private:
  std::string FsPath;
  int FnFd = -1;
  std::mutex FLocal;  // guards the owner fields
  std::thread::id FOwner;
  int FnDepth = 0;
};

// File name used for a mutex name: characters other than letters, digits, '-', '_' and '.' become '_'.
std::string NamedMutexFileName(const std::string& name);

}  // namespace kelo::platform
