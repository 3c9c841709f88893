// File helpers shared by every writer of the suite: whole-file reads, atomic replacement and the
// numbered backup copies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {

bool FileExists(const std::string& path);

// Reads a whole file. Returns nullopt (and the reason in *error when given) on failure.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error = nullptr);

// Writes a file so that `path` is always either the old complete file or the new complete file:
// the data go to a temporary file in the same folder, are flushed to disk and renamed over the
// target. On failure the temporary file is removed, the target is untouched and *error says why.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// What stands at an output path, and so how a writer may write there: nothing or a regular file
// (written beside it and renamed into place; a symbolic link is followed, so the link stays and its
// target is replaced), a FIFO or a character device (written into directly: a pipe's reader or a
// device such as /dev/null keeps its node), anything else (a folder, a socket, a block device) is
// refused.
enum class TOutputKind { okReplace, okStream, okRefused };

// Checks an output path before any work starts: a refused kind gives false and says why in *error
// ("'out': is a directory"). Writers call it first so that a long run never ends in a refusal.
bool CheckOutputPath(const std::string& path, std::string* error = nullptr);
TOutputKind OutputKindOf(const std::string& path, std::string* error = nullptr);

// The same, for writers that produce their output piece by piece. A FIFO or character device at
// the path is opened and written into directly (Commit then only closes it); a folder or other
// special file is refused by Open.
class TAtomicFile {
 public:
  TAtomicFile() = default;
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;
  ~TAtomicFile();  // removes the temporary file unless Commit succeeded

  bool Open(const std::string& path, std::string* error = nullptr);
  bool Write(std::string_view data, std::string* error = nullptr);
  bool Commit(std::string* error = nullptr);  // flush, close, rename over the target
  void Abort();

 private:
  std::string FsTarget;
  std::string FsTemp;
  int FnFd = -1;
  bool FfStream = false;  // writing into a FIFO or device: no temporary file, no rename
};

// The numbered backup copy: candidates are "<path>.~N~" for N = 1 to 20; the first that does not
// exist is taken, and when all twenty exist the one with the oldest modification time is
// overwritten. The file is copied (not moved). Returns the backup's path, or nullopt with *error.
inline constexpr int kMaxBackupCopies = 20;
std::string BackupName(const std::string& path, int n);
std::optional<std::string> MakeBackupCopy(const std::string& path, std::string* error = nullptr);

// Fault injection for tests of "nothing lost when a write fails": after `bytes` more bytes, every
// write through WriteFileAtomic / TAtomicFile fails as a full disk would. Negative: off.
void FailWritesAfterForTests(long long bytes);

}  // namespace kelo::platform
