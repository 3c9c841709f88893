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

// The runtime folder of droxd, checked as trusted daemons check theirs: creates it (mode 0700, its
// parents as needed) when it is missing, and accepts it only when it is a real folder (not a
// symbolic link) that belongs to this user and that neither its group nor others may write to.
// Returns a descriptor of the folder (close-on-exec; the checks were made on it, not on its name),
// or -1 with *error saying why, e.g. "the runtime folder /tmp/drox-1000 belongs to uid 1001, not to
// this user (uid 1000): refusing to use it".
int OpenPrivateDir(const std::string& path, std::string* error);
// Opens (creating it with mode 0600) the file `name` in a folder opened by OpenPrivateDir, read and
// write, close-on-exec, never following a symbolic link; accepts only a regular file of this user
// with no other name (no hard link). -1 with *error otherwise.
int OpenPrivateFile(int dir_fd, const std::string& dir, const char* name, std::string* error);

std::string GetEnv(const char* name);  // empty when unset

}  // namespace kelo::platform
