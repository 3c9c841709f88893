// A private PostgreSQL server for one test: Debian's postgresql package (initdb and postgres of
// /usr/lib/postgresql/*/bin), its data and its Unix socket in a temporary folder, no TCP
// (listen_addresses ''). PostgreSQL refuses to run as root: where the test runs as root, the server
// runs as the package's user `postgres` (the folder handed to it, the programs started through
// setpriv). Stop() ends it (a fast shutdown); Start() again takes the same data. A machine without
// the package gives Available() false and the reason, for the test to skip with.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace kelo::testing {

class TPrivatePostgres {
 public:
  TPrivatePostgres() {
    glob_t g{};
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      FsBin = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
    }
    ::globfree(&g);
    if (FsBin.empty() || ::access((FsBin + "/postgres").c_str(), X_OK) != 0) {
      FsWhy = "no PostgreSQL server (Debian package postgresql: /usr/lib/postgresql/*/bin/initdb)";
      return;
    }
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (!pw) {
        FsWhy = "running as root and no user 'postgres' to run the server as";
        return;
      }
      FnUid = pw->pw_uid;
      FnGid = pw->pw_gid;
      // The server's user must reach its folder.
      ::chmod(FDir.Path().c_str(), 0755);
      if (::chown(FDir.Path().c_str(), FnUid, FnGid) != 0) {
        FsWhy = "cannot hand the folder to the user postgres";
        return;
      }
    }
    FnPort = 20000 + static_cast<int>(::getpid() % 20000);
    const int r = Wait(Spawn({FsBin + "/initdb", "-D", Data(), "-A", "trust", "-U", "postgres", "-E", "UTF8",
                               "--no-sync", "--no-instructions"},
                              FDir / "initdb.log"));
    if (r != 0) {
      FsWhy = "initdb failed (exit " + std::to_string(r) + ")";
      return;
    }
    FfAvailable = Start();
    if (!FfAvailable) FsWhy = "the server did not start (see " + FDir / "server.log" + ")";
  }
  ~TPrivatePostgres() { Stop(); }
  TPrivatePostgres(const TPrivatePostgres&) = delete;
  TPrivatePostgres& operator=(const TPrivatePostgres&) = delete;

  bool Available() const { return FfAvailable; }
  const std::string& Why() const { return FsWhy; }
  // The database of the server (the maintenance database `postgres`, or another made with Exec).
  std::string Url(const std::string& database = "postgres") const {
    return "postgresql:///" + database + "?host=" + FDir.Path() + "&port=" + std::to_string(FnPort) + "&user=postgres";
  }
  // psql's exit code for one statement.
  int Exec(const std::string& sql, const std::string& database = "postgres") const {
    return Wait(Spawn({FsBin + "/psql", "-q", "-v", "ON_ERROR_STOP=1", "-h", FDir.Path(), "-p", std::to_string(FnPort),
                       "-U", "postgres", "-d", database, "-c", sql},
                      FDir / "psql.log"));
  }

  bool Start() {
    if (FnPid > 0) return true;
    FnPid = Spawn({FsBin + "/postgres", "-D", Data(), "-k", FDir.Path(), "-p", std::to_string(FnPort), "-c",
                   "listen_addresses=", "-c", "fsync=off", "-c", "max_connections=40"},
                  FDir / "server.log");
    const std::string socket = FDir / (".s.PGSQL." + std::to_string(FnPort));
    for (int i = 0; i < 300; ++i) {
      if (::access(socket.c_str(), F_OK) == 0 && Exec("SELECT 1") == 0) return true;
      int status = 0;
      if (::waitpid(FnPid, &status, WNOHANG) == FnPid) {
        FnPid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Stop() {
    if (FnPid <= 0) return;
    ::kill(FnPid, SIGINT);  // a fast shutdown: clients are cut off
    Wait(FnPid);
    FnPid = -1;
  }

 private:
  std::string Data() const { return FDir / "data"; }

  // The program, as the server's user where the test runs as root.
  pid_t Spawn(std::vector<std::string> args, const std::string& log) const {
    if (FnUid >= 0) {
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(FnUid),
                                 "--regid=" + std::to_string(FnGid), "--clear-groups", "--"});
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, STDIN_FILENO);
      if (::chdir(FDir.Path().c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TTempDir FDir;
  std::string FsBin;
  std::string FsWhy;
  bool FfAvailable = false;
  int FnUid = -1, FnGid = -1;
  int FnPort = 0;
  pid_t FnPid = -1;
};

}  // namespace kelo::testing
