// The writer on models a project never makes: multiplexing, J1939, start values, string, float and
// double signals, long value lists, comments with quotes, Windows-1252 text, and a stopped write.
#include <gtest/gtest.h>

#include "CandbTestModel.h"
#include "Files.h"
#include "TempDir.h"

using namespace kelo::candb;

namespace {

TSymObject Model() {
  TSymObject m;
  TSymbol& s = m.GlSyms.emplace_back();
  s.sName = m.Keep("Mux");
  s.nCanID = 0x18FEF100;
  s.fExtended = true;
  s.nDLC = 8;
  s.fSelected = true;
  s.Type_ = TCanDBFrameType::ftJ1939PG;
  s.sComment = m.Keep("a \"quoted\" word");
  s.Mux.MuxType = TMuxType::mtMux;
  s.Mux.sName = m.Keep("sw");
  s.Mux.nStart = 0;
  s.Mux.nLength = 4;
  s.Mux.CycleTime = {100, true};
  TVariable v;
  v.sName = m.Keep("plain");
  v.nStart = 8;
  v.nLength = 8;
  v.oDefaultValue = 2.5;
  v.nSPN = 190;
  v.dDataType = TDataType::dtString;
  v.sUnit = m.Keep("\xC2\xB0" "C \xE2\x82\xAC \xE4\xB8\xAD");  // degree sign, euro sign, a character cp1252 lacks
  s.Mux.GlVars.push_back(v);
  TVariable f;
  f.sName = m.Keep("f");
  f.nStart = 16;
  f.nLength = 32;
  f.dDataType = TDataType::dtFloat;
  f.sEnumName = m.Keep("Long");
  s.Mux.Muxs.push_back(TMultiplexer{3, m.Keep("Three"), {f}});
  TEnumLink& e = m.Enums.emplace_back();
  e.sEnumName = m.Keep("long");
  for (int i = 0; i < 100; ++i) e.Values.push_back({i, m.Keep("value number " + std::to_string(i))});
  return m;
}

}  // namespace

TEST(CandbWriter, EverythingAModelCanHold) {
  TDBCFile file;
  file.SetSymbolObjects(Model());
  std::string bytes;
  ASSERT_TRUE(file.SaveToBytes(bytes, "v"));
  auto has = [&](const std::string& line) { return bytes.find(line + "\r\n") != std::string::npos; };
  EXPECT_TRUE(has("BO_ 2566844672 Mux: 8 Vector__XXX")) << bytes;
  EXPECT_TRUE(has("SG_ sw M : 0|4@1+ (1,0) [0|0] \"\" Vector__XXX"));
  EXPECT_TRUE(has("SG_ plain : 8|8@1+ (1,0) [0|0] \"\xB0" "C \x80 ?\" Vector__XXX"));
  EXPECT_TRUE(has("SG_ f m3 : 16|32@1+ (1,0) [0|0] \"\" Vector__XXX"));
  EXPECT_TRUE(has("CM_ BO_ 2566844672 \"a \\\"quoted\\\" word\";"));
  EXPECT_TRUE(has("BA_DEF_  \"ProtocolType\" STRING ;"));
  EXPECT_TRUE(has("BA_DEF_ BO_  \"VFrameFormat\" ENUM  \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";"));
  EXPECT_TRUE(has("BA_DEF_ SG_  \"GenSigStartValue\" FLOAT -3.4E+038 3.4E+038;"));
  EXPECT_TRUE(has("BA_DEF_ SG_  \"SPN\" INT ;"));
  EXPECT_TRUE(has("BA_DEF_DEF_  \"VFrameFormat\" \"J1939PG\";"));
  EXPECT_TRUE(has("BA_ \"ProtocolType\" \"J1939\";"));
  EXPECT_TRUE(has("BA_ \"VFrameFormat\" BO_ 2566844672 3;"));
  EXPECT_TRUE(has("BA_ \"GenSigStartValue\" SG_ 2566844672 plain 2.5;"));
  EXPECT_TRUE(has("BA_ \"SPN\" SG_ 2566844672 plain 190;"));
  EXPECT_TRUE(has("BA_ \"SigType\" SG_ 2566844672 plain 3;"));
  EXPECT_TRUE(has("VAL_ 2566844672 sw 3 \"Three\" ;"));
  EXPECT_TRUE(has("SIG_VALTYPE_ 2566844672 f : 1;"));
  // The long value list breaks with LF (no CR) every 1024 characters.
  const size_t val = bytes.find("VAL_ 2566844672 f 0 \"value number 0\" ");
  ASSERT_NE(val, std::string::npos);
  const std::string line = bytes.substr(val, bytes.find("\r\n", val) - val);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), static_cast<long>(line.size() / 1024));
  EXPECT_EQ(line.substr(line.size() - 2), " ;");

  // Written and read again.
  TDBCFile again;
  ASSERT_TRUE(again.LoadFromBytes(bytes, "again.dbc"));
  ASSERT_EQ(again.Error().sText, "");
  const TSymbol& s = again.SymbolObjects().GlSyms.at(0);
  EXPECT_EQ(s.sComment, "a \"quoted\" word");
  EXPECT_EQ(s.Type_, TCanDBFrameType::ftExtendedCAN);  // J1939 groups of 8 bytes read as extended frames
  ASSERT_EQ(s.Mux.Muxs.size(), 1u);
  EXPECT_EQ(s.Mux.Muxs[0].sName, "Three");
  EXPECT_EQ(again.SymbolObjects().FindEnum(s.Mux.Muxs[0].Vars[0].sEnumName)->Values.size(), 100u);
}

// Quoted texts other than comments read back as they were: quotes, backslashes and zero characters
// (found by fuzzing: written as they were, they ended the text early and the rest no longer read).
TEST(CandbWriter, QuotesInUnitsAndValueTextsReadBack) {
  const std::string text = kelo::testing::Lines({"BU_: A", "BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] 'in\"ch' A",
                                                 " SG_ t : 8|8@1+ (1,0) [0|0] \"fam \\\"1\\\"\" A",
                                                 " SG_ u : 16|8@1+ (1,0) [0|0] 'back\\' A",
                                                 " SG_ z : 24|8@1+ (1,0) [0|0] \"a\"#0\"b\" A",
                                                 "VAL_ 1 s 0 \"say \"\"hi\"\"\" ;"});
  TDBCFile first;
  ASSERT_TRUE(first.LoadFromBytes(text, "q.dbc"));
  ASSERT_EQ(first.SymbolObjects().GlSyms.at(0).Mux.GlVars.at(0).sUnit, "in\"ch");
  std::string bytes;
  ASSERT_TRUE(first.SaveToBytes(bytes, ""));
  TDBCFile second;
  ASSERT_TRUE(second.LoadFromBytes(bytes, "again.dbc"));
  ASSERT_EQ(second.Error().sText, "");
  const TVariable& v = second.SymbolObjects().GlSyms.at(0).Mux.GlVars.at(0);
  EXPECT_EQ(v.sUnit, "in\"ch");
  EXPECT_EQ(second.SymbolObjects().GlSyms.at(0).Mux.GlVars.at(1).sUnit, "fam \\\"1\\\"");
  EXPECT_EQ(second.SymbolObjects().GlSyms.at(0).Mux.GlVars.at(2).sUnit, "back\\");
  EXPECT_EQ(second.SymbolObjects().GlSyms.at(0).Mux.GlVars.at(3).sUnit, std::string("a\0b", 3));  // "#0" again
  EXPECT_EQ(second.SymbolObjects().FindEnum(v.sEnumName)->Values.at(0).sValue, "say \"hi\"");
}

// A CANdb file is Windows-1252 text: in a comment or unit a character it lacks becomes "?" (see
// above), but a name with one would be no name and the file would not read. Found by fuzzing: a
// message name read from UTF-8 text was written as "?".
TEST(CandbWriter, NamesThatWindows1252CannotHoldAreNotWritten) {
  const struct {
    const char* line;  // a message with one signal, of which one name lacks a Windows-1252 character
    const char* name;
  } cases[] = {
      {"BO_ 1 \xD7\xB2" "0: 8 A\r\n SG_ s : 0|8@1+ (1,0) [0|0] \"\" A", "\xD7\xB2" "0"},
      {"BO_ 1 M: 8 A\r\n SG_ \xCE\xA9mega : 0|8@1+ (1,0) [0|0] \"\" A", "\xCE\xA9mega"},
      {"BO_ 1 M: 8 A\r\n SG_ sw\xCE\xA9 M : 0|2@1+ (1,0) [0|0] \"\" A\r\n SG_ s m1 : 8|8@1+ (1,0) [0|0] \"\" A",
       "sw\xCE\xA9"},
      {"BO_ 1 M: 8 A\r\n SG_ sw M : 0|2@1+ (1,0) [0|0] \"\" A\r\n SG_ s\xCE\xA9 m1 : 8|8@1+ (1,0) [0|0] \"\" A",
       "s\xCE\xA9"},
  };
  for (const auto& c : cases) {
    TDBCFile file;
    ASSERT_TRUE(file.LoadFromBytes(kelo::testing::Lines({"BU_: A", c.line}), "utf8.dbc")) << c.line;
    ASSERT_EQ(file.Error().sText, "") << c.line;
    std::string bytes = "previous";
    EXPECT_FALSE(file.SaveToBytes(bytes, "")) << c.line;
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(file.Error().sText, std::string("The name '") + c.name +
                                    "' has characters that a CANdb file (Windows-1252 text) cannot hold");
    kelo::testing::TTempDir dir;
    ASSERT_TRUE(kelo::platform::WriteFileAtomic(dir / "keep.dbc", "kept", nullptr));
    EXPECT_FALSE(file.SaveToFile(dir / "keep.dbc", ""));
    EXPECT_EQ(kelo::platform::ReadWholeFile(dir / "keep.dbc").value_or(""), "kept");
  }
  // A unit with such a character is written with "?" and reads back.
  TDBCFile unit;
  ASSERT_TRUE(unit.LoadFromBytes(kelo::testing::Lines({"BU_: A", "BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"k\xCE\xA9\" A"}),
                                 "u.dbc"));
  std::string bytes;
  ASSERT_TRUE(unit.SaveToBytes(bytes, ""));
  TDBCFile again;
  ASSERT_TRUE(again.LoadFromBytes(bytes, "again.dbc"));
  EXPECT_EQ(again.Error().sText, "");
  EXPECT_EQ(again.SymbolObjects().GlSyms.at(0).Mux.GlVars.at(0).sUnit, "k?");

  // Windows-1252 bytes that are UTF-8 as well would read back as other characters: "Ã°" (C3 B0 in
  // Windows-1252) would be read as the UTF-8 of "ð". Not written; "°C" alone (B0) is no UTF-8.
  const struct {
    const char* unit;
    bool written;
  } units[] = {{"\xC2\xB0" "C", true}, {"\xC3\x83\xC2\xB0", false}, {"A\xC3\x98\xC6\x92", false}};
  for (const auto& u : units) {
    TDBCFile file;
    ASSERT_TRUE(file.LoadFromBytes(kelo::testing::Lines({"BU_: A", "BO_ 1 M: 8 A",
                                                         (std::string(" SG_ s : 0|8@1+ (1,0) [0|0] \"") + u.unit + "\" A").c_str()}),
                                   "u.dbc"));
    std::string written;
    EXPECT_EQ(file.SaveToBytes(written, ""), u.written) << u.unit;
    if (u.written) {
      TDBCFile back;
      ASSERT_TRUE(back.LoadFromBytes(written, "back.dbc"));
      EXPECT_EQ(back.SymbolObjects().GlSyms.at(0).Mux.GlVars.at(0).sUnit, u.unit);
    } else {
      EXPECT_EQ(file.Error().sText, std::string("The text 'SG_ s : 0|8@1+ (1,0) [0|0] \"") + u.unit +
                                      "\" Vector__XXX' would read back as other characters: in Windows-1252 the file "
                                      "is also UTF-8 text, which readers take first");
    }
  }
}

TEST(CandbWriter, NoMessageLinesWithoutSignalsAndStoppedWrites) {
  TSymObject m;
  TSymbol& s = m.GlSyms.emplace_back();
  s.sName = m.Keep("Empty");
  s.nDLC = 0;
  s.fSelected = true;
  TSymbol& hidden = m.GlSyms.emplace_back();
  hidden.sName = m.Keep("Hidden");
  hidden.fSelected = false;
  TDBCFile file;
  file.SetSymbolObjects(m);
  std::string bytes;
  ASSERT_TRUE(file.SaveToBytes(bytes, ""));
  EXPECT_NE(bytes.find("BO_ 0 Empty: 0 Vector__XXX\r\n\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("Hidden"), std::string::npos);
  // An empty file name writes nothing; a stopped write leaves no file.
  EXPECT_FALSE(file.SaveToFile("", "v"));
  EXPECT_TRUE(file.Opened());
  kelo::testing::TTempDir dir;
  file.SetUserTerminate(true);
  EXPECT_FALSE(file.SaveToFile(dir / "stopped.dbc", "v"));
  EXPECT_FALSE(kelo::platform::FileExists(dir / "stopped.dbc"));
}
