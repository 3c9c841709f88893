// The one case-insensitive name index of the readers: names equal without regard to case (ASCII,
// and the Latin-1 capitals in UTF-8) share their hash and find each other, at every length (the
// hash reads words of eight bytes and a zero-padded rest).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "NameIndex.h"

namespace kelo::platform {
namespace {

TEST(NameIndex, NamesEqualWithoutCaseShareTheHashAtEveryLength) {
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789\xC3\x84\xC3\x96\xC3\x9C";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz_0123456789\xC3\xA4\xC3\xB6\xC3\xBC";
  for (size_t n = 0; n <= upper.size(); ++n) {
    const std::string a = upper.substr(0, n), b = lower.substr(0, n);
    EXPECT_EQ(FoldedHash(a), FoldedHash(b)) << n;
    EXPECT_TRUE(TFoldEqual()(a, b)) << n;
  }
  // Bytes that only look alike are not folded: '@' and '`', '[' and '{', U+00D7 and U+00F7.
  EXPECT_FALSE(TFoldEqual()("@", "`"));
  EXPECT_FALSE(TFoldEqual()("[", "{"));
  EXPECT_FALSE(TFoldEqual()("\xC3\x97", "\xC3\xB7"));
  EXPECT_NE(FoldedHash("signal_a"), FoldedHash("signal_b"));
}

TEST(NameIndex, FindsWithoutRegardToCaseAndRefusesASecondEntry) {
  TNameIndex<int> index;
  const std::string names[] = {"Motor", "Engine_Speed_Long_Name", "x", "\xC3\x84nderung"};
  int value = 0;
  for (const std::string& n : names) EXPECT_TRUE(index.Insert(n, ++value)) << n;
  EXPECT_FALSE(index.Insert("MOTOR", 99));
  ASSERT_NE(index.Find("ENGINE_speed_long_NAME"), nullptr);
  EXPECT_EQ(*index.Find("ENGINE_speed_long_NAME"), 2);
  ASSERT_NE(index.Find("\xC3\xA4NDERUNG"), nullptr);
  EXPECT_EQ(*index.Find("\xC3\xA4NDERUNG"), 4);
  EXPECT_EQ(index.Find("Moto"), nullptr);
  index.Clear();
  EXPECT_EQ(index.Find("x"), nullptr);
  // Many names: the table grows and every one is still found.
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("Name_" + std::to_string(i));
  for (size_t i = 0; i < many.size(); ++i) ASSERT_TRUE(index.Insert(many[i], static_cast<int>(i)));
  for (size_t i = 0; i < many.size(); ++i) {
    std::string upper = many[i];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(index.Find(upper), nullptr) << upper;
    EXPECT_EQ(*index.Find(upper), static_cast<int>(i));
  }
}

// Look-ups in every order a reader makes them (the order the names came, backwards, repeated,
// skipping, interleaved with names that are not there) find the entry of each name and no other.
TEST(NameIndex, EveryOrderOfLookUpsFindsTheSameEntries) {
  TNameIndex<int> index;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("Table_" + std::to_string(i % 10) + "_" + std::to_string(i));
  for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(index.Insert(names[i], static_cast<int>(i)));
  struct TCase {
    const char* sOrder;
    std::vector<int> Looked;  // indexes into names; -1 a name that is not there
  };
  std::vector<TCase> cases = {{"in order", {}}, {"backwards", {}}, {"each twice", {}}, {"every third", {}},
                              {"with misses", {}}};
  for (int i = 0; i < 300; ++i) {
    cases[0].Looked.push_back(i);
    cases[1].Looked.push_back(299 - i);
    cases[2].Looked.insert(cases[2].Looked.end(), {i, i});
    cases[3].Looked.push_back((i * 3) % 300);
    cases[4].Looked.insert(cases[4].Looked.end(), {i, -1});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sOrder);
    for (const int k : c.Looked) {
      if (k < 0) {
        EXPECT_EQ(index.Find("Table_missing"), nullptr);
        continue;
      }
      std::string upper = names[static_cast<size_t>(k)];
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const int* found = index.Find(upper);
      ASSERT_NE(found, nullptr) << upper;
      EXPECT_EQ(*found, k) << upper;
    }
  }
  // After Clear nothing is found, also not at the place after the last find.
  index.Clear();
  EXPECT_EQ(index.Find(names[0]), nullptr);
  ASSERT_TRUE(index.Insert("Other", 7));
  EXPECT_EQ(index.Find(names[1]), nullptr);
  ASSERT_NE(index.Find("OTHER"), nullptr);
}

TEST(NameIndex, HashIndexVisitsEveryIndexOfAHash) {
  THashIndex index;
  for (int i = 0; i < 100; ++i) index.Add(FoldedHash(i % 2 ? "odd" : "even"), i);
  int odd = 0;
  index.ForEach(FoldedHash("ODD"), [&](int32_t i) {
    EXPECT_EQ(i % 2, 1);
    ++odd;
    return false;
  });
  EXPECT_EQ(odd, 50);
  int none = 0;
  index.ForEach(FoldedHash("neither"), [&](int32_t) { return ++none, false; });
  EXPECT_EQ(none, 0);
}

}  // namespace
}  // namespace kelo::platform
