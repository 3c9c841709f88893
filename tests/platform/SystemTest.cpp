#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Digest.h"
#include "DynLib.h"
#include "Files.h"
#include "Manifest.h"
#include "NamedMutex.h"
#include "TempDir.h"
#include "TestResources.h"
#include "Version.h"

using namespace kelo::platform;
using kelo::testing::TTempDir;

namespace {

TEST(Digest, KnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("6789", Crc32("12345")), 0xCBF43926u);  // continued
}

TEST(Manifest, ValidChangedAndUnlistedFiles) {
  TTempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "libA.so", "library a"));
  ASSERT_TRUE(WriteFileAtomic(dir / "libB.so", "library b"));
  EXPECT_EQ(VerifyFileIntegrity(dir / "libA.so"), TManifestCheck::mcNoManifest);
  std::string error;
  ASSERT_TRUE(WriteManifest(dir / kManifestFileName, {dir / "libA.so"}, &error)) << error;
  EXPECT_EQ(VerifyFileIntegrity(dir / "libA.so"), TManifestCheck::mcValid);
  EXPECT_EQ(VerifyFileIntegrity(dir / "libB.so"), TManifestCheck::mcNotListed);
  EXPECT_EQ(VerifyFileIntegrity(dir / "libC.so"), TManifestCheck::mcNoFile);
  ASSERT_TRUE(WriteFileAtomic(dir / "libA.so", "library a, patched"));
  EXPECT_EQ(VerifyFileIntegrity(dir / "libA.so"), TManifestCheck::mcMismatch);
}

TEST(NamedMutex, ExcludesOtherProcessesAndTimesOut) {
  TTempDir dir;
  ::setenv("DROX_RUNTIME_DIR", dir.Path().c_str(), 1);
  TNamedMutex m("Global\\BusApiMutex");
  ASSERT_TRUE(m.Valid());
  EXPECT_EQ(m.FilePath(), dir / "Global_BusApiMutex.mutex");
  ASSERT_TRUE(m.Lock());
  EXPECT_TRUE(m.Lock(0));  // recursive for the owning thread
  m.Unlock();

  const pid_t child = ::fork();
  if (child == 0) {
    TNamedMutex other("Global\\BusApiMutex");
    const bool gotWhileHeld = other.Lock(50);
    // The parent releases after ~300 ms: a generous wait must succeed.
    const bool gotLater = other.Lock(5000);
    ::_exit(!gotWhileHeld && gotLater ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m.Unlock();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A second object in this process is another owner, as another handle would be.
  std::thread t([&] {
    TNamedMutex again("Global\\BusApiMutex");
    EXPECT_TRUE(again.Lock(1000));
    again.Unlock();
  });
  t.join();
  ::unsetenv("DROX_RUNTIME_DIR");
}

TEST(DynLib, ReportsMissingLibraryAndSymbol) {
  TDynLib lib;
  EXPECT_FALSE(lib.Load("libNoSuchLibrary.so"));
  EXPECT_FALSE(lib.Error().empty());
  ASSERT_TRUE(lib.Load("libz.so.1"));
  EXPECT_NE(lib.Symbol("crc32"), nullptr);
  EXPECT_EQ(lib.Symbol("no_such_function"), nullptr);
  using CrcFn = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
  const auto crc = lib.Function<CrcFn>("crc32");
  EXPECT_EQ(crc(0, reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
}

TEST(EmbeddedResources, ByteForByte) {
  const auto file = ReadWholeFile(std::string(KELO_TEST_DATA_DIR) + "/embed_sample.bin");
  ASSERT_TRUE(file);
  const auto res = TestResources_Find("SAMPLE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(res.data()), res.size()), *file);
  EXPECT_EQ(TestResources_Find("EMPTY").size(), 0u);
  EXPECT_TRUE(TestResources_Find("NOPE").empty());
}

TEST(Version, FromTheBuild) {
  const auto v = ProgramVersion();
  EXPECT_EQ(ProgramVersionText(), std::to_string(v.nMajor) + "." + std::to_string(v.nMinor) + "." +
                                      std::to_string(v.nRelease) + "." + std::to_string(v.nBuild));
  EXPECT_GE(v.nMajor, 1);
}

}  // namespace
