// The file side inside the library: saving when the disk fails, and the writer's number form (the
// suite's "%g" writer, platform/NumberGeneral.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "Files.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.Objects.h"
#include "NumberGeneral.h"
#include "NumberText.h"
#include "TempDir.h"

using namespace kelo::lexica;

namespace {

// The first save sets the file on disk; each later save must fail and leave that file's bytes in
// place.
TEST(LexicaSave, AFailedWriteKeepsThePreviousFile) {
  kelo::testing::TTempDir dir;
  TComPtr<TSymbols> root(new TSymbols());
  root->FnFormatVersion = 0x300;
  ASSERT_TRUE(ParseSymbolText(*root, "FormatVersion=6.0\n[A]\nID=1\nLen=8\nVar=v unsigned 0,8\n"));
  const std::string path = dir / "a.sym";
  ASSERT_TRUE(SaveSymbolFile(*root, path, false, {}));
  const std::string before = *kelo::platform::ReadWholeFile(path);
  // Parsing a second frame makes the next save's text differ from the saved one, so a partial
  // overwrite would show.
  ASSERT_TRUE(ParseSymbolText(*root, "FormatVersion=6.0\n[B]\nID=2\nLen=8\nVar=w unsigned 0,8\n"));
  for (const bool encrypted : {false, true}) {
    kelo::platform::FailWritesAfterForTests(20);  // the disk fills up after 20 bytes
    EXPECT_FALSE(SaveSymbolFile(*root, path, encrypted, "pass"));
    // Writes are restored before any check, so the reads below and the next pass are not cut
    // short.
    kelo::platform::FailWritesAfterForTests(-1);
    EXPECT_EQ(root->ParseError()->FError.eCode, 10000);
    EXPECT_FALSE(root->ParseError()->FError.sText.empty());
    EXPECT_EQ(*kelo::platform::ReadWholeFile(path), before);
  }
  // One regular file in the folder means neither failed save, plain or encrypted, left a second
  // file behind.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(LexicaSave, NumbersHaveTheFormOfTheSuitesG15) {
  // The fixed seed makes every run test the same values.
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.0625, 0.1, 1e-4, 9.99999999999999e-5, 1e15, 999999999999999.0, 123456789012345678.0,
                                -1.7e308, 1.7e308, 5e-324, 0.30000000000000004, 1.0 / 3, -2.5, 100, 1e-7, 65535};
  // Each pass adds two values: a mantissa scaled by a power of ten from -12 to 20, and the same
  // mantissa rounded to three decimals.
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(-10, 10)(rng);
    const int exp = std::uniform_int_distribution<int>(-12, 20)(rng);
    values.push_back(mantissa * std::pow(10.0, exp));
    values.push_back(std::round(mantissa * 1000) / 1000);
  }
  for (const double v : values) {
    std::string fast;
    kelo::platform::AppendG15(fast, v, '.');
    // The appending writer must give exactly the text FormatG15 returns, for both separators.
    EXPECT_EQ(fast, kelo::platform::FormatG15(v, '.')) << v;
    std::string comma;
    kelo::platform::AppendG15(comma, v, ',');
    EXPECT_EQ(comma, kelo::platform::FormatG15(v, ',')) << v;
  }
}

}  // namespace
