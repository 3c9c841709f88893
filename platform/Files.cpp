/*
 * Reads whole files and replaces files atomically: TAtomicFile writes into a temporary file beside
 * the target, fsyncs it and renames it over the target, while a FIFO or character device is
 * written into directly. Before a new temporary file is created, OutputKindOf decides how the path
 * may be written, and leftovers of dead writers are removed. A process-wide byte budget, set by
 * FailWritesAfterForTests and charged by WriteAll, lets tests make writes fail as on a full disk.
 * MakeBackupCopy chooses a numbered name and copies through the same atomic write.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kelo::platform {
namespace {

// Bytes still allowed before writes fail with ENOSPC; -1 switches the check off.
std::atomic<long long> g_failAfter{-1};

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// Writes all of `data`, honouring the test fault injector. Sets errno on failure.
bool WriteAll(int fd, std::string_view data) {
  // With a budget of 10 and 25 bytes to write, the first pass writes 10 bytes and leaves 0, and
  // the next pass fails with ENOSPC.
  size_t done = 0;
  while (done < data.size()) {
    size_t chunk = data.size() - done;
    long long budget = g_failAfter.load();
    if (budget >= 0) {
      if (budget == 0) {
        errno = ENOSPC;
        return false;
      }
      if (static_cast<long long>(chunk) > budget) chunk = static_cast<size_t>(budget);
      g_failAfter.store(budget - static_cast<long long>(chunk));
    }
    const ssize_t n = ::write(fd, data.data() + done, chunk);
    if (n < 0) {
      // A write interrupted by a signal before writing anything is retried.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void FailWritesAfterForTests(long long bytes) { g_failAfter.store(bytes); }

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads in 64 KB pieces until read returns 0. An interrupted read is retried, and any other error
// discards what was read.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot open", path);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = ErrnoText("cannot read", path);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Removes "<dir>/<prefix><pid>-XXXXXX" files whose writer process no longer runs.
void RemoveOrphanedTemporaries(const std::string& dir, const std::string& prefix) {
  std::error_code ec;
  // This is the error_code form, so an unreadable folder just ends the scan instead of throwing.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    // The part after the prefix must be "<pid>-" plus six characters: for "1234-aB3xYz", dash is 4
    // and 11 - 4 = 7.
    if (dash == std::string::npos || dash == 0 || rest.size() - dash != 7) continue;
    pid_t pid = 0;
    const auto [end_of_pid, bad] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (bad != std::errc() || end_of_pid != rest.data() + dash || pid <= 0) continue;
    // Signal 0 only probes. Only ESRCH proves that no such process exists, while EPERM means one
    // runs under another user.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its writer still runs (or cannot be asked)
    struct stat st {};
    // lstat does not follow links, and only regular files owned by this user are removed.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlink(it->path().c_str());
  }
}

}  // namespace

// stat follows links, so a link to a folder is refused and a dangling link (ENOENT) counts as a
// new file.
TOutputKind OutputKindOf(const std::string& path, std::string* error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return TOutputKind::okReplace;  // nothing there: a new file
    if (error) *error = ErrnoText("cannot write", path);
    return TOutputKind::okRefused;
  }
  if (S_ISREG(st.st_mode)) return TOutputKind::okReplace;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return TOutputKind::okStream;
  const char* what = S_ISDIR(st.st_mode)    ? "is a directory"
                     : S_ISBLK(st.st_mode)  ? "is a block device"
                     : S_ISSOCK(st.st_mode) ? "is a socket"
                                            : "is not a regular file";
  if (error) *error = "cannot write '" + path + "': " + what;
  return TOutputKind::okRefused;
}

bool CheckOutputPath(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "cannot write '': no file name";
    return false;
  }
  return OutputKindOf(path, error) != TOutputKind::okRefused;
}

TAtomicFile::~TAtomicFile() { Abort(); }

void TAtomicFile::Abort() {
  if (FnFd >= 0) ::close(FnFd);
  FnFd = -1;
  if (!FsTemp.empty()) ::unlink(FsTemp.c_str());
  FsTemp.clear();
  FfStream = false;
}

bool TAtomicFile::Open(const std::string& requested, std::string* error) {
  Abort();
  std::string path = requested;
  switch (OutputKindOf(path, error)) {
    case TOutputKind::okRefused:
      return false;
    case TOutputKind::okStream:
      FsTarget = path;
      FnFd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (FnFd < 0) {
        if (error) *error = ErrnoText("cannot open", path);
        return false;
      }
      FfStream = true;
      return true;
    case TOutputKind::okReplace:
      break;
  }
  // A symbolic link to a file: replace the file it points to, and keep the link.
  std::error_code link_ec;
  // When canonical fails, path stays the link itself, and the rename later replaces the link.
  if (std::filesystem::is_symlink(path, link_ec)) {
    const auto resolved = std::filesystem::canonical(path, link_ec);
    if (!link_ec) path = resolved.string();
  }
  FsTarget = path;
  const std::filesystem::path p(path);
  // The temporary file is kept in the target's folder, so the rename stays on one file system and
  // replaces the target in one step.
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  // The temporary file names its writer: ".NAME.tmp-<pid>-XXXXXX". One left by a writer that was
  // killed (its pid is gone) is removed here, the next time the file is written.
  const std::string prefix = "." + p.filename().string() + ".tmp-";
  RemoveOrphanedTemporaries(dir, prefix);
  // For "out.dbc" written by pid 1234, the template is "./.out.dbc.tmp-1234-XXXXXX".
  std::string templ = dir + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  FnFd = ::mkstemp(buf.data());
  if (FnFd < 0) {
    if (error) *error = ErrnoText("cannot create a temporary file in", dir);
    return false;
  }
  ::fcntl(FnFd, F_SETFD, FD_CLOEXEC);
  FsTemp = buf.data();
  // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
  struct stat st{};
  // The mode bits include setuid, setgid and sticky. The temporary file starts private (mkstemp),
  // so the mode is set before any data land.
  if (::stat(path.c_str(), &st) == 0) {
    ::fchmod(FnFd, st.st_mode & 07777);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and then restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(FnFd, 0666 & ~mask);
  }
  return true;
}

bool TAtomicFile::Write(std::string_view data, std::string* error) {
  if (FnFd < 0) {
    if (error) *error = "file not open";
    return false;
  }
  // A failed write drops the temporary file, so a later Write or Commit reports "file not open".
  if (!WriteAll(FnFd, data)) {
    if (error) *error = ErrnoText("cannot write", FsTarget);
    Abort();
    return false;
  }
  return true;
}

bool TAtomicFile::Commit(std::string* error) {
  if (FnFd < 0) {
    if (error) *error = "file not open";
    return false;
  }
  if (FfStream) {
    const int fd = FnFd;
    FnFd = -1;
    FfStream = false;
    if (::close(fd) != 0) {
      if (error) *error = ErrnoText("cannot write", FsTarget);
      return false;
    }
    return true;
  }
  // fsync comes before the rename, so the name never points to content that is not yet on disk.
  if (::fsync(FnFd) != 0 || ::close(FnFd) != 0) {
    FnFd = -1;
    if (error) *error = ErrnoText("cannot write", FsTarget);
    Abort();
    return false;
  }
  FnFd = -1;
  // If the rename fails, Abort removes the temporary file and the target keeps its old content.
  if (::rename(FsTemp.c_str(), FsTarget.c_str()) != 0) {
    if (error) *error = ErrnoText("cannot replace", FsTarget);
    Abort();
    return false;
  }
  // Clearing FsTemp leaves the destructor's Abort nothing to unlink.
  FsTemp.clear();
  return true;
}

// The chain stops at the first failing step, and the destructor then removes the temporary file.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error) {
  TAtomicFile f;
  return f.Open(path, error) && f.Write(data, error) && f.Commit(error);
}

std::string BackupName(const std::string& path, int n) { return path + ".~" + std::to_string(n) + "~"; }

std::optional<std::string> MakeBackupCopy(const std::string& path, std::string* error) {
  std::string chosen;
  std::optional<std::filesystem::file_time_type> oldest;
  // For "a.dbc" with .~1~ and .~2~ present, .~3~ is taken. When all twenty exist, the name with
  // the oldest timestamp wins.
  for (int n = 1; n <= kMaxBackupCopies; ++n) {
    const std::string name = BackupName(path, n);
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
      chosen = name;
      break;
    }
    const auto t = std::filesystem::last_write_time(name, ec);
    if (!ec && (!oldest || t < *oldest)) {
      oldest = t;
      chosen = name;
    }
  }
  // This is reached only when every candidate exists and no timestamp could be read.
  if (chosen.empty()) chosen = BackupName(path, 1);
  std::string err;
  const auto data = ReadWholeFile(path, &err);
  if (!data || !WriteFileAtomic(chosen, *data, &err)) {
    if (error) *error = err;
    return std::nullopt;
  }
  return chosen;
}

}  // namespace kelo::platform
