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
  ASSERT_EQ(r.file.LastError(), "");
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
  ASSERT_EQ(r.file.LastError(), "");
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
  ASSERT_EQ(r.file.LastError(), "");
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

TEST(CandbReader, CommentsAttributesAndValueTypes) {
  TRead r(kHead + Lines({"BO_ 1 M: 8 A", " SG_ s : 0|8@1+ (1,0) [0|0] \"\" B", " SG_ t : 8|8@1+ (1,0) [0|0] \"\" B",
                         "BO_ 2147483650 E: 8 A", "CM_ SG_ 1 s \"say \\\"hi\\\"\";", "CM_ BO_ 1 \"two\r\nlines\";",
                         "BA_DEF_ BO_  \"VFrameFormat\" ENUM  \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";",
                         "BA_DEF_ BO_  \"CANFD_BRS\" ENUM  \"0\",\"1\";", "BA_DEF_ SG_ \"SigType\" ENUM \"Default\",\"Range\",\"X\",\"ASCII\";",
                         "BA_DEF_DEF_ \"CANFD_BRS\" \"1\";", "BA_ \"GenMsgCycleTime\" BO_ 1 100;", "BA_ \"VFrameFormat\" BO_ 2147483650 3;",
                         "BA_ \"CANFD_BRS\" BO_ 2147483650 0;", "BA_ \"GenSigStartValue\" SG_ 1 s 10h;", "BA_ \"SPN\" SG_ 1 t 190;",
                         "BA_ \"SigType\" SG_ 1 t 3;", "BA_ \"BusType\" \"CAN FD\";", "SIG_VALTYPE_ 1 s : 1;"}));
  ASSERT_EQ(r.file.LastError(), "");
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
  EXPECT_EQ(ns.file.LastError(), "");
  EXPECT_EQ(ns.M().GlSyms.size(), 1u);
  // A text that ends inside a statement ends the reading.
  TRead cut(kHead + "BO_ 1 M: 8 A\r\n SG_ s : 0|8@1+ (1,0");
  EXPECT_EQ(cut.file.LastError(), "");
  ASSERT_EQ(cut.Msg(0).Mux.GlVars.size(), 1u);
  EXPECT_EQ(cut.Sig(0, 0).dOffset, 0);
  // A failure stops at its statement and keeps what came before.
  TRead broken(kHead + Lines({"BO_ 1 M: 8 A", "BO_ 2 N: 8AB A", "BO_ 3 O: 8 A"}));
  EXPECT_TRUE(broken.file.OpenResult());
  EXPECT_EQ(broken.file.LastError(), "'8AB' is not a valid integer value on line 6");
  EXPECT_EQ(broken.M().GlSyms.size(), 1u);
  // The version check.
  kelo::candb::TDBCFile v;
  EXPECT_FALSE(v.LoadFromBytes(Lines({"VERSION \"1.0\""}), "v.dbc", "2.0"));
  EXPECT_EQ(v.LastError(), "CANdb Network file not supported!");
  // A file that is not there.
  kelo::candb::TDBCFile missing;
  EXPECT_FALSE(missing.LoadFromFile("/nonexistent/x.dbc"));
  EXPECT_TRUE(missing.Opened());
  EXPECT_NE(missing.LastError(), "");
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
