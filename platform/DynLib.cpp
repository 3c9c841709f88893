/*
 * Owns one dlopen handle. Load first drops any library already held, Unload closes it, and a move
 * hands the handle over and leaves the source null, so its destructor closes nothing.
 */
#include "DynLib.h"

#include <dlfcn.h>

#include <utility>

#include "Files.h"
#include "Paths.h"

namespace kelo::platform {

TDynLib::~TDynLib() { Unload(); }

TDynLib::TDynLib(TDynLib&& other) noexcept
    : FHandle(std::exchange(other.FHandle, nullptr)), FsPath(std::move(other.FsPath)), FsError(std::move(other.FsError)) {}

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept {
  if (this != &other) {
    Unload();
    FHandle = std::exchange(other.FHandle, nullptr);
    FsPath = std::move(other.FsPath);
    FsError = std::move(other.FsError);
  }
  return *this;
}

bool TDynLib::Load(const std::string& name_or_path) {
  Unload();
  std::string path = name_or_path;
  // A bare name found in the suite's library folder is loaded from there. Otherwise the name goes
  // to dlopen unchanged, and the system search applies.
  if (path.find('/') == std::string::npos) {
    const std::string local = SuiteLibraryDir() + "/" + path;
    if (FileExists(local)) path = local;
  }
  // RTLD_NOW resolves every symbol now, so unresolved dependencies fail the load instead of a
  // later call.
  FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    const char* e = ::dlerror();
    FsError = e ? e : "cannot load " + path;
    return false;
  }
  FsPath = path;
  FsError.clear();
  return true;
}

void TDynLib::Unload() {
  if (FHandle) ::dlclose(FHandle);
  FHandle = nullptr;
  FsPath.clear();
}

void* TDynLib::Symbol(const char* name) const {
  if (!FHandle) return nullptr;
  return ::dlsym(FHandle, name);
}

}  // namespace kelo::platform
