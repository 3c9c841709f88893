#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Files.Classes.h"
#include "Kelo.Instance.Classes.h"
#include "Files.h"
#include "TempDir.h"

using namespace kelo::platform;
using kelo::testing::TTempDir;
namespace fs = std::filesystem;

namespace {

void SetAge(const std::string& path, int seconds_ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(AtomicWrite, ReplacesAndKeepsNoTemporaryFiles) {
  TTempDir dir;
  const std::string target = dir / "a.kalv";
  ASSERT_TRUE(WriteFileAtomic(target, "old"));
  ASSERT_TRUE(WriteFileAtomic(target, "new content"));
  EXPECT_EQ(ReadWholeFile(target), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1);
}

TEST(AtomicWrite, FailureAtAnyPointLeavesTheOldFileIntact) {
  TTempDir dir;
  const std::string target = dir / "a.kalv";
  const std::string oldText(1000, 'o');
  const std::string newText(5000, 'n');
  for (long long failAt : {0LL, 1LL, 999LL, 4999LL}) {
    ASSERT_TRUE(WriteFileAtomic(target, oldText));
    FailWritesAfterForTests(failAt);
    std::string error;
    EXPECT_FALSE(WriteFileAtomic(target, newText, &error)) << failAt;
    FailWritesAfterForTests(-1);
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    EXPECT_EQ(ReadWholeFile(target), oldText) << failAt;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1);
  }
}

// A writer killed between its temporary file and the rename leaves the temporary file; the next
// write of that file removes it once its writer is gone, and leaves those of running writers.
TEST(AtomicWrite, TemporariesOfKilledWritersAreRemovedByTheNextWrite) {
  TTempDir dir;
  const std::string target = dir / "room.dbc";
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);  // a pid that no longer runs
  const std::string orphan = dir / (".room.dbc.tmp-" + std::to_string(gone) + "-AbC123");
  const std::string running = dir / (".room.dbc.tmp-" + std::to_string(::getppid()) + "-XyZ789");
  const std::string other = dir / ".other.dbc.tmp-1-QQQQQQ";
  for (const auto& f : {orphan, running, other}) ASSERT_TRUE(WriteFileAtomic(f, "partial"));
  ASSERT_TRUE(WriteFileAtomic(target, "whole"));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(ReadWholeFile(target), "whole");
}

TEST(AtomicWrite, MissingFolderIsAnError) {
  TTempDir dir;
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(dir / "no/such/folder/file", "x", &error));
  EXPECT_FALSE(error.empty());
}

// Only a regular file (or nothing) is replaced by a renamed temporary file: a FIFO and a character
// device are written into and keep their node, a folder or socket is refused before anything is
// written, and a symbolic link keeps pointing at the file it names.
TEST(AtomicWrite, OutputTargetsKeepTheirKind) {
  TTempDir dir;
  // A FIFO: its reader gets the bytes, the node stays a FIFO.
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    std::ifstream in(fifo);
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  std::string error;
  EXPECT_TRUE(CheckOutputPath(fifo, &error)) << error;
  EXPECT_TRUE(WriteFileAtomic(fifo, "through the pipe", &error)) << error;
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  struct stat st{};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A character device made here (root only): /dev/null's numbers, written into, still a device.
  const std::string null_dev = dir / "null";
  if (::mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    EXPECT_TRUE(WriteFileAtomic(null_dev, "gone", &error)) << error;
    ASSERT_EQ(::lstat(null_dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // /dev/full's numbers: the failed write is an error, and the node stays.
    const std::string full_dev = dir / "full";
    ASSERT_EQ(::mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    EXPECT_FALSE(WriteFileAtomic(full_dev, "x", &error));
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    ASSERT_EQ(::lstat(full_dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }

  // A folder and a socket: refused by the check and by the writer, nothing changes.
  const std::string folder = dir / "folder";
  fs::create_directory(folder);
  error.clear();
  EXPECT_FALSE(CheckOutputPath(folder, &error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
  EXPECT_FALSE(WriteFileAtomic(folder, "x", &error));
  EXPECT_TRUE(fs::is_directory(folder));
  const std::string sock = dir / "sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_FALSE(CheckOutputPath(sock, &error));
  EXPECT_NE(error.find("is a socket"), std::string::npos) << error;
  EXPECT_FALSE(WriteFileAtomic(sock, "x", &error));
  ::close(fd);
  EXPECT_TRUE(fs::is_socket(sock));

  // A link to a file: the file gets the new text, the link stays a link. Nothing at the path and a
  // missing name are told apart.
  const std::string real = dir / "real.csv";
  const std::string link = dir / "link.csv";
  ASSERT_TRUE(WriteFileAtomic(real, "old"));
  fs::create_symlink(real, link);
  EXPECT_TRUE(WriteFileAtomic(link, "new", &error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadWholeFile(real), "new");
  EXPECT_TRUE(CheckOutputPath(dir / "nothing-yet.csv"));
  EXPECT_FALSE(CheckOutputPath(""));
}

TEST(AtomicWrite, KeepsThePermissionsOfTheReplacedFile) {
  TTempDir dir;
  const std::string target = dir / "p";
  ASSERT_TRUE(WriteFileAtomic(target, "1"));
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(target, "2"));
  struct stat st{};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(BackupCopy, TakesFirstFreeNameThenOverwritesTheOldest) {
  TTempDir dir;
  const std::string target = dir / "cfg.kalv";
  ASSERT_TRUE(WriteFileAtomic(target, "v0"));
  EXPECT_EQ(BackupName(target, 3), target + ".~3~");

  // The first free candidate, counting from 1, even when a later one exists.
  ASSERT_TRUE(WriteFileAtomic(BackupName(target, 2), "old2"));
  EXPECT_EQ(MakeBackupCopy(target), BackupName(target, 1));
  EXPECT_EQ(MakeBackupCopy(target), BackupName(target, 3));
  EXPECT_EQ(ReadWholeFile(BackupName(target, 1)), "v0");
  EXPECT_EQ(ReadWholeFile(target), "v0");  // copied, not moved

  // All twenty exist: the one with the oldest time is overwritten.
  for (int n = 1; n <= kMaxBackupCopies; ++n) {
    ASSERT_TRUE(WriteFileAtomic(BackupName(target, n), "b" + std::to_string(n)));
    SetAge(BackupName(target, n), 100 + n);
  }
  SetAge(BackupName(target, 7), 5000);
  ASSERT_TRUE(WriteFileAtomic(target, "v1"));
  EXPECT_EQ(MakeBackupCopy(target), BackupName(target, 7));
  EXPECT_EQ(ReadWholeFile(BackupName(target, 7)), "v1");
  EXPECT_FALSE(FileExists(target + ".~21~"));
  // Now number 20 is the oldest.
  EXPECT_EQ(MakeBackupCopy(target), BackupName(target, 20));
}

TEST(BackupCopy, MissingSourceIsAnError) {
  TTempDir dir;
  std::string error;
  EXPECT_EQ(MakeBackupCopy(dir / "none", &error), std::nullopt);
  EXPECT_FALSE(error.empty());
}

TEST(FilesHelper, ModifiedFlagAndUpdate) {
  using namespace kelo::model;
  TFilesHelper h;
  h.SetModify(true);
  h.SetModify(false);
  EXPECT_TRUE(h.Modified());
  h.SetModified(false);
  EXPECT_FALSE(h.Modified());

  TTempDir dir;
  const std::string file = dir / "x.kalv";
  h.Update(TFileType::ftConfig, file);
  EXPECT_EQ(h.FeState, TFileState::fsFileNew);
  EXPECT_TRUE(h.FsOpenName.empty());
  ASSERT_TRUE(WriteFileAtomic(file, "x"));
  h.Update(TFileType::ftConfig, file);
  EXPECT_EQ(h.FeState, TFileState::fsFileOpen);
  EXPECT_EQ(h.FsOpenName, "x.kalv");
  EXPECT_EQ(fs::path(h.FsOpenPath), fs::path(dir.Path()));
  EXPECT_NE(h.FdtFileDate, std::chrono::system_clock::time_point{});
  h.SetModify(true);
  h.Update(TFileType::ftUnknown, file);
  EXPECT_EQ(h.FeState, TFileState::fsNone);
  EXPECT_FALSE(h.Modified());
}

TEST(Instance, CreatedOnceAndFreedByFinalize) {
  struct TThing : kelo::platform::TInstance<TThing> {
    int n = 7;
  };
  EXPECT_FALSE(TThing::Exists());
  TThing::Initialize();
  TThing::Instance().n = 9;
  TThing::Initialize();
  EXPECT_EQ(TThing::Instance().n, 9);
  TThing::Finalize();
  EXPECT_FALSE(TThing::Exists());
  EXPECT_EQ(TThing::Instance().n, 7);
  TThing::Finalize();
}

// An application-wide object whose destructor uses another one (the project uses the project
// information) must find it alive when the program ends without finalizing either.
struct TUsedAtEnd : kelo::platform::TInstance<TUsedAtEnd> {
  ~TUsedAtEnd() { std::fputs("used-at-end gone\n", stderr); }
  int Value() const { return 5; }
};
struct TUserAtEnd : kelo::platform::TInstance<TUserAtEnd> {
  TUserAtEnd() { TUsedAtEnd::Initialize(); }
  ~TUserAtEnd() { std::fprintf(stderr, "user-at-end sees %d\n", TUsedAtEnd::Instance().Value()); }
};

TEST(InstanceDeathTest, NoInstanceIsFreedUnderAnotherAtProgramEnd) {
  // A child process creates both and ends through exit(), which runs the static destructors.
  EXPECT_EXIT(
      {
        TUserAtEnd::Initialize();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
