// The plain model of a symbol file (lexica/sym): every file of the fixtures and the peer files
// reads to the model that the interface's objects hold, and the model writes the same text as the
// objects; a reading that fails is a value with the error record's numbers and description.
#include <gtest/gtest.h>

#include <filesystem>

#include "Files.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"
#include "Lexica.Objects.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "TempDir.h"
#include "Writer.h"
#include "sym/SymIO.h"
#include "sym/SymWalk.h"
#include "SymbolFiles.h"

using namespace kelo::lexica;

namespace {

// The text the interface's objects write (AsString) after reading the file.
std::string ObjectsText(TSymbols& root) {
  if (!root.FfFormatVersionSet) root.FnFormatVersion = kFormat60;
  return BuildSymbolText(root);
}

TEST(SymModel, EveryFileReadsAndWritesAsTheObjectsDo) {
  int files = 0;
  for (const auto& path : SymbolFiles()) {
    SCOPED_TRACE(path.string());
    TComPtr<TSymbols> root(new TSymbols());
    const bool ok = LoadSymbolFile(*root, path.string(), false, {});
    const sym::TSymRead read = sym::ReadSymFile(path.string());
    EXPECT_EQ(read.Ok(), ok);
    EXPECT_EQ(read.Error.eCode, root->ParseError()->FError.eCode);
    EXPECT_EQ(read.Error.nLine, root->ParseError()->FError.nLine);
    EXPECT_EQ(read.Error.nIndex, root->ParseError()->FError.nIndex);
    EXPECT_EQ(read.Error.Description(), ok ? std::string() : root->ParseError()->Description(9));
    EXPECT_EQ(read.File, ModelOf(*root));
    // The model into objects and back is the same model; its text is that of the objects.
    TComPtr<TSymbols> filled(new TSymbols());
    FillObjects(read.File, *filled);
    EXPECT_EQ(ModelOf(*filled), read.File);
    EXPECT_EQ(sym::WriteSymText(read.File), ObjectsText(*root));
    ++files;
  }
  // The fixtures always; the peer files' many more where their folder is present (a clone on its
  // own has only the fixtures).
  const bool peers = std::filesystem::is_directory(std::string(KELO_PEER_FILES_DIR) + "/sym");
  EXPECT_GT(files, peers ? 10 : 0);
}

// The parser fills the model itself: with and without its fast paths every file reads to the same
// model and the same error record, and the interface's objects made of that model hold it.
TEST(SymModel, TheParserFillsTheModelAlikeWithAndWithoutFastPaths) {
  int files = 0;
  for (const auto& path : SymbolFiles()) {
    SCOPED_TRACE(path.string());
    std::string bytes = kelo::platform::ReadWholeFile(path.string()).value_or("");
    std::string text;
    if (DecodeFileText(bytes, text, 9)) continue;
    sym::TSymFile fast, tokens;
    fast.nFormatVersion = tokens.nFormatVersion = 0x300;
    const sym::TSymError fast_error = ParseSymbolModel(fast, text, 9, TParseOptions{true});
    const sym::TSymError token_error = ParseSymbolModel(tokens, text, 9, TParseOptions{false});
    const bool ok = !fast_error;
    EXPECT_EQ(!token_error, ok);
    EXPECT_EQ(fast, tokens);
    EXPECT_EQ(fast_error.eCode, token_error.eCode);
    EXPECT_EQ(fast_error.nIndex, token_error.nIndex);
    EXPECT_EQ(fast_error.nLength, token_error.nLength);
    EXPECT_EQ(fast_error.nLine, token_error.nLine);
    EXPECT_EQ(fast_error.sText, token_error.sText);
    TComPtr<TSymbols> root(new TSymbols());
    root->FnFormatVersion = 0x300;
    EXPECT_EQ(ParseSymbolText(*root, text), ok);
    EXPECT_EQ(ModelOf(*root), fast);
    ++files;
  }
  EXPECT_GT(files, 0);
}

// A comment on the line that places a global signal is the placement's: it stays through the
// model (the writer of the model wrote the line without it).
TEST(SymModel, APlacedSignalKeepsItsComment) {
  const std::string text =
      "FormatVersion=6.0\r\n{SIGNALS}\r\nSig=s unsigned 8\r\n{SENDRECEIVE}\r\n[A]\r\nID=1h\r\nLen=8\r\n"
      "Sig=s 0 // placed here\r\n";
  const sym::TSymRead r = sym::ReadSymText(text);
  ASSERT_TRUE(r.Ok()) << r.Error.Description();
  ASSERT_EQ(r.File.Symbols.at(0).Multiplexers.at(0).Placements.size(), 1u);
  EXPECT_EQ(r.File.Symbols[0].Multiplexers[0].Placements[0].sComment, "placed here");
  EXPECT_NE(sym::WriteSymText(r.File).find("Sig=s 0\t// placed here"), std::string::npos) << sym::WriteSymText(r.File);
  TComPtr<TSymbols> root(new TSymbols());
  FillObjects(r.File, *root);
  EXPECT_EQ(ModelOf(*root), r.File);
}

// A reading starts from the system's decimal separator, whatever a reading before set (a
// DecimalSeparator line of the old form): the same text reads to the same model and error every
// time (it read "0.5" as the integer 0 and the error after it when the reading before had said ",").
TEST(SymModel, AReadingDoesNotDependOnTheOneBefore) {
  const std::string comma = "FormatVersion=3.1\nDecimalSeparator=,\n";
  const std::string texts[] = {
      "FormatVersion=3.1\n[Old]\nID=123h\nPicture=aaaaaaaa\na=First int /f:0.5\n",
      "FormatVersion=-6.0\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const sym::TSymRead alone = sym::ReadSymText(text);
    ASSERT_TRUE(sym::ReadSymText(comma).Ok());
    const sym::TSymRead after = sym::ReadSymText(text);
    EXPECT_EQ(after.File, alone.File);
    EXPECT_EQ(after.Error.eCode, alone.Error.eCode);
    EXPECT_EQ(after.Error.nIndex, alone.Error.nIndex);
    EXPECT_EQ(after.Error.nLength, alone.Error.nLength);
    EXPECT_EQ(after.Error.Description(), alone.Error.Description());
  }
  const sym::TSymRead old = sym::ReadSymText(texts[0]);
  ASSERT_TRUE(old.Ok()) << old.Error.Description();
  EXPECT_EQ(old.File.Symbols.at(0).Multiplexers.at(0).Variables.at(0).Field.dFactor, 0.5);
}

// Texts with the error their reading ends in (type and line), and what the model holds then.
TEST(SymModel, ReadingsAndTheirErrors) {
  const std::string head = "FormatVersion=6.0 // Do not edit this line!\r\nTitle=\"t\"\r\n";
  struct TCase {
    std::string text;
    int type;  // 0: read
    int line;
    size_t symbols;
    size_t tables;
  };
  const TCase cases[] = {
      {head + "\r\n{SENDRECEIVE}\r\n\r\n[A]\r\nID=123h\r\nLen=8\r\nVar=v unsigned 0,8\r\n", 0, 0, 1, 0},
      {head + "{ENUMS}\r\nEnum=E(0=\"a\", 1=\"b\")\r\n{SEND}\r\n[A]\r\nID=1h\r\nLen=2\r\nVar=v unsigned 0,8 /e:E\r\n", 0, 0, 1,
       1},
      {head + "{ENUMS}\r\nEnum=E(0=\"a\", 0=\"b\")\r\n", 16, 4, 0, 0},
      {"FormatVersion=6.0\n{ENUMS}\nEnum=E(0=\"a\")\nEnum=E(1=\"b\")\n", 82, 4, 0, 1},
      {head + "{SEND}\r\n[A]\r\nID=1h\r\nLen=8\r\nVar=v unsigned 0,8 /e:Missing\r\n", 16, 7, 1, 0},
      {"", 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const sym::TSymRead r = sym::ReadSymText(c.text);
    if (c.type == 0) {
      EXPECT_TRUE(r.Ok()) << r.Error.Description();
      EXPECT_TRUE(r.Error.Description().empty());
    } else {
      EXPECT_FALSE(r.Ok());
      if (c.type > 0) {
        EXPECT_EQ(r.Error.eCode, c.type);
      }
      EXPECT_EQ(r.Error.nLine, c.line);
      EXPECT_NE(r.Error.Description().find("Error"), std::string::npos) << r.Error.Description();
    }
    EXPECT_EQ(r.File.Symbols.size(), c.symbols);
    EXPECT_EQ(r.File.ValueTables.size(), c.tables);
  }
}

TEST(SymModel, AWrittenFileReadsBackToTheSameModel) {
  sym::TSymFile f;
  f.sTitle = "Plain";
  sym::TSymValueTable& t = f.ValueTables.emplace_back();
  t.sName = "State";
  t.Values = {{0, 0, "Off", ""}, {1, 1, "On", "the heater runs"}, {2, 5, "Fault", ""}};
  sym::TSymSymbol& s = f.Symbols.emplace_back();
  s.sName = "Engine";
  s.nCanId = 0x123;
  s.eDirection = sym::xdSend;
  sym::TSymMultiplexer& m = s.Multiplexers.emplace_back();
  m.sName = "Engine";
  m.nDLC = m.nDataLength = 8;
  m.nCycleTime = 100;
  m.Variables.reserve(2);
  sym::TSymVariable& v = m.Variables.emplace_back();
  v.sName = "Temp";
  v.Field.eDataType = sym::dtSigned;
  v.Field.nBitCount = 16;
  v.Field.dFactor = 0.1;
  v.Field.sUnit = "degC";
  sym::TSymVariable& w = m.Variables.emplace_back();
  w.sName = "Mode";
  w.nBitStart = 16;
  w.Field.eDataType = sym::dtUnsigned;
  w.Field.nBitCount = 8;
  w.Field.sValueTable = "State";
  kelo::testing::TTempDir dir;
  const sym::TSymError written = sym::WriteSymFile(f, dir / "plain.sym");
  ASSERT_FALSE(written) << written.Description();
  const sym::TSymRead r = sym::ReadSymFile(dir / "plain.sym");
  ASSERT_TRUE(r.Ok()) << r.Error.Description();
  ASSERT_EQ(r.File.Symbols.size(), 1u);
  const sym::TSymMultiplexer& back = r.File.Symbols[0].Multiplexers.at(0);
  ASSERT_EQ(back.Variables.size(), 2u);
  EXPECT_EQ(back.Variables[0].Field, v.Field);
  EXPECT_EQ(back.Variables[1].Field.sValueTable, "State");
  EXPECT_EQ(r.File.ValueTables, f.ValueTables);
  EXPECT_EQ(r.File.Symbols[0].nCanId, 0x123u);
  EXPECT_EQ(r.File.FindValueTable("STATE"), &r.File.ValueTables[0]);
  EXPECT_EQ(r.File.FindValueTable("none"), nullptr);
  // A target the writer cannot write is refused and leaves nothing behind.
  const sym::TSymError refused = sym::WriteSymFile(f, dir / "missing-folder/x.sym");
  EXPECT_EQ(refused.eCode, 10000);
  EXPECT_FALSE(refused.Description().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder/x.sym"));
}

// The walk's order and what each field brings: a multiplexer's variables, then the signals placed in
// it with the signal's definition; value tables and signals found by name without regard to case.
TEST(SymModel, TheWalkHandsOutFieldsInFileOrder) {
  const std::string text =
      "FormatVersion=6.0 // Do not edit this line!\r\n"
      "{ENUMS}\r\nEnum=States(0=\"Off\", 1=\"On\", 2..3=\"Not Available\")\r\n"
      "{SIGNALS}\r\nSig=Speed unsigned 16 /u:km/h /f:0.5 /e:STATES\r\n"
      "{SEND}\r\n"
      "[Plain]\r\nID=100h\r\nLen=8\r\nVar=a unsigned 0,8 /e:states\r\nVar=b signed 8,8 -m\r\nSig=speed 16\r\n"
      "[Muxed]\r\nID=200h\r\nLen=8\r\nMux=Page1 0,8 1\r\nVar=c unsigned 8,8\r\n"
      "[Muxed]\r\nLen=8\r\nMux=Page2 0,8 2\r\nVar=d float 32,32\r\n";
  const sym::TSymRead r = sym::ReadSymText(text);
  ASSERT_TRUE(r.Ok()) << r.Error.Description() << " line " << r.Error.nLine;
  struct TRecorder : sym::TSymVisitor {
    std::vector<std::string> seen;
    void BeginSymbol(const sym::TSymSymbol& s) { seen.push_back("symbol " + s.sName); }
    void BeginMultiplexer(const sym::TSymSymbol&, const sym::TSymMultiplexer& m, size_t index) {
      seen.push_back("mux " + std::to_string(index) + " " + std::to_string(m.nMuxValue));
    }
    void Field(const sym::TSymSymbol&, const sym::TSymMultiplexer&, const sym::TSymFieldView& f) {
      std::string line = (f.pVariable ? "var " : "sig ") + f.sName + " " + std::to_string(f.nBitStart) + "," +
                         std::to_string(f.Field.nBitCount) + (f.Field.Signed() ? " signed" : "") +
                         (f.Field.fMotorola ? " -m" : "");
      if (f.pValueTable) line += " table " + f.pValueTable->sName + "/" + std::to_string(f.pValueTable->Values.size());
      if (!f.Field.sUnit.empty()) line += " unit " + f.Field.sUnit;
      seen.push_back(line);
    }
    void EndSymbol(const sym::TSymSymbol& s) { seen.push_back("end " + s.sName); }
  } recorder;
  sym::WalkSymFrames(r.File, recorder);
  const std::vector<std::string> expected = {
      "symbol Plain", "mux 0 0", "var a 0,8 table States/3", "var b 8,8 signed -m",
      "sig Speed 16,16 table States/3 unit km/h", "end Plain",
      "symbol Muxed", "mux 0 1", "var c 8,8", "mux 1 2", "var d 32,32 signed", "end Muxed"};
  EXPECT_EQ(recorder.seen, expected);
  ASSERT_NE(r.File.ValueTables.at(0).Find(3), nullptr);
  EXPECT_EQ(r.File.ValueTables[0].Find(3)->sText, "Not Available");
  EXPECT_EQ(r.File.ValueTables[0].Find(4), nullptr);
  EXPECT_EQ(r.File.Symbols.at(1).nMuxLength, 8);
  EXPECT_TRUE(r.File.Symbols[1].HasSwitch());
}

}  // namespace
