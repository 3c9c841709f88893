// Where things live on this platform.
#pragma once

#include <string>

namespace kelo::platform {

// Folder of the running program (the Windows "own folder"): where its libraries are loaded from.
std::string ProgramDir();
// Folder of the suite's libraries that programs load at run time (and of its integrity manifest):
// the program's own folder in a build tree (it holds MANIFEST.sha256), else "<prefix>/lib/kalvo"
// beside the program's "<prefix>/bin" in an installed suite.
std::string SuiteLibraryDir();
std::string SuiteLibraryDirOf(const std::string& program_dir);
// Folder of the shared object (or program) that contains `address`.
std::string ModuleDirOf(const void* address);

std::string HomeDir();
std::string ConfigHome();  // $XDG_CONFIG_HOME, default ~/.config
std::string DataHome();    // $XDG_DATA_HOME, default ~/.local/share: the application-data folder
// Runtime folder of droxd and of the named mutexes: $DROX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/drox,
// else /tmp/drox-<uid>.
std::string DroxRuntimeDir();

// Creates a folder and its parents (mode 0700 for the last one when `private_dir`). True if it exists.
bool MakeDirs(const std::string& path, bool private_dir = false);

std::string GetEnv(const char* name);  // empty when unset

}  // namespace kelo::platform
