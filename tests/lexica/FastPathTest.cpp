// The parser's fast paths read the usual lines without tokens: each text must read into the same
// model, with the same error at the same place, with and without them. The texts: every symbol
// file of the fixtures and of the peer files, and cases made to end or fail inside a fast line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files.h"
#include "Lexica.Rules.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "Writer.h"
#include "SymbolFiles.h"
#include "sym/SymFile.h"

namespace kelo::lexica {
namespace {

struct TReading {
  sym::TSymError error;
  sym::TSymFile model;
  std::string text;
};

TReading Read(std::string_view text, bool fast_paths) {
  TReading r;
  r.model.nFormatVersion = 0x300;
  r.model.fFormatVersionSet = false;
  r.error = ParseSymbolModel(r.model, text, 9, TParseOptions{fast_paths});
  r.text = SymFileText(r.model, r.model.fFormatVersionSet ? r.model.nFormatVersion : kFormat60);
  return r;
}

void ExpectSameReading(std::string_view text, const std::string& what) {
  const TReading fast = Read(text, true), tokens = Read(text, false);
  EXPECT_EQ(fast.error.eCode, tokens.error.eCode) << what;
  EXPECT_EQ(fast.error.nIndex, tokens.error.nIndex) << what;
  EXPECT_EQ(fast.error.nLength, tokens.error.nLength) << what;
  EXPECT_EQ(fast.error.nLine, tokens.error.nLine) << what;
  EXPECT_EQ(fast.error.sText, tokens.error.sText) << what;
  EXPECT_TRUE(fast.model == tokens.model) << what;
  EXPECT_EQ(fast.text, tokens.text) << what;
}

TEST(FastPathTest, FilesReadAlikeWithAndWithoutFastPaths) {
  int read = 0;
  for (const auto& path : SymbolFiles()) {
    const auto bytes = platform::ReadWholeFile(path.string());
    if (!bytes) continue;
    std::string text;
    if (DecodeFileText(*bytes, text, 9)) continue;
    ExpectSameReading(text, path.string());
    // Every cut of the file's last lines: a fast line that ends early or is broken.
    for (size_t cut = 1; cut < 64 && cut < text.size(); ++cut) ExpectSameReading(text.substr(0, text.size() - cut), path.string() + " cut");
    ++read;
  }
  EXPECT_GT(read, 0);
}

TEST(FastPathTest, LinesMadeToLeaveTheFastPathReadAlike) {
  const std::string head = "FormatVersion=6.0 // Do not edit this line!\r\nTitle=\"t\"\r\n\r\n";
  const std::string enums[] = {
      "{ENUMS}\r\nEnum=E(0=\"a\", 1=\"b\")\r\n",
      "{ENUMS}\r\nenum = E ( 0 = \"a\" , 1 = \"b\" )\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\",\r\n 1=\"b\")\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\", 0=\"b\")\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\" 1=\"b\")\r\n",
      "{ENUMS}\r\nEnum=E(0x1=\"a\")\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\"\"q\")\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\") // c\r\n",
      "{ENUMS}\r\nEnum=E(-1=\"a\", 2..4=\"r\")\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=E(0=\"b\")\r\n",
      // A table named again is refused at its name before anything wrong in its entries or
      // switch (the fast head checks the name after reading the plain entries).
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=e(0=\"b\", 0=\"c\")\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=e(0=\"b\", 1=2)\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=e(0=\"b\", 1=\"c\"\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=e(0=\"b\") -q\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=e(0..2=\"b\") -b\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=e(0=\"b\" // c\r\n, 1=\"c\")\r\n",
      "{ENUMS}\r\nEnum=E(0=\"a\")\r\nEnum=e()\r\n",
  };
  const std::string vars[] = {
      "Var=v unsigned 0,8\r\n",
      "Var=v unsigned 0,8 /u:km/h /f:0.25 /o:-40\r\n",
      "Var=v signed 0,16 -m /max:100 /min:-100 /d:5\r\n",
      "Var=v unsigned 0,8 /e:E\r\n",
      "Var=v unsigned 0,8 /e:Missing\r\n",
      "Var=v unsigned 0,9\r\n",
      "Var=v float 0,32\r\n",
      "Var=v float 0,16\r\n",
      "Var=v unsigned 60,8\r\n",
      "Var=v unsigned 0,8\r\nVar=v unsigned 8,8\r\n",
      "Var=v unsigned 0,8 /f:1,5\r\n",
      "Var=v unsigned 0,8 /u:\"km h\"\r\n",
      "Var=v unsigned 0,8 /x\r\n",
      "Var=v unsigned\r\n",
      "Var=v bit 3\r\n",
      "Var=v string 0,16\r\n",
      "var = v unsigned 0 , 8\r\n",
      // A line that does not read after a good one (the good one stays either way).
      "Var=v unsigned 0,8\r\n\x01\r\n",
      "Var=v unsigned 0,8 -m\r\n  \x01\r\n",
      "Var=v unsigned 0,8 /u:km\r\n\"open\r\n",
  };
  for (const std::string& e : enums)
    for (const std::string& v : vars) {
      const std::string text = head + e + "\r\n{SENDRECEIVE}\r\n\r\n[M]\r\nID=100h\r\nLen=8\r\n" + v;
      ExpectSameReading(text, text);
    }
}

// A line that does not read ends the reading; the lines before it stay in the model, also when
// they are read token by token (their look-ahead does not scan the next line).
TEST(FastPathTest, ALineBeforeOneThatDoesNotReadStays) {
  const std::string text =
      "FormatVersion=6.0 // Do not edit this line!\r\nTitle=\"t\"\r\n\r\n{SENDRECEIVE}\r\n\r\n[M]\r\nID=100h\r\n"
      "Len=8\r\nVar=v unsigned 0,8\r\n\x01\r\n";
  for (const bool fast : {true, false}) {
    const TReading r = Read(text, fast);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.error.eCode, peSyntax) << fast;
    EXPECT_EQ(r.error.nLine, 10) << fast;
    EXPECT_NE(r.text.find("Var=v unsigned 0,8"), std::string::npos) << "fast paths " << fast << ":\n" << r.text;
  }
}

}  // namespace
}  // namespace kelo::lexica
