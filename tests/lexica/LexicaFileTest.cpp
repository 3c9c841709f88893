// Symbol files through libLexica.so as a client uses it: the parser's errors with their lines, the
// writer's lines of each format version, round trips, protected files, the background open, and
// the files of other tools in ../shared/peer-files/sym.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Files.h"
#include "LexicaClient.h"
#include "SymbolModelText.h"
#include "TempDir.h"

using namespace kelo::lexica;
using kelo::testing::Lexica;
using kelo::testing::NewSymbols;
using kelo::testing::TModelText;
using kelo::testing::TRef;
using kelo::testing::TTempDir;
using kelo::testing::TText;

namespace {

class LexicaFile : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(Lexica().CanUnloadNow(), S_OK) << "an object of the library is still alive"; }
};

std::u16string U16(std::string_view s) { return kelo::platform::Utf8ToUtf16(s); }
std::string U8(const std::u16string& s) { return kelo::platform::Utf16ToUtf8(s); }

struct TParsed {
  bool ok = false;
  int type = 0, line = 0, index = 0, length = 0;
  std::string description;
};

TParsed ParseText(ISymbols* root, std::string_view text) {
  TParsed r;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(root->Parse(U16(text).c_str(), &ok), S_OK);
  r.ok = ok != 0;
  TRef<IParseError> e;
  root->get_ParseError(e.Out());
  e->get_ErrorType(&r.type);
  e->get_Line(&r.line);
  e->get_Index(&r.index);
  e->get_Length(&r.length);
  TText d;
  e->get_Description(d.Out());
  r.description = U8(d.Str());
  return r;
}

std::string AsString(ISymbols* root) {
  TText t;
  EXPECT_EQ(root->get_AsString(t.Out()), S_OK);
  return U8(t.Str());
}

std::string Model(ISymbols* root) { return TModelText().Of(root); }

// Polls IsOpened with a deadline.
bool AwaitOpened(ISymbols* root) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  VARIANT_BOOL opened = VARIANT_FALSE;
  while (std::chrono::steady_clock::now() < deadline) {
    root->get_IsOpened(&opened);
    if (opened) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int ErrorType(ISymbols* root, int* line = nullptr) {
  TRef<IParseError> e;
  root->get_ParseError(e.Out());
  int32_t t = 0, l = 0;
  e->get_ErrorType(&t);
  e->get_Line(&l);
  if (line) *line = l;
  return t;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Read, write, read again: the same model, and the second text equals the first.
void ExpectStableRoundTrip(ISymbols* first, const std::string& what) {
  const std::string model = Model(first);
  const std::string text = AsString(first);
  auto again = NewSymbols();
  const TParsed p = ParseText(again.Get(), text);
  ASSERT_TRUE(p.ok) << what << ": the written text does not read: " << p.description << " line " << p.line << "\n" << text;
  EXPECT_EQ(Model(again.Get()), model) << what << "\n" << text;
  EXPECT_EQ(AsString(again.Get()), text) << what;
}

// ---- The parser's errors ----

struct TErrorCase {
  int type;
  int line;
  const char* text;
};


// One text per error type that the grammar can reach, with the line the error names.
const TErrorCase kErrorCases[] = {
    {1, 2, "FormatVersion=6.0\n=\n"},
    {1, 2, "FormatVersion=6.0\nTitle=\"open\n"},
    {2, 4, "FormatVersion=6.0\n[A]\nID=1\n5\n"},
    {3, 2, "FormatVersion=6.0\nFoo=1\n"},
    {4, 2, "FormatVersion=6.0\nMuxChar=*\n"},
    {4, 4, "FormatVersion=5.0\n[A]\nID=1\nLen=8\n"},
    {5, 2, "FormatVersion=6.0\nTitle \"x\"\n"},
    {6, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /u\n"},
    {7, 3, "FormatVersion=6.0\n[A]\nLen=x\n"},
    {8, 2, "FormatVersion=6.0\nTitle=5\n"},
    {9, 3, "FormatVersion=6.0\n[A]\nID=x\n"},
    {10, 2, "FormatVersion=6.0\n[ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456]\n"},
    {11, 2, "FormatVersion=6.0\n[ ]\n"},
    {12, 2, "FormatVersion=6.0\n[rtr]\n"},
    {13, 1, "FormatVersion=6.2\n"},
    {15, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /f:\n"},
    {16, 2, "FormatVersion=6.0\nFloatDecimalPlaces=16\n"},
    {20, 6, "FormatVersion=6.0\n{RECEIVE}\n[A]\nID=10h\n[B]\nID=10h\n"},
    {21, 3, "FormatVersion=6.0\n[A]\nID=10h-20h\n"},
    {23, 2, "FormatVersion=6.0\n[A]\nLen=8\n"},
    {24, 6, "FormatVersion=6.0\n[A]\nID=100h\nMux=M 0,8 1\n[A]\nID=101h\nMux=N 0,8 2\n"},
    {25, 4, "FormatVersion=6.0\n[A]\nID=800h\nType=Standard\n"},
    {32, 4, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaaaaa\n"},
    {33, 4, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaa#aaa\n"},
    {34, 5, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaaaaaa\nb=x unsigned\n"},
    {35, 5, "FormatVersion=3.1\n[A]\nID=1\nPicture=aa--aaaa\na=x unsigned\n"},
    {40, 5, "FormatVersion=3.1\n[A]\nID=1\nPicture=******** ********\n*=M 1 1 100h\n"},
    {41, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /d:300\n"},
    {42, 3, "FormatVersion=3.1\n{MESSAGEKEYS}\nF2=100h 2 \"abc\"\n"},
    {50, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x nosuchtype 0,8\n"},
    {51, 5, "FormatVersion=6.0\n[A]\nID=1\nType=FDStandard\nVar=x unsigned 0,65\n"},
    {52, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x signed 0,1\n"},
    {53, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x bit 0,2\n"},
    {54, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x char 0,7\n"},
    {55, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x string 0,12\n"},
    {56, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x float 0,16\n"},
    {57, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x double 0,32\n"},
    {59, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x string 4,8\n"},
    {60, 5, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaaaaaa\na=x 3 unsigned\n"},
    {61, 6, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaaaaaa\na=x unsigned\na=y unsigned\n"},
    {62, 5, "FormatVersion=6.0\n[A]\nID=1\nVar=x bit 0,1\nVar=X bit 1,1\n"},
    {64, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /u:ABCDEFGHIJKLMNOPQ\n"},
    {65, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /ln:\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"},
    {66, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,0\n"},
    {67, 7, "FormatVersion=6.0\n{ENUMS}\nEnum=E(0=\"a\")\n{SENDRECEIVE}\n[A]\nID=1\nVar=x float 0,32 /e:E\n"},
    {68, 3, "FormatVersion=5.0\n{VIRTUALVARS}\nSig=x unsigned\n"},
    {70, 7, "FormatVersion=6.0\n[A]\nID=1\nMux=M 0,8 1\n[A]\nLen=8\nMux=M 0,8 2\n"},
    {71, 8, "FormatVersion=6.0\n[A]\nID=1\nLen=8\nMux=M 0,8 1\n[A]\nLen=8\nMux=N 0,8 1\n"},
    {71, 6, "FormatVersion=6.0\n[A]\nID=1\nMux=M 0,8 1\n[A]\nMux=N 0,8 1\n"},
    {72, 6, "FormatVersion=6.0\n[A]\nID=1\nMux=M 0,8 1\n[A]\nMux=N 0,4 2\n"},
    {73, 6, "FormatVersion=6.0\n[A]\nID=1\nMux=M 0,8 1\n[A]\nMux=N 8,8 2\n"},
    {74, 6, "FormatVersion=6.0\n{SEND}\n[A]\nID=1\n{RECEIVE}\n[A]\n"},
    {75, 6, "FormatVersion=6.0\n[A]\nID=1\nMux=M 0,8 1\n[A]\nMux=N 0,8 2 -m\n"},
    {76, 5, "FormatVersion=6.0\n[A]\nID=1\nLen=1\nMux=M 8,8 1\n"},
    {77, 5, "FormatVersion=3.1\n[A]\nID=1\nPicture=****aaaa\na=x unsigned\n"},
    {78, 8, "FormatVersion=3.1\n[A]\nID=1\nPicture=****aaaa\n*=M 1\n[A]\nPicture=aaaaaaaa\na=x unsigned\n"},
    {79, 6, "FormatVersion=5.0\n[A]\nID=1\nDLC=8\n[A]\nDLC=8\n"},
    {80, 3, "FormatVersion=6.0\n{ENUMS}\nTitle=\"x\"\n"},
    {81, 3, "FormatVersion=6.0\n{ENUMS}\nEnum=(0=\"a\")\n"},
    {82, 4, "FormatVersion=6.0\n{ENUMS}\nEnum=E(0=\"a\")\nEnum=e(1=\"b\")\n"},
    {83, 3, "FormatVersion=6.0\n{ENUMS}\nEnum=E 0=\"a\")\n"},
    {84, 3, "FormatVersion=6.0\n{ENUMS}\nEnum=E(0=\"a\" 1=\"b\")\n"},
    {90, 4, "FormatVersion=5.0\n[A]\nID=1\nDLC=9\n"},
    {91, 4, "FormatVersion=3.1\n{MESSAGEKEYS}\nF2=100h 0\nF2=101h 0\n"},
    {92, 3, "FormatVersion=3.1\n{MESSAGEKEYS}\nF2=Nobody\n"},
    {93, 7, "FormatVersion=3.1\n{RECEIVE}\n[A]\nID=1\nPicture=aaaaaaaa\n{MESSAGEKEYS}\nF2=A\n"},
    {94, 12, "FormatVersion=3.1\n[A]\nID=1\nPicture=****aaaa\n*=M 1\na=x unsigned\n[A]\nPicture=****aaaa\n*=N 2\na=x unsigned\n{MESSAGEKEYS}\nF2=A\n"},
    {95, 7, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaaaaaa\na=x unsigned\n{MESSAGEKEYS}\nF2=A Nothing\n"},
    {96, 7, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaaaaaa\na=x unsigned\n{MESSAGEKEYS}\nF2=A <Empty> y=1\n"},
    {110, 5, "FormatVersion=3.1\n[A]\nID=1\nPicture=aaaaaaaa\nab=x unsigned\n"},
    {111, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=5 unsigned 0,8\n"},
    {112, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x\n"},
    {113, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 - 5\n"},
    {114, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /5:1\n"},
    {120, 2, "FormatVersion=6.0\n{ENUMS\n"},
    {121, 2, "FormatVersion=6.0\n{FOO}\n"},
    {122, 2, "FormatVersion=6.0\n[A\nID=1\n"},
    {131, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0 8\n"},
    {132, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x int 0,8\n"},
    {133, 5, "FormatVersion=6.0\n{RECEIVE}\n[A]\nID=10h-20h\nType=J1939PG\n"},
    {134, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /spn:5\n"},
    {135, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x raw 0,12\n"},
    {136, 6, "FormatVersion=6.0\n[A]\nID=1\nMux=M 0,8 1\n[A]\nVar=x bit 8,1\n"},
    {140, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 64,1\n"},
    {141, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 60,8\n"},
    {145, 4, "FormatVersion=6.0\n[A]\nID=1\nVar=x string 0,16 /pos:\"ab\",1\n"},
    {146, 4, "FormatVersion=6.0\n[A]\nID=1\nLen=9\n"},
    {147, 5, "FormatVersion=6.0\n[A]\nID=1\nType=FDStandard\nLen=9\n"},
    {148, 6, "FormatVersion=6.0\n[A]\nID=1\nLen=8\n[A]\nLen=8\n"},
    {150, 3, "FormatVersion=6.0\n{SIGNALS}\nVar=x unsigned 8\n"},
    {151, 3, "FormatVersion=6.0\n{SIGNALS}\nSig=\"\" unsigned 8\n"},
    {152, 4, "FormatVersion=6.0\n{SIGNALS}\nSig=x unsigned 8\nSig=X unsigned 8\n"},
    {153, 3, "FormatVersion=6.0\n{SIGNALS}\nSig=x unsigned 0\n"},
    {154, 3, "FormatVersion=6.0\n{SIGNALS}\nSig=x unsigned 65\n"},
    {160, 3, "FormatVersion=6.0\n{ENUMS}\nEnum=E(99999999999=\"a\")\n"},
    {161, 3, "FormatVersion=6.0\n{ENUMS}\nEnum=E(FFFFFFFFFFh=\"a\")\n"},
};

TEST_F(LexicaFile, EachErrorOfTheGrammarWithItsLine) {
  auto root = NewSymbols();
  for (const auto& c : kErrorCases) {
    const TParsed p = ParseText(root.Get(), c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.type, c.type) << c.text << "\n" << p.description;
    EXPECT_EQ(p.line, c.line) << c.text << "\n" << p.description;
    EXPECT_FALSE(p.description.empty()) << c.text;
  }
}

TEST_F(LexicaFile, ErrorRecordNamesTheOffendingToken) {
  auto root = NewSymbols();
  // The position is in characters of the text, the length that of the token.
  TParsed p = ParseText(root.Get(), "// \xC3\xA4\xC3\xB6\nFormatVersion=6.0\nTitle=5\n");
  EXPECT_EQ(p.type, 8);
  EXPECT_EQ(p.index, 30);
  EXPECT_EQ(p.length, 1);
  EXPECT_EQ(p.description, "Error 008: String expected");
  p = ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /u:ABCDEFGHIJKLMNOPQ\n");
  EXPECT_EQ(p.description, "Error 064: Unit too long (max. 16 characters)");
  p = ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /f:\n");
  EXPECT_EQ(p.description, "Error 015: Missing value of parameter '/f'");
  p = ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=1\nVar=x unsigned 0,8 /d:300\n");
  EXPECT_EQ(p.description, "Error 041: Value not within range. Allowed value range is 0 to 255");
  p = ParseText(root.Get(), "FormatVersion=6.0\n{RECEIVE}\n[A]\nID=10h\n[B]\nID=10h\n");
  EXPECT_EQ(p.description, "Error 020: CAN ID already in use by receive-only symbol 'A'");
  p = ParseText(root.Get(), "FormatVersion=6.0\nTitle=\"open\n");
  EXPECT_EQ(p.description, "Error 001: Syntax error - Invalid string constant.");
  root->put_Language(7);
  p = ParseText(root.Get(), "FormatVersion=6.0\nTitle=5\n");
  EXPECT_EQ(p.description, "Fehler 008: Zeichenkette erwartet");
}

// ---- What the parser reads ----

TEST_F(LexicaFile, EdgeCasesOfTheParser) {
  auto root = NewSymbols();
  int32_t n = 0;
  // An empty text: an empty set of version 3.0.
  EXPECT_TRUE(ParseText(root.Get(), "").ok);
  root->get_FormatVersion(&n);
  EXPECT_EQ(n, 0x300);
  root->get_Count(&n);
  EXPECT_EQ(n, 0);
  // 6.1 with either decimal separator in effect; 6.2 is refused.
  EXPECT_TRUE(ParseText(root.Get(), "FormatVersion=6.1\n").ok);
  root->get_FormatVersion(&n);
  EXPECT_EQ(n, 0x601);
  EXPECT_TRUE(ParseText(root.Get(), "DecimalSeparator=,\nFormatVersion=6.1\n").ok);
  root->get_FormatVersion(&n);
  EXPECT_EQ(n, 0x601);
  EXPECT_EQ(ParseText(root.Get(), "FormatVersion=6.2\n").type, 13);
  // 7FFh is standard, 800h extended, eight hexadecimal digits extended whatever the value.
  ASSERT_TRUE(ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=7FFh\n[B]\nID=800h\n[C]\nID=00000100h\n").ok);
  const std::pair<int, bool> expected[] = {{0x7FF, false}, {0x800, true}, {0x100, true}};
  for (int i = 0; i < 3; ++i) {
    TRef<ISymbol> s;
    root->Item(i + 1, s.Out());
    VARIANT_BOOL ext = 0;
    s->get_CanId(&n);
    s->get_IsExtended(&ext);
    EXPECT_EQ(n, expected[i].first);
    EXPECT_EQ(ext != 0, expected[i].second);
  }
  // A second section with another identifier names the first one.
  TParsed p = ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=100h\nMux=M 0,8 1\n[A]\nID=200h\n");
  EXPECT_EQ(p.type, 24);
  EXPECT_NE(p.description.find("100h"), std::string::npos) << p.description;
  p = ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=1ABCDEFh\nMux=M 0,8 1\n[A]\nID=200h\n");
  EXPECT_NE(p.description.find("01ABCDEFh"), std::string::npos) << p.description;
  // A value table cut off at the end of the text is dropped.
  p = ParseText(root.Get(), "FormatVersion=6.0\n{ENUMS}\nEnum=Good(1=\"x\")\nEnum=Cut(0=\"a\", 1=\"b\"");
  EXPECT_EQ(p.type, 84);
  TRef<IEnums> enums;
  root->get_Enums(enums.Out());
  enums->get_Count(&n);
  EXPECT_EQ(n, 1);
  // The section of the first definition is named.
  p = ParseText(root.Get(), "FormatVersion=6.0\n{SEND}\n[A]\nID=1\n{RECEIVE}\n[A]\n");
  EXPECT_EQ(p.description, "Error 074: Symbol was first defined in section {SEND'}");
}

TEST_F(LexicaFile, ReadsTheContentOfEachGeneration) {
  auto root = NewSymbols();
  // 6.1: an identifier range with "..", CAN FD, signals placed with their own start values.
  const char* v61 =
      "FormatVersion=6.1 // Do not edit this line!\n"
      "Title=\"T\"\n"
      "{ENUMS}\n"
      "// states\n"
      "Enum=State(0=\"Off\", 1..3=\"On\" // lit\n"
      "  , 4=\"Err\") // worst\n"
      "{SIGNALS}\n"
      "Sig=Speed unsigned 16 -m /u:km/h /f:0.01 /o:-5 /max:600 /d:10 /t:0\n"
      "{RECEIVE}\n"
      "[Range]\n"
      "ID=100h..10Fh\n"
      "Type=FDStandard\n"
      "Len=12\n"
      "Sig=Speed 8 -h /d:20\n"
      "Var=State State 0,8 -t /ln:\"The state\" /color:\"red\" /weight:1.5 // a comment\n";
  const TParsed p = ParseText(root.Get(), v61);
  ASSERT_TRUE(p.ok) << p.description << " line " << p.line;
  TRef<ISymbol> s;
  root->Item(1, s.Out());
  int32_t n = 0;
  s->get_CanIdHi(&n);
  EXPECT_EQ(n, 0x10F);
  PsSymbolType type{};
  s->get_Type(&type);
  EXPECT_EQ(type, psSymbolTypeFDStandard);
  TRef<IMultiplexers> muxes;
  s->get_Multiplexers(muxes.Out());
  TRef<IMultiplexer> m;
  muxes->Item(1, m.Out());
  m->get_DLC(&n);
  EXPECT_EQ(n, 9);
  TRef<IVariables> vars;
  m->get_Variables(vars.Out());
  TRef<IVariable> v;
  vars->Item(1, v.Out());
  TText t;
  v->get_EnumName(t.Out());
  EXPECT_EQ(t.Str(), u"State");
  v->get_AttributeCount(&n);
  EXPECT_EQ(n, 2);
  v->get_Attribute(1, t.Out());
  EXPECT_EQ(t.Str(), u"color=\"red\"");
  TRef<IEnums> enums;
  root->get_Enums(enums.Out());
  VARIANT idx;
  VariantInit(&idx);
  idx.vt = VT_I4;
  idx.lVal = 1;
  TRef<IEnum> e;
  enums->Item(&idx, e.Out());
  e->get_Comment(t.Out());
  EXPECT_EQ(t.Str(), u"states");
  e->GetComment(2, t.Out());
  EXPECT_EQ(t.Str(), u"lit");
  e->GetComment(3, t.Out());
  EXPECT_EQ(t.Str(), u"worst");
  // The frame data holds the placed signal's own start value: raw (20 - -5) / 0.01 = 2500 = 09C4h, Motorola.
  m->get_DefaultData(1, &n);
  EXPECT_EQ(n, 0x09);
  m->get_DefaultData(2, &n);
  EXPECT_EQ(n, 0xC4);
  ExpectStableRoundTrip(root.Get(), "6.1");

  // 5.0: DLC, virtual variables.
  ASSERT_TRUE(ParseText(root.Get(),
                        "FormatVersion=5.0\nTitle=\"five\"\n{SENDRECEIVE}\n[A]\nID=18FF0000h\nType=Extended\nDLC=8\n"
                        "CycleTime=100 -p\nMux=M 0,4 3\nVar=x unsigned 8,12 -h /d:7\n{VIRTUALVARS}\nVar=v signed /u:V\n")
                  .ok);
  TRef<IVariables> vv;
  root->get_VirtualVariables(vv.Out());
  vv->get_Count(&n);
  EXPECT_EQ(n, 1);
  ExpectStableRoundTrip(root.Get(), "5.0");

  // The old form: header settings, a picture with an Intel and a Motorola group, a multiplexer given
  // by its bytes, function keys.
  const char* v31 =
      "FormatVersion=3.1 // Do not edit this line!\n"
      "MuxChar=#\n"
      "DecimalSeparator=,\n"
      "IntFormat=Motorola\n"
      "[Old]\n"
      "ID=123h\n"
      "Period=50\n"
      "Picture=######## aaaaaaaa aaaabbbb bbbbbbbb \n"
      "#=Mode 0 2 -m\n"
      "a=First int /f:0,5\n"
      "b=Second unsigned -m /o:1,25 T\n"
      "{MESSAGEKEYS}\n"
      "F2=Old Mode\n"
      "F3=7FFh 2 01h FFh\n"
      "{MACROKEYS}\n"
      "F4=\"hello\"\n";
  const TParsed old = ParseText(root.Get(), v31);
  ASSERT_TRUE(old.ok) << old.description << " line " << old.line;
  root->Item(1, s.Out());
  s->get_MuxStart(&n);
  EXPECT_EQ(n, 0);
  s->get_MuxLength(&n);
  EXPECT_EQ(n, 8);
  s->get_Multiplexers(muxes.Out());
  muxes->Item(1, m.Out());
  m->get_DisplayMode(reinterpret_cast<PsDisplayMode*>(&n));
  EXPECT_EQ(n, psDisplayOff);
  m->get_MuxValue(&n);
  EXPECT_EQ(n, 2);
  m->get_Variables(vars.Out());
  vars->Item(1, v.Out());
  VARIANT_BOOL mot = 0;
  v->get_IsMotorola(&mot);
  EXPECT_EQ(mot, VARIANT_TRUE);  // int follows IntFormat
  v->get_BitStart(&n);
  EXPECT_EQ(n, 8);
  v->get_BitCount(&n);
  EXPECT_EQ(n, 12);
  double f = 0;
  v->get_Factor(&f);
  EXPECT_EQ(f, 0.5);
  vars->Item(2, v.Out());
  v->get_BitStart(&n);
  EXPECT_EQ(n, 20);
  TCANMessage msg{};
  VARIANT_BOOL assigned = 0;
  root->get_MessageKeys(3, &msg, &assigned);
  EXPECT_TRUE(assigned);
  EXPECT_EQ(msg.CanId, 0x7FF);
  EXPECT_EQ(msg.DataLo, 0xFF01);
  root->get_MessageKeys(2, &msg, &assigned);
  EXPECT_TRUE(assigned);
  EXPECT_EQ(msg.DataLo & 0xFF, 2);
  ExpectStableRoundTrip(root.Get(), "3.1");
  root->put_DecimalSeparator(u".");
}

// ---- What the writer writes ----

TEST_F(LexicaFile, WriterLinesOfEachVersion) {
  auto root = NewSymbols();
  const char* source =
      "// exported\n"
      "FormatVersion=6.0\n"
      "UniqueVariables=True\n"
      "FloatDecimalPlaces=2\n"
      "Title=\"Demo\"\n"
      "IDMask=7FFh\n"
      "{ENUMS}\n"
      "Enum=errSigned(32767=\"Not Available\")\n"
      "{SENDRECEIVE}\n"
      "[\"My Symbol\"]\n"
      "ID=005h // first\n"
      "Len=8\n"
      "CycleTime=300\n"
      "Mux=Sel 0,8 12\n"
      "Var=temp1A signed 8,16 /u:\"deg C\" /f:0.0625 /e:errSigned\n"
      "Var=plain unsigned 24,8 /f:1 /o:0 /d:0\n"
      "[\"My Symbol\"]\n"
      "Len=8\n"
      "Mux=Other 0,8 9\n"
      "[Ext]\n"
      "ID=18FF0000h\n"
      "Type=Extended\n"
      "Len=4\n"
      "[Fd]\n"
      "ID=10h\n"
      "Type=FDStandard\n"
      "Len=64\n";
  const TParsed p = ParseText(root.Get(), source);
  ASSERT_TRUE(p.ok) << p.description << " line " << p.line;
  const std::string v60 =
      "// exported\r\n"
      "\r\n"
      "FormatVersion=6.0 // Do not edit this line!\r\n"
      "UniqueVariables=True\r\n"
      "FloatDecimalPlaces=2\r\n"
      "Title=\"Demo\"\r\n"
      "IDMask=7FFh\r\n"
      "\r\n"
      "{ENUMS}\r\n"
      "Enum=errSigned(32767=\"Not Available\")\r\n"
      "\r\n"
      "{SENDRECEIVE}\r\n"
      "\r\n"
      "[\"My Symbol\"]\r\n"
      "ID=005h\t// first\r\n"
      "Len=8\r\n"
      "CycleTime=300\r\n"
      "Mux=Sel 0,8 0Ch \r\n"
      "Var=temp1A signed 8,16 /u:\"deg C\" /f:0.0625 /e:errSigned\r\n"
      "Var=plain unsigned 24,8\r\n"
      "\r\n"
      "[\"My Symbol\"]\r\n"
      "Len=8\r\n"
      "Mux=Other 0,8 9 \r\n"
      "\r\n"
      "[Ext]\r\n"
      "ID=18FF0000h\r\n"
      "Type=Extended\r\n"
      "Len=4\r\n"
      "\r\n"
      "[Fd]\r\n"
      "ID=010h\r\n"
      "Type=FDStandard\r\n"
      "Len=64\r\n"
      "\r\n";
  EXPECT_EQ(AsString(root.Get()), v60);
  // 5.0: DLC instead of Len, "enum" tables, no CAN FD symbol.
  root->put_FormatVersion(0x500);
  std::string v50 = AsString(root.Get());
  EXPECT_NE(v50.find("FormatVersion=5.0 // Do not edit this line!\r\n"), std::string::npos);
  EXPECT_NE(v50.find("enum errSigned(32767=\"Not Available\")\r\n"), std::string::npos);
  EXPECT_NE(v50.find("DLC=8\r\n"), std::string::npos);
  EXPECT_EQ(v50.find("[Fd]"), std::string::npos);
  EXPECT_EQ(v50.find("Len="), std::string::npos);
  // 6.1: the same lines as 6.0 apart from the version.
  root->put_FormatVersion(0x601);
  std::string v61 = AsString(root.Get());
  EXPECT_EQ(v61.substr(v61.find("\r\n\r\nFormatVersion") + 27), v60.substr(v60.find("\r\n\r\nFormatVersion") + 27));
  // The old form: header characters, pictures, marker lines.
  auto old = NewSymbols();
  ASSERT_TRUE(ParseText(old.Get(),
                        "FormatVersion=3.1\n[Old]\nID=123h\nPeriod=50 -p\nPicture=******** aaaaaaaa\n*=Mode 12\n"
                        "a=First unsigned /f:0.5 // c\n")
                  .ok);
  EXPECT_EQ(AsString(old.Get()),
            "FormatVersion=3.1 // Do not edit this line!\r\n"
            "MuxChar=*\r\n"
            "DecimalSeparator=.\r\n"
            "\r\n"
            "{SENDRECEIVE}\r\n"
            "\r\n"
            "[Old]\r\n"
            "ID=123h\r\n"
            "Period=50 -p\r\n"
            "Picture=******** aaaaaaaa \r\n"
            "*=Mode\t0Ch \r\n"
            "a=First\tunsigned  /f:0.5\t// c\r\n"
            "\r\n");
}

TEST_F(LexicaFile, WriterWrapsLongValueTablesAndKeepsCommentsWithTheirValues) {
  auto root = NewSymbols();
  std::string text = "FormatVersion=6.0\n{ENUMS}\nEnum=Long(";
  for (int i = 0; i < 30; ++i) text += (i ? ", " : "") + std::to_string(i) + "=\"A rather long value text\"";
  text += ")\n";
  ASSERT_TRUE(ParseText(root.Get(), text).ok);
  const std::string out = AsString(root.Get());
  size_t lines = 0;
  for (size_t pos = out.find("Enum=Long("); pos < out.find(")\r\n"); pos = out.find("\r\n", pos) + 2) {
    const size_t end = out.find("\r\n", pos);
    EXPECT_LE(end - pos, 78u) << out.substr(pos, end - pos);
    if (lines > 0) {
      EXPECT_EQ(out.substr(pos, 2), "  ");
    }
    ++lines;
  }
  EXPECT_GT(lines, 10u);
  ExpectStableRoundTrip(root.Get(), "long table");
}

TEST_F(LexicaFile, SaveChoosesTheEncodingAndKeepsThePreviousFileOnFailure) {
  TTempDir dir;
  auto root = NewSymbols();
  ASSERT_TRUE(ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=1\nVar=t unsigned 0,8 /u:\xC2\xB0" "C\n").ok);
  VARIANT_BOOL ok = 0;
  const std::string path = dir / "a.sym";
  ASSERT_EQ(root->Save(U16(path).c_str(), &ok), S_OK);
  ASSERT_TRUE(ok);
  auto bytes = kelo::platform::ReadWholeFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("/u:\xB0" "C"), std::string::npos);  // Windows-1252
  // A name with a character above U+00FF makes the whole file UTF-8 with byte-order mark.
  ASSERT_TRUE(ParseText(root.Get(), "FormatVersion=6.0\n[\xE2\x82\xAC" "uro]\nID=1\nVar=t unsigned 0,8 /u:\xC2\xB0" "C\n").ok);
  ASSERT_EQ(root->Save(U16(path).c_str(), &ok), S_OK);
  bytes = kelo::platform::ReadWholeFile(path);
  EXPECT_EQ(bytes->substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(bytes->find("/u:\xC2\xB0" "C"), std::string::npos);
  // Both read back.
  ASSERT_EQ(root->Open(U16(path).c_str(), &ok), S_OK);
  ASSERT_TRUE(AwaitOpened(root.Get()));
  EXPECT_EQ(ErrorType(root.Get()), 0);
  TText t;
  root->get_PathName(t.Out());
  EXPECT_EQ(U8(t.Str()), path);
  // A folder that does not exist: error 10000 with the system's message, nothing written.
  ASSERT_EQ(root->Save(U16(dir / "missing/a.sym").c_str(), &ok), S_OK);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ErrorType(root.Get()), 10000);
  TRef<IParseError> e;
  root->get_ParseError(e.Out());
  e->get_Description(t.Out());
  EXPECT_NE(U8(t.Str()).find("missing"), std::string::npos);
  // No temporary files are left beside the target.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(LexicaFile, DumpWritesTheObjectsLinesToAStream) {
  struct TStream final : ISequentialStream {
    std::string data;
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* pv, uint32_t cb, uint32_t* written) override {
      data.append(static_cast<const char*>(pv), cb);
      if (written) *written = cb;
      return S_OK;
    }
  };
  auto root = NewSymbols();
  ASSERT_TRUE(ParseText(root.Get(), "FormatVersion=6.0\n{ENUMS}\nEnum=E(1=\"a\")\n{SIGNALS}\nSig=S bit\n[A]\nID=1\nLen=2\n"
                                    "Var=v unsigned 0,8 /e:E\nSig=S 9\n")
                  .ok);
  TStream stream;
  TRef<ISymbol> s;
  root->Item(1, s.Out());
  ASSERT_EQ(s->Dump(&stream), S_OK);
  EXPECT_EQ(stream.data, "[A]\r\nID=001h\r\nLen=2\r\nVar=v unsigned 0,8 /e:E\r\nSig=S 9\r\n\r\n");
  TRef<IMultiplexers> muxes;
  s->get_Multiplexers(muxes.Out());
  TRef<IMultiplexer> m;
  muxes->Item(1, m.Out());
  TRef<IVariables> vars;
  m->get_Variables(vars.Out());
  TRef<IVariable> v;
  vars->Item(1, v.Out());
  stream.data.clear();
  ASSERT_EQ(v->Dump(&stream), S_OK);
  EXPECT_EQ(stream.data, "Var=v unsigned 0,8 /e:E\r\n");
  stream.data.clear();
  ASSERT_EQ(m->Dump(&stream), S_OK);
  EXPECT_EQ(stream.data, "Len=2\r\nVar=v unsigned 0,8 /e:E\r\nSig=S 9\r\n\r\n");
  TRef<ISignals> sigs;
  root->get_Signals(sigs.Out());
  VARIANT idx;
  VariantInit(&idx);
  idx.vt = VT_I4;
  idx.lVal = 1;
  TRef<ISignal> sig;
  sigs->Item(&idx, sig.Out());
  stream.data.clear();
  ASSERT_EQ(sig->Dump(&stream), S_OK);
  EXPECT_EQ(stream.data, "Sig=S bit\r\n");
  TRef<IEnums> enums;
  root->get_Enums(enums.Out());
  TRef<IEnum> e;
  enums->Item(&idx, e.Out());
  stream.data.clear();
  ASSERT_EQ(e->Dump(&stream), S_OK);
  EXPECT_EQ(stream.data, "Enum=E(1=\"a\")\r\n");
}

// ---- Protected files and the background open ----

TEST_F(LexicaFile, ProtectedFileRoundTripAndWrongPassphrase) {
  TTempDir dir;
  auto root = NewSymbols();
  ASSERT_TRUE(ParseText(root.Get(), "FormatVersion=6.0\nTitle=\"Secret \xC3\xA4\"\n{ENUMS}\nEnum=E(1=\"one\")\n[A]\nID=1\nLen=8\n"
                                    "Var=v unsigned 0,8 /e:E /d:1 // \xE2\x82\xAC\n")
                  .ok);
  const std::string model = Model(root.Get());
  VARIANT_BOOL ok = 0;
  const std::string path = dir / "secret.sym", path2 = dir / "other.sym";
  EXPECT_EQ(root->SaveEncrypted(U16(path).c_str(), u"", &ok), S_OK);
  EXPECT_FALSE(ok);  // an empty passphrase
  ASSERT_EQ(root->SaveEncrypted(U16(path).c_str(), u"p\u00E4ss", &ok), S_OK);
  ASSERT_TRUE(ok);
  ASSERT_EQ(root->SaveEncrypted(U16(path2).c_str(), u"p\u00E4ss", &ok), S_OK);
  const std::string file = *kelo::platform::ReadWholeFile(path);
  // Plain ASCII lines; the check line is the same for every file of the passphrase.
  EXPECT_EQ(file.find("Secret"), std::string::npos);
  const std::string check = file.substr(0, file.find("\r\n"));
  EXPECT_EQ(check.size(), 44u);
  EXPECT_EQ(kelo::platform::ReadWholeFile(path2)->substr(0, 44), check);
  for (const char c : file) {
    EXPECT_TRUE(c == '\r' || c == '\n' || (c > ' ' && c < 127));
  }
  // The line "Len=8" (5 characters) is stored as Base64 of 10 bytes: 16 characters.
  bool found = false;
  for (size_t pos = 0; pos < file.size(); pos = file.find("\r\n", pos) + 2) {
    if (file.find("\r\n", pos) - pos == 16) found = true;
  }
  EXPECT_TRUE(found);

  auto back = NewSymbols();
  ASSERT_EQ(back->OpenEncrypted(U16(path).c_str(), u"p\u00E4ss", &ok), S_OK);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(AwaitOpened(back.Get()));
  EXPECT_EQ(ErrorType(back.Get()), 0);
  EXPECT_EQ(Model(back.Get()), model);

  // Another passphrase: error 500, the object keeps what it held and refuses a plain save.
  ASSERT_EQ(back->OpenEncrypted(U16(path).c_str(), u"wrong", &ok), S_OK);
  ASSERT_TRUE(AwaitOpened(back.Get()));
  int line = 0;
  EXPECT_EQ(ErrorType(back.Get(), &line), 500);
  EXPECT_EQ(line, -1);
  EXPECT_EQ(Model(back.Get()), model);
  EXPECT_EQ(back->Save(U16(dir / "plain.sym").c_str(), &ok), S_OK);
  EXPECT_FALSE(ok);
  // A damaged line is refused with its line.
  std::string damaged = file;
  damaged.insert(file.find("\r\n", 50) - 3, "!");
  WriteFile(dir / "damaged.sym", damaged);
  ASSERT_EQ(back->OpenEncrypted(U16(dir / "damaged.sym").c_str(), u"p\u00E4ss", &ok), S_OK);
  ASSERT_TRUE(AwaitOpened(back.Get()));
  EXPECT_EQ(ErrorType(back.Get(), &line), 999);
  EXPECT_EQ(line, 2);
}

TEST_F(LexicaFile, BackgroundOpenIsAwaitedThroughIsOpened) {
  TTempDir dir;
  std::string text = "FormatVersion=6.0\n{SENDRECEIVE}\n";
  for (int i = 0; i < 2000; ++i)
    text += "[M" + std::to_string(i) + "]\nID=" + std::to_string(i) + "\nLen=8\nVar=v unsigned 0,8\n";
  const std::string path = dir / "big.sym";
  WriteFile(path, text);
  auto root = NewSymbols();
  VARIANT_BOOL ok = 0, opened = VARIANT_TRUE;
  // A missing file: false at once, the opened flag unchanged.
  ASSERT_EQ(root->Open(U16(dir / "none.sym").c_str(), &ok), S_OK);
  EXPECT_FALSE(ok);
  root->get_IsOpened(&opened);
  EXPECT_FALSE(opened);
  ASSERT_EQ(root->Open(U16(path).c_str(), &ok), S_OK);
  ASSERT_TRUE(ok);
  // A second open while the first runs is refused; one that is taken found the first one ended
  // (the flag is set last), and is awaited in turn.
  VARIANT_BOOL second = VARIANT_FALSE;
  ASSERT_EQ(root->Open(U16(path).c_str(), &second), S_OK);
  ASSERT_TRUE(AwaitOpened(root.Get()));
  EXPECT_EQ(ErrorType(root.Get()), 0);
  int32_t n = 0;
  root->get_Count(&n);
  EXPECT_EQ(n, 2000);
  TText t;
  root->get_Title(t.Out());
  EXPECT_EQ(t.Str(), u"big");
  // The client may let go of the object while the open runs: the open keeps it alive.
  ASSERT_EQ(root->Open(U16(path).c_str(), &ok), S_OK);
  root.Reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Lexica().CanUnloadNow() != S_OK && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(LexicaFile, NonTextAndUnknownByteOrderMarksAreErrorsWithTheirLine) {
  TTempDir dir;
  struct TCase {
    std::string bytes;
    int type;
    int line;
  };
  const TCase cases[] = {
      {std::string("FormatVersion=6.0\r\n[A]\r\nID=1\r\n") + "\x01\x02\x03", 1, 4},
      {std::string("\xFF\xFE\x00\x00" "F\0\0\0", 8), 1, 1},                       // UTF-32
      {std::string("\x2B\x2F\x76\x38" "abc"), 1, 1},                               // UTF-7
      {std::string("\xEF\xBB\xBF" "FormatVersion=6.0\n[\xC3]\n"), 1, 2},           // bad UTF-8
      {std::string("\xFF\xFE" "F\0\n\0X", 7), 1, 2},                              // UTF-16 cut inside a character
      {std::string("\xFF\xFE" "F\0\n\0\x00\xDC", 8), 1, 2},                        // a lone surrogate
      {std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), 1, 1},
  };
  auto root = NewSymbols();
  for (const auto& c : cases) {
    const std::string path = dir / "x.sym";
    WriteFile(path, c.bytes);
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(root->Open(U16(path).c_str(), &ok), S_OK);
    ASSERT_TRUE(AwaitOpened(root.Get()));
    int line = 0;
    EXPECT_EQ(ErrorType(root.Get(), &line), c.type) << c.bytes;
    EXPECT_EQ(line, c.line) << c.bytes;
  }
  // UTF-16 in both byte orders reads.
  std::u16string u = u"FormatVersion=6.0\r\n[\u20AC]\r\nID=1\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (const char16_t c : u) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  for (const std::string& bytes : {le, be}) {
    WriteFile(dir / "u.sym", bytes);
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(root->Open(U16(dir / "u.sym").c_str(), &ok), S_OK);
    ASSERT_TRUE(AwaitOpened(root.Get()));
    EXPECT_EQ(ErrorType(root.Get()), 0);
    TRef<ISymbol> s;
    root->Item(1, s.Out());
    TText t;
    s->get_Name(t.Out());
    EXPECT_EQ(t.Str(), u"\u20AC");
  }
}

TEST_F(LexicaFile, EveryTruncationReadsOrNamesALine) {
  const std::string text =
      "// c\nFormatVersion=6.0\nTitle=\"T\"\n{ENUMS}\nEnum=E(0=\"a\", 1..2=\"b\" // x\n  ) -b\n{SIGNALS}\n"
      "Sig=S signed 12 -m /f:0.5 /d:-3\n{RECEIVE}\n[A]\nID=10h-1Fh\nLen=8\nMux=M 0,4 1\nVar=v unsigned 8,8 /e:E\n"
      "Sig=S 20 /d:1\n[A]\nLen=8\nMux=N 0,4 2\n";
  auto root = NewSymbols();
  for (size_t n = 0; n <= text.size(); ++n) {
    const TParsed p = ParseText(root.Get(), text.substr(0, n));
    if (!p.ok) {
      EXPECT_GE(p.line, 1) << n;
      EXPECT_LE(p.line, 18) << n;
    }
  }
}

// ---- Files of other tools ----

TEST_F(LexicaFile, PeerFilesReadOrNameALineAndRoundTrip) {
  const std::filesystem::path folder = KELO_PEER_FILES_DIR "/sym";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no peer files at " << folder;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    auto root = NewSymbols();
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(root->Open(U16(f.string()).c_str(), &ok), S_OK);
    ASSERT_TRUE(ok) << f;
    ASSERT_TRUE(AwaitOpened(root.Get())) << f;
    int line = 0;
    const int type = ErrorType(root.Get(), &line);
    TRef<IParseError> e;
    root->get_ParseError(e.Out());
    TText d;
    e->get_Description(d.Out());
    std::printf("  %-36s %s\n", f.filename().c_str(),
                type == 0 ? "reads" : (U8(d.Str()) + " (line " + std::to_string(line) + ")").c_str());
    if (type != 0) {
      EXPECT_GE(line, 1) << f;
      continue;
    }
    ExpectStableRoundTrip(root.Get(), f.filename().string());
  }
}

}  // namespace

// ---- Files that are no symbol text, and large tables ----

namespace {

struct TOpened {
  int type = 0, line = 0;
  std::string description;
};

TOpened OpenFile(ISymbols* root, const std::string& path) {
  TOpened r;
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(root->Open(U16(path).c_str(), &ok), S_OK);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(AwaitOpened(root));
  r.type = ErrorType(root, &r.line);
  TRef<IParseError> e;
  root->get_ParseError(e.Out());
  TText d;
  e->get_Description(d.Out());
  r.description = U8(d.Str());
  return r;
}

}  // namespace

TEST_F(LexicaFile, EmptyFileIsNoSymbolFile) {
  TTempDir dir;
  auto root = NewSymbols();
  for (const std::string& bytes : {std::string(), std::string(" "), std::string("\r\n\r\n"), std::string(" \t\n  \n"),
                                  std::string("\xEF\xBB\xBF"), std::string("\xEF\xBB\xBF\r\n"), std::string("\xFF\xFE", 2),
                                  std::string("\xFF\xFE \0\n\0", 6)}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    WriteFile(dir / "empty.sym", bytes);
    const TOpened r = OpenFile(root.Get(), dir / "empty.sym");
    EXPECT_EQ(r.type, 999);
    EXPECT_EQ(r.line, 1);
    EXPECT_NE(r.description.find("empty"), std::string::npos) << r.description;
  }
  // A file of a comment alone, without a FormatVersion, is still a file of format 3.0.
  WriteFile(dir / "old.sym", "// nothing yet\r\n");
  EXPECT_EQ(OpenFile(root.Get(), dir / "old.sym").type, 0);
}

TEST_F(LexicaFile, ProtectedFileWithoutItsPasswordSaysSo) {
  TTempDir dir;
  auto root = NewSymbols();
  ASSERT_TRUE(ParseText(root.Get(), "FormatVersion=6.0\n[A]\nID=1\nLen=8\nVar=v unsigned 0,8\n").ok);
  VARIANT_BOOL ok = 0;
  for (const char16_t* pass : {u"secret", u"p\u00E4ss", u"x"}) {
    const std::string path = dir / "secret.sym";
    ASSERT_EQ(root->SaveEncrypted(U16(path).c_str(), pass, &ok), S_OK);
    ASSERT_TRUE(ok);
    auto plain = NewSymbols();
    const TOpened r = OpenFile(plain.Get(), path);
    EXPECT_EQ(r.type, 999);
    EXPECT_EQ(r.line, 1);
    EXPECT_NE(r.description.find("protected"), std::string::npos) << r.description;
    EXPECT_NE(r.description.find("password"), std::string::npos) << r.description;
    EXPECT_EQ(r.description.find("Unknown keyword"), std::string::npos) << r.description;
    // With its password it opens.
    ASSERT_EQ(plain->OpenEncrypted(U16(path).c_str(), pass, &ok), S_OK);
    ASSERT_TRUE(AwaitOpened(plain.Get()));
    EXPECT_EQ(ErrorType(plain.Get()), 0);
  }
  // A plain file whose first line happens to be Base64 of another kind is read as text.
  WriteFile(dir / "b64.sym", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn\r\n");
  const TOpened b64 = OpenFile(root.Get(), dir / "b64.sym");
  EXPECT_NE(b64.type, 0);
  EXPECT_NE(b64.type, 999);
}

TEST_F(LexicaFile, IdentifierRangeIsKeptAsCanIdHi) {
  auto root = NewSymbols();
  ASSERT_TRUE(ParseText(root.Get(), "FormatVersion=6.0\n{RECEIVE}\n[A]\nID=00000022h-00000023h\nLen=8\n[B]\nID=10h\nLen=8\n").ok);
  TRef<ISymbol> a, b;
  root->Item(1, a.Out());
  root->Item(2, b.Out());
  int32_t lo = 0, hi = 0;
  a->get_CanId(&lo);
  a->get_CanIdHi(&hi);
  EXPECT_EQ(lo, 0x22);
  EXPECT_EQ(hi, 0x23);
  b->get_CanId(&lo);
  b->get_CanIdHi(&hi);
  EXPECT_EQ(lo, 0x10);
  EXPECT_EQ(hi, 0x10);  // a single identifier: the last one is the first
}

// Many multiplexer rows of one message and many values of one table read (and their rules still
// hold); the reading is linear in their number (bench/lexica/make_large_sym.py measures it).
TEST_F(LexicaFile, LargeMultiplexersAndValueTablesRead) {
  constexpr int kRows = 20000;
  std::string text = "FormatVersion=6.0\n{ENUMS}\nEnum=Big(";
  for (int i = 0; i < kRows; ++i) text += (i ? ", " : "") + std::to_string(i * 2) + "=\"v" + std::to_string(i) + "\"";
  text += ")\n{SENDRECEIVE}\n";
  for (int i = 0; i < kRows; ++i)
    text += std::string("[F]\n") + (i ? "" : "ID=100h\n") + "Len=8\nMux=R" + std::to_string(i) + " 0,16 " +
            std::to_string(i) + "\nVar=x" + std::to_string(i) + " unsigned 16,8 /e:Big\n";
  auto root = NewSymbols();
  const TParsed p = ParseText(root.Get(), text);
  ASSERT_TRUE(p.ok) << p.description << " line " << p.line;
  TRef<ISymbol> s;
  root->Item(1, s.Out());
  TRef<IMultiplexers> muxes;
  s->get_Multiplexers(muxes.Out());
  int32_t n = 0;
  muxes->get_Count(&n);
  EXPECT_EQ(n, kRows);
  TRef<IEnums> enums;
  root->get_Enums(enums.Out());
  TRef<IEnum> e;
  VARIANT index;
  VariantInit(&index);
  index.vt = VT_I4;
  index.lVal = 1;
  enums->Item(&index, e.Out());
  ASSERT_TRUE(e);
  e->get_Count(&n);
  EXPECT_EQ(n, kRows);
  // The rules still hold at the end of such a message and table: a repeated name, value or ordinal.
  struct TCase {
    std::string tail;
    int type;
  };
  const TCase cases[] = {
      {"[F]\nLen=8\nMux=r5 0,16 60000\n", 70},     // a name again (case ignored)
      {"[F]\nLen=8\nMux=New 0,16 17\n", 71},       // a value again with the same length
  };
  for (const TCase& c : cases) {
    auto again = NewSymbols();
    const TParsed q = ParseText(again.Get(), text + c.tail);
    EXPECT_FALSE(q.ok) << c.tail;
    EXPECT_EQ(q.type, c.type) << c.tail << q.description;
  }
  // A table whose values come in any order, with a repeated one last: refused (error 16).
  std::string table = "FormatVersion=6.0\n{ENUMS}\nEnum=T(";
  for (int i = kRows; i > 0; --i) table += std::to_string(i * 3) + "=\"a\", ";
  table += "1..2=\"low\", 4..5=\"mid\", 30000=\"again\")\n";
  auto t = NewSymbols();
  const TParsed q = ParseText(t.Get(), table);
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.type, 16);
  table.replace(table.find("30000=\"again\""), 13, "7=\"seven\"");
  EXPECT_TRUE(ParseText(t.Get(), table).ok);
  // Ranges overlapping one another, one after the other.
  EXPECT_EQ(ParseText(t.Get(), "FormatVersion=6.0\n{ENUMS}\nEnum=T(10..20=\"a\", 1=\"b\", 15=\"c\")\n").type, 16);
  EXPECT_EQ(ParseText(t.Get(), "FormatVersion=6.0\n{ENUMS}\nEnum=T(10..20=\"a\", 1=\"b\", 5..12=\"c\")\n").type, 16);
  EXPECT_EQ(ParseText(t.Get(), "FormatVersion=6.0\n{ENUMS}\nEnum=T(10..20=\"a\", 1=\"b\", 21..30=\"c\", 2..9=\"d\")\n").type, 0);
}

// A section of the old form without a picture drops the multiplexer it began with: the indexes of
// the symbol's multiplexers keep only those that stay (asan: no use of the dropped one).
TEST_F(LexicaFile, OldFormSectionsWithoutPictureLeaveNoMultiplexer) {
  auto root = NewSymbols();
  const TParsed p = ParseText(root.Get(), "[Message1]\nID=000h\t// apa\n");
  EXPECT_TRUE(p.ok) << p.description;
  TRef<ISymbol> s;
  root->Item(1, s.Out());
  ASSERT_TRUE(s);
  TRef<IMultiplexers> muxes;
  s->get_Multiplexers(muxes.Out());
  int32_t n = -1;
  muxes->get_Count(&n);
  EXPECT_EQ(n, 0);
}
