// The list of recently used configuration files: order of use, slot reuse, case, and its form in
// the registry store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "Files.Recent.h"
#include "Registry.h"
#include "TempDir.h"

using kelo::model::TRecentFileList;

namespace {

constexpr const char* kKey = "Software\\Kelo\\Kalvo Configuration\\1.0\\Files";

class RecentFiles : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KELO_REGISTRY_DIR", FDir.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("KELO_REGISTRY_DIR"); }
  kelo::testing::TTempDir FDir;
};

}  // namespace

TEST_F(RecentFiles, MostRecentFirstAndTheLeastRecentlyUsedSlotReused) {
  TRecentFileList list;
  list.Init(20, {".kalv"}, kKey);
  for (int i = 0; i < 21; ++i) list.Add("/p/f" + std::to_string(i) + ".kalv");
  EXPECT_EQ(list.GetSize(), 20);
  const auto files = list.Files();
  ASSERT_EQ(files.size(), 20u);
  EXPECT_EQ(files.front(), "/p/f20.kalv");
  EXPECT_EQ(files.back(), "/p/f1.kalv");  // f0 was the least recently used
  EXPECT_EQ(list.GetItem(0), "/p/f20.kalv");  // slot a was reused
  // A path differing only in case moves that entry to the front, with the spelling stored first.
  list.Add("/P/F5.KALV");
  EXPECT_EQ(list.MostRecent(), "/p/f5.kalv");
  EXPECT_EQ(list.GetSize(), 20);
  // Other extensions are not taken.
  list.Add("/p/readme.txt");
  list.Add("");
  EXPECT_EQ(list.MostRecent(), "/p/f5.kalv");
  list.Remove("/p/F5.kalv");
  EXPECT_EQ(list.GetSize(), 19);
  EXPECT_EQ(list.MostRecent(), "/p/f20.kalv");
  EXPECT_EQ(list.GetItem(25), "");
}

TEST_F(RecentFiles, WrittenOnDestructionAndReadBackDroppingForeignEntries) {
  {
    TRecentFileList list;
    list.Init(20, {".kalv"}, kKey);
    list.Add("/a/one.kalv");
    list.Add("/a/two.kalv");
  }
  kelo::platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kKey) + "\\MRU"));
  EXPECT_EQ(reg.ReadString("MRUList"), "ba");
  EXPECT_EQ(reg.ReadString("a"), "/a/one.kalv");
  EXPECT_EQ(reg.ReadString("b"), "/a/two.kalv");
  // A value with another extension is dropped and deleted when the list is read.
  {
    kelo::platform::TRegistry w;
    ASSERT_TRUE(w.OpenKey(std::string(kKey) + "\\MRU", false));
    w.WriteString("c", "/a/notes.txt");
    w.WriteString("MRUList", "cba");
  }
  TRecentFileList list;
  list.Init(20, {".kalv"}, kKey);
  EXPECT_EQ(list.Files(), (std::vector<std::string>{"/a/two.kalv", "/a/one.kalv"}));
  kelo::platform::TRegistry r2;
  ASSERT_TRUE(r2.OpenKeyReadOnly(std::string(kKey) + "\\MRU"));
  EXPECT_FALSE(r2.ValueExists("c"));
}
