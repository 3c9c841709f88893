// The board-type catalogue: range texts both ways, the embedded resource, the fallback, availability.
#include <gtest/gtest.h>

#include <string_view>

#include "Files.Classes.h"
#include "Kelo.XML.Helpers.h"
#include "Project.Classes.h"
#include "TempDir.h"

using namespace kelo::model;

namespace {

// The span views the literal's bytes without copying; string literals live for the whole program,
// so the view stays valid.
std::span<const unsigned char> Bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(RangeTextTest, ReadsRanges) {
  const struct {
    const char* text;
    uint64_t mask;
  } cases[] = {
      {"0-3,7", 0x8F}, {"3-1", 0}, {"x", 1}, {"-", 0}, {"", 0}, {"all", 0xFFF}, {"0-11", 0xFFF},
      {"2, 4 - 5", 0x34}, {"0-100", 0xFFF}, {"99999999999999999999", 1}, {"11,12,63,64", 0x800},
  };
  // RangeToMask takes 12 as the number of bits and 0xFFF as the mask for "all". Ranges outside the
  // bits are clipped: "0-100" gives 0xFFF, and in "11,12,63,64" only 11 fits, giving 0x800. Spaces
  // are allowed: "2, 4 - 5" gives bits 2, 4 and 5, i.e. 0x34.
  for (const auto& c : cases) EXPECT_EQ(TBaseOptionsIO::RangeToMask(c.text, 12, 0xFFF), c.mask) << c.text;
}

TEST(RangeTextTest, WritesRanges) {
  TCustomOptionsIO statistics("Statistic", kelo::localization::names::SLocalize_BoardOption_Statistics, 12);
  const struct {
    uint64_t mask;
    const char* range;
    const char* shown;
  } cases[] = {
      {0xFFF, "0-11", "Statistics [0..11] supported"},
      {0, "-", "Statistics [NONE] supported"},
      {0x8F, "0-3,7", "Statistics [0..3,7] supported"},
      {0x5, "0,2", "Statistics [0,2] supported"},
  };
  // MaskRange writes ranges as "a-b" and "-" for none, while GetAsString writes "[a..b]" and
  // "[NONE]". Non-adjacent bits stay separate: 0x5 gives "0,2".
  for (const auto& c : cases) {
    statistics.SetMask(c.mask);
    EXPECT_EQ(statistics.MaskRange(), c.range);
    EXPECT_EQ(statistics.GetAsString(), c.shown);
    // Written and read again gives the same mask.
    statistics.SetMaskRange(statistics.MaskRange());
    EXPECT_EQ(statistics.Mask(), c.mask);
  }
  // A negative index is never supported.
  EXPECT_FALSE(statistics.SupportOf(-1));
}

TEST(RangeTextTest, ModuleIds) {
  TModuleIDsIO ids;
  // ANY is kept as a flag apart from the mask, so the mask stays 0 and the range shows "-".
  ids.SetMaskRange("ANY");
  EXPECT_TRUE(ids.AnySupported());
  EXPECT_EQ(ids.Mask(), 0u);
  EXPECT_EQ(ids.MaskRange(), "-");
  // "any" is accepted in lower case and written back in upper case after the numbered range.
  ids.SetMaskRange("0-15,any");
  EXPECT_EQ(ids.Mask(), 0xFFFFu);
  EXPECT_EQ(ids.MaskRange(), "0-15,ANY");
  // A range without ANY clears the flag.
  ids.SetMaskRange("3");
  EXPECT_FALSE(ids.AnySupported());
  EXPECT_EQ(ids.MaskRange(), "3");
}

TEST(BoardTypesTest, TheEmbeddedCatalogueHoldsTheSevenBoardTypes) {
  // The default constructor reads the embedded catalogue and keeps the file's order: 0 to 4, then
  // 252, then 16, not sorted by number.
  TBoardTypes catalogue;
  ASSERT_EQ(catalogue.Count(), 7);
  const int numbers[] = {0, 1, 2, 3, 4, 252, 16};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(catalogue.Items(i)->Number, numbers[i]);
    EXPECT_EQ(catalogue.Items(i)->Name, "Board type " + std::to_string(numbers[i]));
    EXPECT_TRUE(catalogue.Items(i)->IsStdType);
    EXPECT_FALSE(catalogue.Items(i)->PictureFile().empty());
  }
  const TBoardType* b1 = catalogue.Find(1);
  EXPECT_EQ(b1->DigitalInputs.MaskRange(), "0-3");
  EXPECT_TRUE(b1->DigitalInputs.SupportPullUpOf(3));
  EXPECT_FALSE(b1->DigitalInputs.SupportPullUpOf(4));
  EXPECT_EQ(b1->Analog12Inputs.MaskRange(), "0-3,7");
  // Bits 0-3 and 7 come from the 12-bit inputs (0x8F) and bits 8-15 are all set, giving 0xFF8F.
  EXPECT_EQ(b1->AnalogInputs(), 0xFF8Fu);
  EXPECT_TRUE(b1->Analog12Outputs.SupportRangeOf(3));
  EXPECT_EQ(b1->DigitalOutputs.MaskRange(), "-");
  const TBoardType* b2 = catalogue.Find(2);
  EXPECT_EQ(b2->Description, "8 digital Lowside outputs");
  EXPECT_TRUE(b2->DigitalOutputs.SupportPWMOf(7));
  EXPECT_FALSE(b2->DigitalOutputs.SupportOpenLoadDetectOf(0));
  EXPECT_TRUE(b2->DigitalInputs.SupportFrequencyOf(5));
  EXPECT_FALSE(b2->DigitalInputs.SupportDutycycleOf(6));
  const TBoardType* b4 = catalogue.Find(4);
  EXPECT_EQ(b4->CANopenParams.AsString(), "Protocol");
  EXPECT_EQ(b4->ModuleIDs.MaskRange(), "-");
  EXPECT_TRUE(b4->ModuleIDs.AnySupported());
  EXPECT_TRUE(b4->DigitalOutputs.SupportOpenLoadDetectOf(0));
  EXPECT_EQ(catalogue.Find(252)->CANopenParams.AsString(), "ALL");
  const TBoardType* b16 = catalogue.Find(16);
  EXPECT_EQ(b16->CANopenParams.AsString(), "Protocol,NodeID,BRS,Bitrate,NominalBitrate,DataBitrate");
  EXPECT_EQ(b16->ModuleIDs.MaskRange(), "0-15,ANY");
  EXPECT_EQ(b16->KoTcSensors.MaskRange(), "0-3");
  EXPECT_EQ(b16->CurveDefinitions.MaskRange(), "0-7");
  EXPECT_EQ(b16->DigitalInputs.MaskRange(), "-");
  EXPECT_EQ(catalogue.DisplayNameOf(16, "?"), "Board type 16");
  EXPECT_EQ(catalogue.DisplayNameOf(17, "?"), "?");
  // Lookup by name ignores case.
  EXPECT_EQ(catalogue.Find("BOARD TYPE 3"), catalogue.Find(3));
}

TEST(BoardTypesTest, DamagedCataloguesFallBackToBoardType16) {
  // Empty text, non-XML, a wrong root, a wrong or missing FormatVersion, or a board type lacking a
  // Number each leave a single built-in board type 16.
  const char* damaged[] = {
      "", "<not xml", "<Other FormatVersion=\"1\"/>", "<DroxBrikkFdBoardTypes FormatVersion=\"2\"/>",
      "<DroxBrikkFdBoardTypes/>", "<DroxBrikkFdBoardTypes FormatVersion=\"1\"><BoardType Name=\"x\"/></DroxBrikkFdBoardTypes>",
  };
  for (const char* text : damaged) {
    TBoardTypes catalogue(Bytes(text));
    ASSERT_EQ(catalogue.Count(), 1) << text;
    const TBoardType* b = catalogue.Items(0);
    EXPECT_EQ(b->Number, 16);
    EXPECT_EQ(b->Name, "Board type 16");
    EXPECT_TRUE(b->IsStdType);
    EXPECT_EQ(b->Statistics.MaskRange(), "0-11");
    EXPECT_EQ(b->Functions.MaskRange(), "0-39");
    EXPECT_EQ(b->KoTcSensors.MaskRange(), "0-3");
    EXPECT_EQ(b->DigitalOutputs.MaskRange(), "-");
  }
}

TEST(BoardTypesTest, ReadingRules) {
  const char* xml = R"(<?xml version="1.0"?>
<DroxBrikkFdBoardTypes FormatVersion="1" Version="1.0">
  <BoardType Name="First" Number="7" DISupportPullDown="1">
    <DigitalInput IOs="0-3"><PullUp>ALL</PullUp></DigitalInput>
    <DigitalOutput>0-1<PWM>all</PWM></DigitalOutput>
    <Statistics>0-2</Statistics>
    <Functions>5</Functions>
  </BoardType>
  <BoardType Name="Duplicate" Number="7"/>
  <Comment/>
  <BoardType Name="Undefined" Number="255"><Curve>0-7</Curve></BoardType>
  <BoardType Name="NoInputs" Number="8"><DigitalInput IOs="-"><PullUp>ALL</PullUp></DigitalInput></BoardType>
</DroxBrikkFdBoardTypes>)";
  // The second board type with Number 7 is dropped and the first kept, and the Comment element is
  // skipped, so three board types remain.
  TBoardTypes catalogue(Bytes(xml));
  ASSERT_EQ(catalogue.Count(), 3);
  const TBoardType* b = catalogue.Find(7);
  EXPECT_EQ(b->Name, "First");
  // Sub-option names match regardless of case, and ALL covers only the parent's range 0-3, giving
  // 0xF.
  EXPECT_EQ(b->DigitalInputs.GetSubOptions("pullup")->Mask(), 0xFu);
  // DISupportPullDown="1" is read as a range, so only input 1 supports pull-down.
  EXPECT_TRUE(b->DigitalInputs.SupportPullDownOf(1));
  EXPECT_FALSE(b->DigitalInputs.SupportPullDownOf(0));
  EXPECT_EQ(b->DigitalOutputs.MaskRange(), "0-1");
  EXPECT_EQ(b->DigitalOutputs.GetSubOptions("PWM")->MaskRange(), "0-1");
  EXPECT_EQ(b->Statistics.MaskRange(), "0-2");
  EXPECT_EQ(b->Functions.MaskRange(), "5");
  EXPECT_EQ(b->CANopenParams.AsString(), "Protocol");  // a new object holds only Protocol
  // ALL under a parent range of "-" gives an empty mask.
  EXPECT_EQ(catalogue.Find(8)->DigitalInputs.GetSubOptions("PullUp")->Mask(), 0u);
  // 255 is never found, not even when a board type carries it.
  EXPECT_EQ(catalogue.Items(1)->Number, 255);
  EXPECT_EQ(catalogue.Find(255), nullptr);
  EXPECT_EQ(catalogue.Find("Undefined"), nullptr);
  EXPECT_EQ(catalogue.DisplayNameOf(255, "none"), "none");
  // Defaults made on request are not added to the catalogue.
  TBoardType* d = catalogue.Find(42, true);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Number, 42);
  EXPECT_FALSE(d->IsStdType);
  EXPECT_EQ(d->Name, "Default board type");
  EXPECT_EQ(d->DigitalOutputs.GetSubOptions("PWM")->MaskRange(), "0-7");
  EXPECT_EQ(catalogue.Count(), 3);
  // A default made for an unknown name gets the number 255.
  TBoardType* named = catalogue.Find("Custom", true);
  EXPECT_EQ(named->Number, 255);
  EXPECT_EQ(named->Name, "Custom");
  // The info starts with a note and a blank line, then one line per option, ending with the
  // thermocouple line.
  const auto info = d->GetInfoText();
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "* = This board type is created temporarily and is only valid for the currently opened project or configuration.");
  EXPECT_EQ(info[1], "");
  EXPECT_EQ(info[2], "Digital Inputs [0..7] supported");
  EXPECT_EQ(info.back(), "Thermocouple Sensor [NONE] supported");
}

TEST(BoardTypesTest, BoardType16Availability) {
  TBoardTypes catalogue;
  TProject project;
  // Initialise the project for board type 16 with module ID 0.
  project.Init(catalogue.Find(16), 0, nullptr, true);
  EXPECT_EQ(project.BoardTypeNo(), 16);
  // One character per item, '1' when available, so whole lists compare as strings.
  auto available = [](const auto& list) {
    std::string bits;
    for (const auto& item : list) bits += item->Available() ? '1' : '0';
    return bits;
  };
  EXPECT_EQ(available(project.KoTcSensors()), "1111");
  EXPECT_EQ(available(project.Definitions()), "11111111");
  EXPECT_EQ(available(project.Curves()), "11111111");
  EXPECT_EQ(available(project.Statistics()), std::string(12, '1'));
  EXPECT_EQ(available(project.Functions()), std::string(40, '1'));
  EXPECT_EQ(available(project.DigitalInputs()), std::string(40, '0'));
  EXPECT_EQ(available(project.DigitalOutputs()), std::string(40, '0'));
  EXPECT_EQ(available(project.DigitalFunctions()), std::string(8, '0'));
  EXPECT_EQ(available(project.AnalogInputs()), std::string(16, '0'));
  EXPECT_EQ(available(project.AnalogOutputs()), "0000");
  EXPECT_EQ(available(project.FrequencyOutputs()), "00");
  EXPECT_EQ(available(project.RotaryEncoders()), "0000");
  EXPECT_EQ(project.AnalogInputs()[8]->FeType, TAnalogInputType::aii16Bit);
  EXPECT_EQ(project.AnalogInputs()[7]->Name(), "Input 7 (12-bit)");

  // Changing to board type 1 makes 12-bit inputs 0-3 and 7 and all 16-bit inputs available.
  project.KoTcSensors()[0]->SetEnabled(true);
  // The change to board type 1 switches off the enabled thermocouple sensor.
  project.Change(catalogue.Find(1), 5, nullptr, false);
  EXPECT_EQ(project.ModuleID(), 5);
  // The first eight are the 12-bit inputs (0-3 and 7 available), followed by the eight 16-bit
  // inputs.
  EXPECT_EQ(available(project.AnalogInputs()), "1111000111111111");
  EXPECT_FALSE(project.KoTcSensors()[0]->Enabled());
  EXPECT_EQ(project.BoardTypeText(), "Board type 1");
  // A number without a board type shows as "Unknown".
  project.SetBoardTypeNo(99);
  EXPECT_EQ(project.BoardTypeText(), "Unknown");
  // Module ID 254 is shown as ANY.
  project.SetModuleID(254);
  EXPECT_EQ(project.ModuleIDText(), "ANY");
}

TEST(XmlFileTest, WritesAndReadsBack) {
  kelo::testing::TTempDir dir;
  const std::string path = dir / "doc.xml";
  TkeloXMLFile out("Root", 1);
  // AddNode makes the new child the current node, so the attribute and value that follow are
  // written inside Child.
  out.AddNode("Child");
  out.WriteIntegerAttribute("Number", -5);
  out.WriteStringValue("Name", "x & y");
  ASSERT_TRUE(out.SaveToFile(path));
  std::string text;
  ASSERT_TRUE(out.SaveToStream(text));
  EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);
  // Children are indented by four spaces per level, and & is escaped in the text.
  EXPECT_NE(text.find("\n    <Child Number=\"-5\">\n        <Name>x &amp; y</Name>"), std::string::npos) << text;

  TkeloXMLFile in(path, 1, "Root");
  ASSERT_TRUE(in.Loaded()) << in.ErrorText();
  ASSERT_TRUE(in.FindNode("Child"));
  EXPECT_EQ(in.ReadIntegerAttribute("Number", 0), -5);
  EXPECT_EQ(in.ReadIntegerAttribute("Missing", 3), 3);
  EXPECT_EQ(in.ReadStringValue("Name", ""), "x & y");
  EXPECT_EQ(in.ReadStringValue("Other", "dflt"), "dflt");
  // The first call climbs from Child to Root; at the root there is no parent, so the second call
  // fails.
  EXPECT_TRUE(in.BackToParent());
  EXPECT_FALSE(in.BackToParent());

  // A reader that accepts version 0 at most rejects the file's version 1.
  TkeloXMLFile newer(path, 0, "Root");
  EXPECT_FALSE(newer.Loaded());
  TkeloXMLFile wrongRoot(path, 1, "Other");
  EXPECT_FALSE(wrongRoot.Loaded());
  TkeloXMLFile missing(dir / "none.xml", 1, "Root");
  EXPECT_FALSE(missing.Loaded());
  std::string none;
  // Without a loaded document, both saves fail and set ErrorText, which names only the file part
  // of the path.
  EXPECT_FALSE(missing.SaveToStream(none));
  EXPECT_EQ(missing.ErrorText(), "Error while saving file to stream");
  EXPECT_FALSE(missing.SaveToFile(dir / "x.xml"));
  EXPECT_EQ(missing.ErrorText(), "Error while saving file to 'x.xml'");
}

}  // namespace
