// The statement reader: what each statement does to the model, the lenient cases, the value-table
// naming and sharing, the node links, the encodings, and the outcomes of a reading.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CandbTestModel.h"
#include "Files.h"
#include "TempDir.h"

using namespace kelo::candb;
using kelo::testing::Lines;
using kelo::testing::TRead;

namespace {

const std::string kHead = Lines({"VERSION \"\"", "NS_ : CM_ BA_ VAL_", "BS_:", "BU_: A B"});

}  // namespace

TEST(CandbReader, MessagesIdentifiersAndLengths) {
  TRead r(kHead + Lines({"BO_ 2147484672 Ext: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" B",
                         "BO_ 100 TooLong: 1786 A", " SG_ lost : 0|8@1+ (1,0) [0|0] \"\" B",
                         "BO_ 3221225472 Pseudo: 8 A", "BO_ 101 Fd: 64 Vector__XXX"}));
  ASSERT_EQ(r.file.Error().sText, "");
  ASSERT_EQ(r.M().GlSyms.size(), 2u);
  EXPECT_EQ(r.Msg(0).nCanID, 1024);
  EXPECT_TRUE(r.Msg(0).fExtended);
  EXPECT_EQ(r.Msg(0).Mux.GlVars.size(), 1u);
  EXPECT_EQ(r.Msg(1).sName, "Fd");
  EXPECT_EQ(r.Msg(1).nDLC, 64);
}

TEST(CandbReader, SignalLayoutsAndMultiplexing) {
  TRead r(kHead + Lines({"BO_ 1 M: 8 A", " SG_ mot7 : 7|8@0- (0.5,-40) [-40|87.5] \"degC\" A,B",
                         " SG_ mot12 : 12|4@0+ (1,0) [0|0] \"\" Vector__XXX", " SG_ intel : 12|4@1+ (1,0) [0|0] \"\" B",
                         " SG_ sw M : 0|2@1+ (1,0) [0|0] \"\" A", " SG_ two m2 : 16|8@1+ (1,0) [0|0] \"\" A",
                         " SG_ ext m3M : 24|8@1+ (1,0) [0|0] \"\" A", " SG_ after : 32|8@1+ (1,0) [0|0] \"\" A"}));
  ASSERT_EQ(r.file.Error().sText, "");
  const TSymbol& m = r.Msg(0);
  EXPECT_EQ(r.Sig(0, 0).nStart, 0);  // Motorola 7 is stored mirrored
  EXPECT_TRUE(r.Sig(0, 0).fMotorola);
  EXPECT_TRUE(r.Sig(0, 0).fSigned);
  EXPECT_EQ(r.Sig(0, 0).dOffset, -40);
  EXPECT_EQ(r.Sig(0, 0).dMax, 87.5);
  EXPECT_EQ(r.Sig(0, 0).sUnit, "degC");
  EXPECT_EQ(r.Sig(0, 1).nStart, 11);
  EXPECT_EQ(r.Sig(0, 2).nStart, 12);
  EXPECT_EQ(m.Mux.sName, "sw");
  ASSERT_EQ(m.Mux.Muxs.size(), 1u);
  EXPECT_EQ(m.Mux.Muxs[0].nValue, 2);
  EXPECT_EQ(m.Mux.Muxs[0].Vars[0].sName, "two");
  EXPECT_EQ(m.Mux.MuxType, TMuxType::mtExtMux);  // "ext m3M" is not stored
  EXPECT_EQ(m.Mux.GlVars.size(), 4u);
  // Receivers "A,B": only A; "Vector__XXX" links nothing.
  const auto& nets = r.file.Networks();
  ASSERT_EQ(nets.size(), 2u);
  ASSERT_EQ(nets[0].SymLnks.size(), 1u);
  EXPECT_EQ(nets[0].SymLnks[0].xfDirect, TDirection::xfBidirectional);  // sends it and receives signals
  EXPECT_EQ(nets[1].SymLnks.size(), 1u);  // B receives "intel" only
  EXPECT_EQ(nets[1].SymLnks[0].GlVarLnks.size(), 1u);
  EXPECT_EQ(nets[1].SymLnks[0].xfDirect, TDirection::xfReceive);
}

TEST(CandbReader, ValueTablesNamedSharedAndForSwitches) {
  const std::string body = Lines({"BO_ 1 M1: 8 A", " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" B", " SG_ X : 8|8@1+ (1,0) [0|0] \"\" B",
                                  "BO_ 2 M2: 8 A", " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" B", " SG_ X : 8|8@1+ (1,0) [0|0] \"\" B",
                                  " SG_ sw M : 16|2@1+ (1,0) [0|0] \"\" B", " SG_ a m1 : 24|8@1+ (1,0) [0|0] \"\" B",
                                  "VAL_ 1 Speed 0 \"Stop\" 1 \"Go\" ;", "VAL_ 2 Speed 0 \"Stop\" 1 \"Run\" ;",
                                  "VAL_ 1 X 1 \"x\" ;", "VAL_ 2 X 1 \"y\" ;", "VAL_ 2 sw 0 \"Off\" 1 \"On\" 2 \"ON\" ;"});
  TRead r(kHead + body);
  ASSERT_EQ(r.file.Error().sText, "");
  EXPECT_EQ(r.Sig(0, 0).sEnumName, "VtSig_Speed");
  EXPECT_EQ(r.Sig(1, 0).sEnumName, "VtSig_Speed1");
  EXPECT_EQ(r.Sig(0, 1).sEnumName, "VtSig_X");
  EXPECT_EQ(r.Sig(1, 1).sEnumName, "");  // a one-character name clashes: the table is dropped
  // The switch's table names the multiplexers; the stored table numbers repeated texts.
  const TSymbol& m2 = r.Msg(1);
  ASSERT_EQ(m2.Mux.Muxs.size(), 3u);
  EXPECT_EQ(m2.Mux.Muxs[0].sName, "On");  // multiplexer 1 came first with its signal
  EXPECT_EQ(m2.Mux.Muxs[1].sName, "Off");
  EXPECT_EQ(m2.Mux.Muxs[2].sName, "ON");
  const TEnumLink* sw = r.M().FindEnum(m2.Mux.sEnumName);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->Values[2].sValue, "ON2");
  // An identifier 1Fh in a value position is the integer 31.
  TRead hex(kHead + Lines({"BO_ 1 M1: 8 A", " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" B", "VAL_ 1 Speed 1Fh \"hex\" ;"}));
  ASSERT_EQ(hex.Table(hex.Sig(0, 0)).size(), 1u);
  EXPECT_EQ(hex.Table(hex.Sig(0, 0))[0].nOrdinal, 31);
  // Equal tables are shared.
  TRead shared(kHead + Lines({"BO_ 1 M1: 8 A", " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" B", "BO_ 2 M2: 8 A",
                              " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" B", "VAL_ 1 Speed 0 \"Stop\" 1 \"Go\" ;",
                              "VAL_ 2 Speed 1 \"Go\" 0 \"Stop\" ;"}));
  EXPECT_EQ(shared.Sig(1, 0).sEnumName, "VtSig_Speed");
  EXPECT_EQ(shared.M().Enums.size(), 1u);
  TRead separate(kHead + Lines({"BO_ 1 M1: 8 A", " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" B", "BO_ 2 M2: 8 A",
                                " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" B", "VAL_ 1 Speed 0 \"Stop\" 1 \"Go\" ;",
                                "VAL_ 2 Speed 1 \"Go\" 0 \"Stop\" ;"}),
                 false);
  EXPECT_EQ(separate.M().Enums.size(), 2u);
}

// Entries and scalings that repeat the bytes of an earlier statement are taken from it; bytes that
// only begin alike, and tables added in between, must not be.
TEST(CandbReader, RepeatedEntriesAndScalingsReadAsTheirOwnText) {
  TRead r(kHead + Lines({"BO_ 1 M1: 8 A", " SG_ a : 0|8@1+ (0.5,-40) [-40|87.5] \"\" B",
                         " SG_ b : 8|8@1+ (0.5,-40) [-40|87.5] \"\" B", " SG_ c : 16|8@1+ (0.5,-40) [-40|87.55] \"\" B",
                         " SG_ d : 24|8@1+ (0.5,-40) [-40|87.5] \"\" B", " SG_ e : 32|8@1+ (0.5,-40) [-40|87.5]\"\" B",
                         "BO_ 2 M2: 8 A", " SG_ sw M : 0|2@1+ (1,0) [0|0] \"\" B", " SG_ f m0 : 8|8@1+ (1,0) [0|0] \"\" B",
                         "BO_ 3 M3: 8 A", " SG_ g : 0|8@1+ (1,0) [0|0] \"\" B",
                         // The same bytes up to the first ";", which stands inside a text.
                         "VAL_ 1 a 1 \"x;y\" ;", "VAL_ 1 b 1 \"x;z\" ;",
                         // Equal entries: c shares a's table; the switch's own table (not shared)
                         // comes after it, and g, with the same entries again, shares the newest.
                         "VAL_ 1 c 0 \"Off\" 1 \"On\" ;", "VAL_ 2 sw 0 \"Off\" 1 \"On\" ;", "VAL_ 3 g 0 \"Off\" 1 \"On\" ;",
                         "VAL_ 1 d 0 \"Off\" 1 \"On\" ;"}));
  ASSERT_EQ(r.file.Error().sText, "");
  for (const size_t s : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(r.Sig(0, s).dFactor, 0.5) << s;
    EXPECT_EQ(r.Sig(0, s).dOffset, -40) << s;
    EXPECT_EQ(r.Sig(0, s).dMin, -40) << s;
    EXPECT_EQ(r.Sig(0, s).dMax, 87.5) << s;
  }
  EXPECT_EQ(r.Sig(0, 2).dMax, 87.55);
  ASSERT_EQ(r.Table(r.Sig(0, 0)).size(), 1u);
  EXPECT_EQ(r.Table(r.Sig(0, 0))[0].sValue, "x;y");
  ASSERT_EQ(r.Table(r.Sig(0, 1)).size(), 1u);
  EXPECT_EQ(r.Table(r.Sig(0, 1))[0].sValue, "x;z");
  EXPECT_EQ(r.Sig(0, 2).sEnumName, "VtSig_c");
  EXPECT_EQ(r.Msg(1).Mux.sEnumName, "VtSig_sw");
  EXPECT_EQ(r.Sig(2, 0).sEnumName, "VtSig_sw");
  EXPECT_EQ(r.Sig(0, 3).sEnumName, "VtSig_sw");
  EXPECT_EQ(r.M().Enums.size(), 4u);
}

TEST(CandbReader, CommentsAttributesAndValueTypes) {
  TRead r(kHead + Lines({"BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" B", " SG_ t : 8|8@1+ (1,0) [0|0] \"\" B",
                         "BO_ 2147483650 E: 8 A", "CM_ SG_ 1 s \"say \\\"hi\\\"\";", "CM_ BO_ 1 \"two\r\nlines\";",
                         "BA_DEF_ BO_  \"VFrameFormat\" ENUM  \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";",
                         "BA_DEF_ BO_  \"CANFD_BRS\" ENUM  \"0\",\"1\";", "BA_DEF_ SG_ \"SigType\" ENUM \"Default\",\"Range\",\"X\",\"ASCII\";",
                         "BA_DEF_DEF_ \"CANFD_BRS\" \"1\";", "BA_ \"GenMsgCycleTime\" BO_ 1 100;", "BA_ \"VFrameFormat\" BO_ 2147483650 3;",
                         "BA_ \"CANFD_BRS\" BO_ 2147483650 0;", "BA_ \"GenSigStartValue\" SG_ 1 s 10h;", "BA_ \"SPN\" SG_ 1 t 190;",
                         "BA_ \"SigType\" SG_ 1 t 3;", "BA_ \"BusType\" \"CAN FD\";", "SIG_VALTYPE_ 1 s : 1;"}));
  ASSERT_EQ(r.file.Error().sText, "");
  EXPECT_EQ(r.Sig(0, 0).sComment, "say \"hi\"");
  EXPECT_EQ(r.Msg(0).sComment, "two\r\nlines");
  EXPECT_EQ(r.Msg(0).Mux.CycleTime.nValue, 100);
  EXPECT_EQ(r.Msg(1).Type_, TCanDBFrameType::ftExtendedCAN);  // J1939PG of 8 bytes without J1939 support
  EXPECT_FALSE(r.Msg(1).fBRS);
  EXPECT_TRUE(r.Msg(0).fBRS);  // the attribute's default
  EXPECT_EQ(std::get<int64_t>(r.Sig(0, 0).oDefaultValue), 16);
  EXPECT_EQ(r.Sig(0, 1).nSPN, 190);
  EXPECT_EQ(r.Sig(0, 1).dDataType, TDataType::dtString);
  EXPECT_EQ(r.Sig(0, 0).dDataType, TDataType::dtFloat);
  EXPECT_EQ(r.M().Bus.Type, TBusType::btCANFD);
}

TEST(CandbReader, LenientAndStoppedReadings) {
  // Statements before the first BU_ or BO_ do nothing (the keyword list of NS_).
  TRead ns(Lines({"NS_ : CM_ BA_ VAL_ 1 x", "BO_ 1 M: 8 A"}));
  EXPECT_EQ(ns.file.Error().sText, "");
  EXPECT_EQ(ns.M().GlSyms.size(), 1u);
  // A text that ends inside a statement ends the reading, reported: the cut signal is not kept,
  // since what it lacks (its scaling, range, unit) would be taken from nowhere.
  TRead cut(kHead + "BO_ 1 M: 8 A\r\n SG_ s : 0|8@1+ (1,0");
  EXPECT_EQ(cut.file.Error().sText, "SG_ statement of signal s incomplete (the file ends) on line 6");
  EXPECT_TRUE(cut.Msg(0).Mux.GlVars.empty());
  // A failure stops at its statement and keeps what came before.
  TRead broken(kHead + Lines({"BO_ 1 M: 8 A", "BO_ 2 N: 8AB A", "BO_ 3 O: 8 A"}));
  EXPECT_TRUE(broken.file.OpenResult());
  EXPECT_EQ(broken.file.Error().sText, "'8AB' is not a valid integer value on line 6");
  EXPECT_EQ(broken.M().GlSyms.size(), 1u);
  // A number beyond 64 bits in a value table or value type of a message that is not there is
  // passed over with its statement; where the statement is taken, it ends the reading there.
  const std::string big = "99999999999999999999";
  for (const std::string& statement : {"VAL_ 9 s 1 \"a\" " + big + " \"b\" ;", "SIG_VALTYPE_ 9 s : " + big + ";"}) {
    TRead passed(kHead + Lines({"BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" B", statement.c_str(), "BO_ 3 O: 8 A"}));
    EXPECT_EQ(passed.file.Error().sText, "") << statement;
    EXPECT_EQ(passed.M().GlSyms.size(), 2u) << statement;
  }
  for (const std::string& statement : {"VAL_ 1 s 1 \"a\" " + big + " \"b\" ;", "SIG_VALTYPE_ 1 s : " + big + ";"}) {
    TRead taken(kHead + Lines({"BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" B", statement.c_str(), "BO_ 3 O: 8 A"}));
    EXPECT_EQ(taken.file.Error().sText, "'" + big + "' is not a valid integer value on line 7") << statement;
    EXPECT_EQ(taken.M().GlSyms.size(), 1u) << statement;
  }
  // The version check.
  kelo::candb::TDBCFile v;
  EXPECT_FALSE(v.LoadFromBytes(Lines({"VERSION \"1.0\""}), "v.dbc", "2.0"));
  EXPECT_EQ(v.Error().sText, "CANdb Network file not supported!");
  // A file that is not there.
  kelo::candb::TDBCFile missing;
  EXPECT_FALSE(missing.LoadFromFile("/nonexistent/x.dbc"));
  EXPECT_TRUE(missing.Opened());
  EXPECT_NE(missing.Error().sText, "");
}

TEST(CandbReader, EncodingsAndSettings) {
  // Valid UTF-8 stays UTF-8; other bytes are Windows-1252.
  TRead utf8(kHead + Lines({"BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\xC2\xB0" "C\" B"}));
  EXPECT_EQ(utf8.Sig(0, 0).sUnit, "\xC2\xB0" "C");
  TRead ansi(kHead + Lines({"BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\xB0" "C\" B"}));
  EXPECT_EQ(ansi.Sig(0, 0).sUnit, "\xC2\xB0" "C");
  // The reading settings come from the registry store.
  kelo::testing::TTempDir dir;
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(
      dir / "user.reg", "[Software\\\\Kelo\\\\Tavex\\\\6.0]\n\"OptimizeEnums\"=dword:00000000\n\"MaxBufferSize\"=dword:00000010\n"));
  ::setenv("KELO_REGISTRY_DIR", dir.Path().c_str(), 1);
  TDBCFile file;
  ::unsetenv("KELO_REGISTRY_DIR");
  EXPECT_FALSE(file.OptimizeEnums());
  EXPECT_TRUE(file.AssignMuxVtNames());
  EXPECT_EQ(file.MaxBufferSize(), 16384);
}

// A text that is no CANdb file, or a line that does not read, is reported (with its line where
// it has one), never a silent success.
TEST(CandbReader, TextOfAnotherKindIsNoCANdbFile) {
  struct TCase {
    const char* what;
    std::string text;
  };
  const TCase cases[] = {
      {"empty", ""},
      {"blanks", " \r\n\t\r\n"},
      {"passwd", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"},
      {"proc version", "Linux version 6.1.0 (gcc version 12.2.0) #1 SMP PREEMPT_DYNAMIC\n"},
      {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16)},
      {"keyword not first on its line", "name BO_ 1 M: 8 A\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TDBCFile file;
    EXPECT_FALSE(file.LoadFromBytes(c.text, "x.dbc"));
    EXPECT_TRUE(file.Opened());
    EXPECT_EQ(file.Error().sText, TDBCFile::kNotCANdb);
    EXPECT_EQ(file.Error().nLine, 0);
    EXPECT_TRUE(file.SymbolObjects().GlSyms.empty());
  }
  // Each statement keyword on its own makes a (small) CANdb file.
  for (const char* text : {"VERSION \"\"\n", "NS_ :\n", "BS_:\n", "BU_: A\n", "  BO_ 1 M: 8 A\n", "CM_ \"x\";\n"}) {
    SCOPED_TRACE(text);
    TDBCFile file;
    EXPECT_TRUE(file.LoadFromBytes(text, "x.dbc"));
    EXPECT_EQ(file.Error().sText, "");
  }
}

// Every outcome of a reading and a writing is one error value: its kind (what callers such as
// kalvo inspect tell apart: a file that is none, one that read with errors, a reading that was
// stopped), its line where it has one, and its text.
TEST(CandbReader, EveryOutcomeIsAnErrorOfItsKind) {
  using kelo::candb::TDbcErrorCode;
  struct TCase {
    const char* what;
    std::string text;
    const char* version;
    bool open_result;
    TDbcErrorCode code;
    int line;
  };
  const TCase cases[] = {
      {"read", kHead + Lines({"BO_ 1 M: 8 A"}), "", true, TDbcErrorCode::deNone, 0},
      {"a statement failed", kHead + Lines({"BO_ 1 M: 8 A", "BO_ 2 N: 8AB A"}), "", true, TDbcErrorCode::deStatement, 6},
      {"a line passed over", kHead + Lines({"BO_ x M: 8 A", "BO_ 2 N: 8 A"}), "", true, TDbcErrorCode::deLineSkipped, 5},
      {"a NUL byte", kHead + std::string("BO_ 1 M: 8 A\r\n\0\r\n", 17), "", true, TDbcErrorCode::deLineSkipped, 6},
      {"no CANdb text", "name=value\n", "", false, TDbcErrorCode::deNotCANdb, 0},
      {"another version", Lines({"VERSION \"1.0\""}), "2.0", false, TDbcErrorCode::deVersion, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TDBCFile file;
    EXPECT_EQ(file.LoadFromBytes(c.text, "x.dbc", c.version), c.open_result);
    EXPECT_EQ(file.Error().eCode, c.code);
    EXPECT_EQ(static_cast<bool>(file.Error()), c.code != TDbcErrorCode::deNone);
    EXPECT_EQ(file.Error().nLine, c.line);
    EXPECT_EQ(file.Error().sText.empty(), c.code == TDbcErrorCode::deNone) << file.Error().sText;
    if (c.code == TDbcErrorCode::deLineSkipped) {
      ASSERT_FALSE(file.Problems().empty());
      EXPECT_EQ(file.Problems().front().sText, file.Error().sText);
    }
  }
  TDBCFile missing;
  EXPECT_FALSE(missing.LoadFromFile("/nonexistent/x.dbc"));
  EXPECT_EQ(missing.Error().eCode, TDbcErrorCode::deUnreadable);
  // Writing: a target that cannot be written, and a writing that was stopped (nothing written).
  TRead one(kHead + Lines({"BO_ 1 M: 8 A"}));
  kelo::testing::TTempDir dir;
  EXPECT_FALSE(one.file.SaveToFile(dir / "missing-folder/x.dbc", "v"));
  EXPECT_EQ(one.file.Error().eCode, TDbcErrorCode::deUnwritten);
  EXPECT_FALSE(one.file.Error().sText.empty());
  one.file.SetUserTerminate(true);
  EXPECT_FALSE(one.file.SaveToFile(dir / "stopped.dbc", "v"));
  EXPECT_EQ(one.file.Error().eCode, TDbcErrorCode::deStopped);
  EXPECT_FALSE(kelo::platform::FileExists(dir / "stopped.dbc"));
}

TEST(CandbReader, FilesOfProcAreReadToTheirEnd) {
  // /proc files report a size of 0 whatever they hold.
  if (!kelo::platform::FileExists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  TDBCFile file;
  EXPECT_FALSE(file.LoadFromFile("/proc/self/status"));
  EXPECT_EQ(file.Error().sText, TDBCFile::kNotCANdb);
  // A CANdb text behind a pipe-like file that reports no size reads as well.
  kelo::testing::TTempDir dir;
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(dir / "x.dbc", kHead + Lines({"BO_ 1 M: 8 A"})));
  TDBCFile regular;
  EXPECT_TRUE(regular.LoadFromFile(dir / "x.dbc"));
  EXPECT_EQ(regular.SymbolObjects().GlSyms.size(), 1u);
}

TEST(CandbReader, NulByteIsNamedWithItsLine) {
  const std::string body = Lines({"BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" B", "BO_ 2 N: 8 A",
                                  " SG_ t : 0|8@1+ (1,0) [0|0] \"\" B", "BO_ 3 O: 8 A"});
  // Between two statements, inside a name, inside a string, at the very end; a file that holds a
  // NUL byte on any path (mapped or read, ASCII, UTF-8 or Windows-1252) reports it.
  struct TCase {
    const char* what;
    std::string text;
    std::string error;
    size_t messages;
  };
  std::string in_string = kHead + body;
  in_string.insert(in_string.find("\"\" B") + 1, 1, '\0');
  const TCase cases[] = {
      {"between statements", kHead + Lines({"BO_ 1 M: 8 A"}) + std::string(1, '\0') + Lines({"BO_ 2 N: 8 A", "BO_ 3 O: 8 A"}),
       "NUL byte (not text) on line 6", 3},
      {"in a name", kHead + "BO_ 1 M" + std::string(1, '\0') + "x: 8 A\r\n" + Lines({"BO_ 2 N: 8 A", "BO_ 3 O: 8 A"}),
       "NUL byte (not text) on line 5", 3},
      {"in a string", in_string, "NUL byte in a string constant on line 6", 1},
      {"at the end", kHead + body + std::string(3, '\0'), "NUL byte (not text) on line 10", 3},
      {"Windows-1252", kHead + Lines({"BO_ 1 M\xB0: 8 A"}) + std::string(1, '\0') + Lines({"BO_ 2 N: 8 A"}),
       "NUL byte (not text) on line 6", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRead r(c.text);
    EXPECT_TRUE(r.file.OpenResult());
    EXPECT_EQ(r.file.Error().sText, c.error);
    EXPECT_GT(r.file.Error().nLine, 0);
    EXPECT_FALSE(r.file.Problems().empty());
    EXPECT_EQ(r.M().GlSyms.size(), c.messages);
    // The same from a file.
    kelo::testing::TTempDir dir;
    ASSERT_TRUE(kelo::platform::WriteFileAtomic(dir / "x.dbc", c.text));
    TDBCFile file;
    file.LoadFromFile(dir / "x.dbc");
    EXPECT_EQ(file.Error().sText, c.error);
    EXPECT_EQ(file.SymbolObjects().GlSyms.size(), c.messages);
  }
}

TEST(CandbReader, MalformedMessageAndSignalLinesAreReported) {
  struct TCase {
    const char* line;
    std::string error;  // of line 5, the one after the head
  };
  const TCase cases[] = {
      {"BO_ -1 Neg: 8 A", "BO_ statement with a negative message identifier '-1' on line 5"},
      {"BO_ x y: z", "BO_ statement without a message identifier ('x' found) on line 5"},
      {"BO_ 7 : 8 A", "BO_ statement without a message name (':' found) on line 5"},
      {"BO_ 7 Name: A", "BO_ statement without a message length (the line ends) on line 5"},
      {"BO_ 7 Name", "BO_ statement without a message length (the line ends) on line 5"},
      {"BO_ 7 Name: -8 A", "BO_ statement with a negative message length '-8' on line 5"},
      {"BO_", "BO_ statement without a message identifier (the line ends) on line 5"},
      {"BO_ 1 M: 8 A\r\n SG_ : 0|8@1+ (1,0) [0|0] \"\" B", "SG_ statement without a signal name (':' found) on line 6"},
      {"BO_ 1 M: 8 A\r\n SG_ s : 0|8@1+ (1,0) [0|0]", "SG_ statement of signal s incomplete (the line ends) on line 6"},
      {"BO_ 1 M: 8 A\r\n SG_ s : 0|8", "SG_ statement of signal s incomplete (the line ends) on line 6"},
      // A line cut after the name: the next line's keyword is no multiplexer indicator.
      {"BO_ 1 M: 8 A\r\n SG_ s", "SG_ statement of signal s incomplete (the line ends) on line 6"},
      {"BO_ 1 M: 8 A\r\n SG_ s m1", "SG_ statement of signal s incomplete (the line ends) on line 6"},
      // Characters that no name holds: the name read is cut, and that is said.
      {"BO_ 7 te<st&]]>: 8 A", "BO_ statement with the name 'te<st&]]>': a name holds letters, digits and '_' only on line 5"},
      {"BO_ 1 M: 8 A\r\n SG_ te<st&]]> : 0|8@1+ (1,0) [0|0] \"\" B",
       "SG_ statement with the name 'te<st&]]>': a name holds letters, digits and '_' only on line 6"},
      // Two messages with one identifier: the earlier one is lost, which the file says with both lines.
      {"BO_ 2 First: 8 A", "BO_ statement of message After with the identifier 002h of message First (line 5) on line 6"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    TRead r(kHead + c.line + "\r\n" + Lines({"BO_ 2 After: 8 A", " SG_ a : 0|8@1+ (1,0) [0|0] \"\" B"}));
    EXPECT_TRUE(r.file.OpenResult());
    EXPECT_EQ(r.file.Error().sText, c.error);
    EXPECT_GT(r.file.Error().nLine, 0);
    ASSERT_EQ(r.file.Problems().size(), 1u);
    // The reading goes on after the line.
    ASSERT_FALSE(r.M().GlSyms.empty());
    EXPECT_EQ(r.M().GlSyms.back().sName, "After");
    EXPECT_EQ(r.M().GlSyms.back().Mux.GlVars.size(), 1u);
  }
  // Every such line is listed; the first is the error.
  TRead two(kHead + Lines({"BO_ -1 A: 8 A", "BO_ x y: z", "BO_ 3 C: 8 A"}));
  ASSERT_EQ(two.file.Problems().size(), 2u);
  EXPECT_EQ(two.file.Problems()[1].sText, "BO_ statement without a message identifier ('x' found) on line 6");
  EXPECT_EQ(two.file.Error().nLine, 5);
  EXPECT_EQ(two.M().GlSyms.size(), 1u);
}

// A signal that no frame can carry, a cycle time beyond 32 bits and a file that ends inside a signal
// statement are reported with their lines: the model never keeps a signal of length -1 or a
// wrapped number, and the reading is not whole.
TEST(CandbReader, SignalsNoFrameCanCarryCutStatementsAndHugeCycleTimesAreReported) {
  struct TCase {
    const char* line;
    std::string error;  // of line 6
  };
  const TCase cases[] = {
      {" SG_ s : 2147483647|64@1+ (1,0) [0|0] \"\" B",
       "SG_ statement of signal s with start bit 2147483647 (0 to 511, a frame of 64 bytes) on line 6"},
      {" SG_ s : 4294967296|8@1+ (1,0) [0|0] \"\" B",
       "SG_ statement of signal s with start bit 4294967296 (0 to 511, a frame of 64 bytes) on line 6"},
      {" SG_ s : -1|8@1+ (1,0) [0|0] \"\" B",
       "SG_ statement of signal s with start bit -1 (0 to 511, a frame of 64 bytes) on line 6"},
      {" SG_ s : 512|1@1+ (1,0) [0|0] \"\" B",
       "SG_ statement of signal s with start bit 512 (0 to 511, a frame of 64 bytes) on line 6"},
      {" SG_ s : 0|0@1+ (1,0) [0|0] \"\" B", "SG_ statement of signal s with a length of 0 bits (1 to 64) on line 6"},
      {" SG_ s : 0|65@1+ (1,0) [0|0] \"\" B", "SG_ statement of signal s with a length of 65 bits (1 to 64) on line 6"},
      {" SG_ s M : 7|4294967304@0+ (1,0) [0|0] \"\" B",
       "SG_ statement of signal s with a length of 4294967304 bits (1 to 64) on line 6"},
      {"BA_ \"GenMsgCycleTime\" BO_ 1 4294967396;", "GenMsgCycleTime of 4294967396 ms does not fit 32 bits on line 6"},
      {"BA_DEF_DEF_ \"GenMsgCycleTime\" -4294967196;",
       "GenMsgCycleTime default of -4294967196 ms does not fit 32 bits on line 6"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    TRead r(kHead + Lines({"BO_ 1 M: 8 A", c.line, "BO_ 2 After: 8 A", " SG_ a : 0|8@1+ (1,0) [0|0] \"\" B"}));
    EXPECT_TRUE(r.file.OpenResult());
    EXPECT_EQ(r.file.Error().sText, c.error);
    ASSERT_EQ(r.M().GlSyms.size(), 2u);
    EXPECT_TRUE(r.M().GlSyms[0].Mux.GlVars.empty());
    EXPECT_EQ(r.M().GlSyms[0].Mux.nLength, -1);  // no switch was taken either
    EXPECT_FALSE(r.M().GlSyms[0].Mux.CycleTime.IsDefined);
    EXPECT_FALSE(r.M().CycleTime.IsDefined);
    EXPECT_EQ(r.M().GlSyms[1].Mux.GlVars.size(), 1u);
  }
  // Cut inside the last signal statement, wherever the cut falls.
  const std::string whole = " SG_ last : 8|16@1- (0.0625,0) [-50|150] \"degC\" B";
  for (size_t cut = 9; cut < whole.size() - 8; cut += 4) {
    const std::string text = kHead + Lines({"BO_ 1 M: 8 A", " SG_ a : 0|8@1+ (1,0) [0|0] \"\" B"}) + whole.substr(0, cut);
    SCOPED_TRACE(whole.substr(0, cut));
    TRead r(text);
    EXPECT_EQ(r.file.Error().nLine, 7) << r.file.Error().sText;
    EXPECT_NE(r.file.Error().sText.find("incomplete"), std::string::npos) << r.file.Error().sText;
    ASSERT_EQ(r.M().GlSyms.size(), 1u);
    EXPECT_EQ(r.M().GlSyms[0].Mux.GlVars.size(), 1u);  // "last" is not kept
  }
}

// The switch line the writer gives a message that has multiplexed signals but no switch reads as
// it always did: nothing, and no report.
TEST(CandbReader, WrittenEmptySwitchReadsWithoutReport) {
  TRead r(kHead + Lines({"BO_ 1 M: 8 A", " SG_ <Empty> M : -1|-1@1+ (1,0) [0|0] \"\" Vector__XXX",
                         " SG_ a m1 : 8|8@1+ (1,0) [0|0] \"\" B"}));
  EXPECT_EQ(r.file.Error().sText, "");
  EXPECT_TRUE(r.file.Problems().empty());
  ASSERT_EQ(r.M().GlSyms.size(), 1u);
  EXPECT_EQ(r.Msg(0).Mux.Muxs.size(), 1u);
}

// The node looked up last while the node list was built is found afterwards too: the first message
// may come from the last node listed, and a signal's first receiver may be it.
TEST(CandbReader, LastListedNodeSendsAndReceivesFirst) {
  TRead r(Lines({"VERSION \"\"", "BU_: A B", "BO_ 1 M: 8 B", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" A",
                 "BO_ 2 N: 8 A", " SG_ t : 0|8@1+ (1,0) [0|0] \"\" B"}));
  ASSERT_EQ(r.file.Error().sText, "");
  const auto& nets = r.file.Networks();
  ASSERT_EQ(nets.size(), 2u);
  ASSERT_EQ(nets[1].SymLnks.size(), 2u);  // B sends M and receives t of N
  EXPECT_EQ(nets[1].SymLnks[0].nIdx, 0);
  EXPECT_EQ(nets[1].SymLnks[0].xfDirect, TDirection::xfSend);
  EXPECT_EQ(nets[1].SymLnks[1].nIdx, 1);
  EXPECT_EQ(nets[1].SymLnks[1].xfDirect, TDirection::xfReceive);
  TRead first(Lines({"VERSION \"\"", "BU_: A B", "BO_ 1 M: 8", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" B"}));
  ASSERT_EQ(first.file.Networks().size(), 2u);
  ASSERT_EQ(first.file.Networks()[1].SymLnks.size(), 1u);  // B receives s
  EXPECT_EQ(first.file.Networks()[1].SymLnks[0].xfDirect, TDirection::xfReceive);
}
