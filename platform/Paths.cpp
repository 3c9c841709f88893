#include "Paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kelo::platform {

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string SuiteLibraryDirOf(const std::string& program_dir) {
  std::error_code ec;
  if (std::filesystem::exists(program_dir + "/MANIFEST.sha256", ec)) return program_dir;
  const auto installed = std::filesystem::path(program_dir).parent_path() / "lib" / "kalvo";
  if (std::filesystem::is_directory(installed, ec)) return installed.lexically_normal().string();
  return program_dir;
}

std::string SuiteLibraryDir() { return SuiteLibraryDirOf(ProgramDir()); }

std::string ModuleDirOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ProgramDir();
  std::error_code ec;
  const auto p = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return ProgramDir();
  return p.parent_path().string();
}

std::string HomeDir() {
  std::string home = GetEnv("HOME");
  if (!home.empty()) return home;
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
  return "/tmp/drox-" + std::to_string(::getuid());
}

bool MakeDirs(const std::string& path, bool private_dir) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (private_dir) ::chmod(path.c_str(), 0700);
  return std::filesystem::is_directory(path, ec);
}

}  // namespace kelo::platform
