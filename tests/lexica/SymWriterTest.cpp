// The writer writes the plain model. For every file of the fixtures and the peer files (and texts
// that hold what these lack, SymTexts.h), in every format generation and with either decimal
// separator of the old form: the text written reads back to a model that writes the same text
// again (the reader and the writer agree on every line), every item's Dump is the lines the whole
// file holds for it, and writing leaves the objects as the old form's writing leaves them (new
// markers). A saved file, plain or protected, reads back to what its text reads to.
#include <gtest/gtest.h>

#include <filesystem>

#include "Files.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"
#include "Lexica.Objects.h"
#include "SymTexts.h"
#include "TempDir.h"
#include "Writer.h"
#include "sym/SymIO.h"
#include "SymbolFiles.h"

using namespace kelo::lexica;

namespace {

constexpr int kVersions[] = {0x300, kFormat50, kFormat60, kFormat61};

TComPtr<TSymbols> Load(const std::filesystem::path& path) {
  TComPtr<TSymbols> root(new TSymbols());
  LoadSymbolFile(*root, path.string(), false, {});
  return root;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every item the file text holds, by its Dump text: symbols, multiplexers, the variables that are
// written (in the old form those with a marker, which the writing of the file assigned), signals,
// value tables and virtual variables.
void ExpectItemsInText(TSymbols& root, const std::string& text) {
  const int version = root.FnFormatVersion;
  const bool old_form = !IsNewFormVersion(version);
  const bool six = version == kFormat60 || version == kFormat61;
  for (const auto& s : root.Symbols()) {
    if (!six && IsFDType(s->FeType)) continue;
    EXPECT_TRUE(Holds(text, SymbolText(*s))) << SymbolText(*s);
    for (const auto& m : s->Multiplexers()->Items()) {
      EXPECT_TRUE(Holds(text, MultiplexerText(*m))) << MultiplexerText(*m);
      for (const auto& v : m->Variables()->Items())
        if (!old_form || v->FsMarkerChar != " ") {
          EXPECT_TRUE(Holds(text, VariableText(*v))) << VariableText(*v);
        }
    }
  }
  if (six) {
    for (const auto& s : root.Signals()->Items()) EXPECT_TRUE(Holds(text, SignalText(*s))) << SignalText(*s);
  }
  for (const auto& e : root.Enums()->Items()) EXPECT_TRUE(Holds(text, EnumText(*e))) << EnumText(*e);
  if (version == kFormat50) {
    for (const auto& v : root.VirtualVariables()->Items()) EXPECT_TRUE(Holds(text, VariableText(*v))) << VariableText(*v);
  }
}

// The text of the tree that `load` makes, in every format generation and with either decimal
// separator: it reads back to a model that writes it again, the items' texts are in it, and
// writing again writes the same and leaves the objects as they are.
void ExpectWritesWhatItReads(const std::string& name, const std::function<TComPtr<TSymbols>()>& load) {
  for (const int version : kVersions)
    for (const char separator : {'.', ','}) {
      SCOPED_TRACE(name + " " + std::to_string(version) + " " + separator);
      TComPtr<TSymbols> root = load();
      root->FnFormatVersion = version;
      SetLibraryDecimalSeparator(separator);
      const std::string text = BuildSymbolText(*root);
      ExpectItemsInText(*root, text);
      const sym::TSymRead back = sym::ReadSymText(text);
      ASSERT_TRUE(back.Ok()) << back.Error.Description() << " line " << back.Error.nLine << "\n" << text;
      EXPECT_EQ(back.File.nFormatVersion, version);
      SetLibraryDecimalSeparator(separator);
      EXPECT_EQ(SymFileText(back.File, version), text);
      // Writing again writes the same and leaves the objects as they are.
      const sym::TSymFile written = ModelOf(*root);
      SetLibraryDecimalSeparator(separator);
      EXPECT_EQ(BuildSymbolText(*root), text);
      EXPECT_EQ(ModelOf(*root), written);
    }
}

TEST(SymWriter, EveryFileWritesWhatItReadsBack) {
  int files = 0;
  for (const auto& path : SymbolFiles()) {
    ExpectWritesWhatItReads(path.string(), [&] { return Load(path); });
    // Saved by the objects and by the model, plain and protected: each file reads back to the model
    // its text reads to.
    kelo::testing::TTempDir dir;
    const sym::TSymRead read = sym::ReadSymFile(path.string());
    ASSERT_TRUE(SaveSymbolFile(*Load(path), dir / "objects.sym", false, {}));
    ASSERT_FALSE(sym::WriteSymFile(read.File, dir / "model.sym"));
    ASSERT_TRUE(SaveSymbolFile(*Load(path), dir / "objects-p.sym", true, "key 1"));
    ASSERT_FALSE(sym::WriteSymFile(read.File, dir / "model-p.sym", "key 1"));
    // A protected file is of format 6.0.
    const sym::TSymRead plain = sym::ReadSymText(sym::WriteSymText(read.File));
    const sym::TSymRead six = sym::ReadSymText(SymFileText(read.File, kFormat60));
    ASSERT_TRUE(plain.Ok() && six.Ok()) << plain.Error.Description() << six.Error.Description();
    const sym::TSymReadOptions protected_file{9, "key 1", true};
    const struct {
      const char* file;
      sym::TSymReadOptions options;
      const sym::TSymFile& expected;
    } saves[] = {{"objects.sym", {}, plain.File},
                 {"model.sym", {}, plain.File},
                 {"objects-p.sym", protected_file, six.File},
                 {"model-p.sym", protected_file, six.File}};
    for (const auto& save : saves) {
      SCOPED_TRACE(save.file);
      sym::TSymRead saved = sym::ReadSymFile(dir / save.file, save.options);
      ASSERT_TRUE(saved.Ok()) << saved.Error.Description();
      saved.File.sTitle = save.expected.sTitle;  // a file without a title is named by its file name
      EXPECT_EQ(saved.File, save.expected);
    }
    ++files;
  }
  for (const char* text : kRichSymTexts)
    ExpectWritesWhatItReads(text, [&] {
      TComPtr<TSymbols> root(new TSymbols());
      root->FnFormatVersion = 0x300;
      EXPECT_TRUE(ParseSymbolText(*root, text));
      return root;
    });
  ResetLibraryDecimalSeparator();
  EXPECT_GT(files, 0);
}

// A message key is written as "symbol multiplexer" where the multiplexer's frame (the start values
// of its variables and placed signals, its switch value) is the key's message, else as its bytes.
TEST(SymWriter, MessageKeysNameTheMultiplexerOfTheirFrame) {
  const std::string written =
      "FormatVersion=3.0 // Do not edit this line!\r\n"
      "MuxChar=#\r\n"
      "DecimalSeparator=,\r\n"
      "OldStyleDefaultValues=True\r\n"
      "FloatPrecision=2\r\n"
      "\r\n"
      "{SEND}\r\n"
      "\r\n"
      "[A]\r\n"
      "ID=100h\r\n"
      "Period=100 -p\r\n"
      "Picture=####aaaa bbbbbbbb \r\n"
      "#=M\t1 \r\n"
      "a=x\tunsigned  /d:3\r\n"
      "b=y\tsigned  /f:0,5 /d:-2\r\n"
      "\r\n"
      "[A]\r\n"
      "Picture=####aaaa \r\n"
      "#=N\t2 \r\n"
      "a=z\tunsigned \r\n"
      "\r\n"
      "{MESSAGEKEYS}\r\n"
      "F2=@\r\n"
      "F3=200h 2 01h 02h\r\n"
      "F4=300h 0 RTR\r\n"
      "\r\n"
      "{MACROKEYS}\r\n"
      "F5=\"hello\"\r\n"
      "\r\n";
  const std::string text = kRichSymTexts[2];
  for (const bool placed : {false, true}) {
    TComPtr<TSymbols> root(new TSymbols());
    root->FnFormatVersion = 0x300;
    ASSERT_TRUE(ParseSymbolText(*root, text));
    if (placed) {
      // A signal placed into the first multiplexer changes its frame: the key is its bytes.
      TSignal* g = root->Signals()->AppendSignal("Placed");
      g->FDef.eDataType = sym::dtUnsigned;
      g->FDef.nBitCount = 4;
      g->FDef.DefaultValue.eKind = TValue::TKind::vkInteger;
      g->FDef.DefaultValue.nValue = 9;
      root->Symbols()[0]->Multiplexers()->Items()[0]->MessageSignals()->AppendPlacement(g)->FnBitStart = 12;
    }
    root->FnFormatVersion = 0x300;
    std::string expected = written;
    expected.replace(expected.find('@'), 1, placed ? "100h 2 13h FEh" : "A M");
    SetLibraryDecimalSeparator(',');
    EXPECT_EQ(BuildSymbolText(*root), expected);
    EXPECT_EQ(SymFileText(ModelOf(*root), 0x300), expected);
  }
  ResetLibraryDecimalSeparator();
}

// An object refers to its value table and signal by reference: a table and a signal of another
// file, and a symbol taken out of its file, are written as the references find them.
TEST(SymWriter, ReferencesOutsideTheFileAreFollowed) {
  const char* text =
      "FormatVersion=6.0\n{ENUMS}\nenum Modes(0=\"Off\", 1=\"On\")\n{SIGNALS}\nSig=g unsigned 8 /e:Modes\n"
      "{SEND}\n[A]\nID=100h\nLen=8\nMux=On 0,8 1\nVar=v Modes 8,4\nSig=g 16\n[A]\nMux=Off 0,8 0\nVar=w unsigned 8,8\n";
  const char* other = "FormatVersion=6.0\n{ENUMS}\nenum modes(0=\"Off\", 1=\"Other\")\n{SIGNALS}\nSig=G signed 12 -m\n";
  // The symbol taken out of its file, its second multiplexer, and the text after the version line
  // of formats 6.0 and 6.1, which hold both.
  const std::string multiplexer =
      "Mux=Off 0,8 /e:modes \r\n"
      "Var=w unsigned 8,8 /e:modes\r\n"
      "Sig=G 40\r\n"
      "\r\n";
  const std::string symbol =
      "[A]\r\n"
      "ID=100h\r\n"
      "Len=8\r\n"
      "Mux=On 0,8 1 \r\n"
      "Var=v Modes 8,4\r\n"
      "Sig=g 16\r\n"
      "\r\n"
      "[A]\r\n" +
      multiplexer;
  const std::string since60 =
      "\r\n"
      "{ENUMS}\r\n"
      "Enum=Modes(0=\"Off\", 1=\"On\")\r\n"
      "\r\n"
      "{SIGNALS}\r\n"
      "Sig=g unsigned 8 /e:Modes\r\n"
      "\r\n"
      "{SEND}\r\n"
      "\r\n" +
      symbol;
  const struct {
    int version;
    std::string file;
  } kCases[] = {
      {0x300,
      "FormatVersion=3.0 // Do not edit this line!\r\n"
      "MuxChar=*\r\n"
      "DecimalSeparator=,\r\n"
      "\r\n"
      "{ENUMS}\r\n"
      "enum Modes(0=\"Off\", 1=\"On\")\r\n"
      "\r\n"
      "{SEND}\r\n"
      "\r\n"
      "[A]\r\n"
      "ID=100h\r\n"
      "Picture=******** ----aaaa -------- -------- -------- -------- -------- -------- \r\n"
      "*=On\t1 \r\n"
      "a=v\tModes \r\n"
      "\r\n"
      "[A]\r\n"
      "Picture=\r\n"
      "*=Off\r\n"
      "\r\n"},
      {kFormat50,
      "FormatVersion=5.0 // Do not edit this line!\r\n"
      "\r\n"
      "{ENUMS}\r\n"
      "enum Modes(0=\"Off\", 1=\"On\")\r\n"
      "\r\n"
      "{SEND}\r\n"
      "\r\n"
      "[A]\r\n"
      "ID=100h\r\n"
      "DLC=8\r\n"
      "Mux=On 0,8 1 \r\n"
      "Var=v Modes 8,4\r\n"
      "\r\n"
      "[A]\r\n"
      "Mux=Off 0,8 /e:modes \r\n"
      "Var=w unsigned 8,8 /e:modes\r\n"
      "\r\n"},
      {kFormat60, "FormatVersion=6.0 // Do not edit this line!\r\n" + since60},
      {kFormat61, "FormatVersion=6.1 // Do not edit this line!\r\n" + since60},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    TComPtr<TSymbols> root(new TSymbols()), others(new TSymbols());
    ASSERT_TRUE(ParseSymbolText(*root, text));
    ASSERT_TRUE(ParseSymbolText(*others, other));
    root->FnFormatVersion = c.version;
    TSymbol& s = *root->Symbols()[0];
    TMultiplexer& off = *s.Multiplexers()->Items()[1];
    TEnum* foreign = others->Enums()->Items()[0].Get();
    off.FEnum = TComPtr<TEnum>(foreign);
    off.Variables()->Items()[0]->FDef.Enum = TComPtr<TEnum>(foreign);
    off.MessageSignals()->AppendPlacement(others->Signals()->Items()[0].Get())->FnBitStart = 40;
    SetLibraryDecimalSeparator(',');
    EXPECT_EQ(BuildSymbolText(*root), c.file);
    // The old form's picture gives "v" the first marker and has no place for "w".
    if (c.version == 0x300) {
      EXPECT_EQ(s.Multiplexers()->Items()[0]->Variables()->Items()[0]->FsMarkerChar, "a");
      EXPECT_EQ(off.Variables()->Items()[0]->FsMarkerChar, " ");
    }
    s.Detach();
    EXPECT_EQ(SymbolText(s), symbol);
    EXPECT_EQ(MultiplexerText(off), multiplexer);
  }
  ResetLibraryDecimalSeparator();
}

}  // namespace
