/*
 * Finds the suite's folders from the running program, the environment and the user's account. It
 * also opens the daemon's runtime folder and files under strict ownership checks. OpenPrivateDir
 * makes its checks with fstat on the opened folder and returns that descriptor. OpenPrivateFile
 * then opens names relative to the descriptor with openat, so files are looked up in the folder
 * that was checked rather than through its path again.
 */
#include "Paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kelo::platform {

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ProgramDir() {
  std::error_code ec;
  // /proc/self/exe names the running executable. When it cannot be read, "." stands for the
  // current folder.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string SuiteLibraryDirOf(const std::string& program_dir) {
  std::error_code ec;
  // The manifest marks a build tree. Otherwise the installed layout, <prefix>/lib/kalvo next to
  // <prefix>/bin, is tried, and the program's folder is the last resort.
  if (std::filesystem::exists(program_dir + "/MANIFEST.sha256", ec)) return program_dir;
  const auto installed = std::filesystem::path(program_dir).parent_path() / "lib" / "kalvo";
  if (std::filesystem::is_directory(installed, ec)) return installed.lexically_normal().string();
  return program_dir;
}

std::string SuiteLibraryDir() { return SuiteLibraryDirOf(ProgramDir()); }

std::string ModuleDirOf(const void* address) {
  Dl_info info{};
  // dladdr names the object that holds the address. When it cannot, or the name does not resolve,
  // the program's folder is used.
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ProgramDir();
  std::error_code ec;
  const auto p = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return ProgramDir();
  return p.parent_path().string();
}

std::string HomeDir() {
  std::string home = GetEnv("HOME");
  if (!home.empty()) return home;
  // $HOME comes first, then the password entry of the real uid, then /tmp.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string ConfigHome() {
  const std::string v = GetEnv("XDG_CONFIG_HOME");
  return v.empty() ? HomeDir() + "/.config" : v;
}

std::string DataHome() {
  const std::string v = GetEnv("XDG_DATA_HOME");
  return v.empty() ? HomeDir() + "/.local/share" : v;
}

std::string DroxRuntimeDir() {
  std::string v = GetEnv("DROX_RUNTIME_DIR");
  if (!v.empty()) return v;
  v = GetEnv("XDG_RUNTIME_DIR");
  if (!v.empty()) return v + "/drox";
  // The uid in the name keeps different users of /tmp apart.
  return "/tmp/drox-" + std::to_string(::getuid());
}

bool MakeDirs(const std::string& path, bool private_dir) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The mode is set whether or not the folder was just created. The result only tells whether a
  // folder exists, so a folder that already existed also gives true.
  if (private_dir) ::chmod(path.c_str(), 0700);
  return std::filesystem::is_directory(path, ec);
}

namespace {

std::string Uid(uid_t uid) { return "uid " + std::to_string(uid); }

}  // namespace

int OpenPrivateDir(const std::string& given, std::string* error) {
  // A trailing slash would make the last name resolve through a symbolic link.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string what = "the runtime folder " + path;
  // Stripping keeps at least one character, so "/" stays "/"; only an empty path gets this error.
  if (path.empty()) {
    *error = "no runtime folder";
    return -1;
  }
  // The parents as they are; the folder itself with mode 0700 (never through a symbolic link).
  const std::filesystem::path p(path);
  std::error_code ec;
  if (p.has_parent_path() && p.has_filename()) std::filesystem::create_directories(p.parent_path(), ec);
  // An existing entry is accepted here; the open below decides whether it is usable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + what + ": " + std::strerror(errno);
    return -1;
  }
  // O_NOFOLLOW makes a symbolic link fail and O_DIRECTORY makes a non-folder fail, so the messages
  // below can tell the cases apart.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    // lstat is used only to word the message; the decision was already made by the failed open.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      *error = what + " is a symbolic link: refusing to use it";
    else if (e == ENOTDIR)
      *error = what + " is not a folder: refusing to use it";
    else
      *error = "cannot open " + what + ": " + std::strerror(e);
    return -1;
  }
  struct stat st {};
  const uid_t me = ::geteuid();
  if (::fstat(fd, &st) != 0) {
    *error = "cannot examine " + what + ": " + std::strerror(errno);
  } else if (st.st_uid != me) {
    *error = what + " belongs to " + Uid(st.st_uid) + ", not to this user (" + Uid(me) + "): refusing to use it";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    // Example: mode 0775 gives "may be written by its group (mode 0775)".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = what + " may be written by " + ((st.st_mode & S_IWOTH) ? "other users" : "its group") + " (mode " + mode +
             "): refusing to use it (chmod 700 makes it private)";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

int OpenPrivateFile(int dir_fd, const std::string& dir, const char* name, std::string* error) {
  const std::string path = dir + "/" + name;
  // O_NONBLOCK lets a FIFO or device be opened without waiting; it is cleared below once the file
  // is known to be regular. Mode 0600 applies only when the file is created.
  const int fd = ::openat(dir_fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == ELOOP ? path + " is a symbolic link: refusing to follow it"
                            : "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // Checked on the open descriptor: the file must be regular, belong to this user and have a
  // single name, since a second name could reach the same file from another path.
  if (::fstat(fd, &st) != 0) {
    *error = "cannot examine " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file: refusing to use it";
  } else if (st.st_uid != ::geteuid()) {
    *error = path + " belongs to " + Uid(st.st_uid) + ", not to this user (" + Uid(::geteuid()) + "): refusing to use it";
  } else if (st.st_nlink != 1) {
    *error = path + " has other names (hard links): refusing to use it";
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace kelo::platform
