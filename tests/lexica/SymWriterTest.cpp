// The writer writes the plain model: for every file of the fixtures and the peer files, in every
// format generation and with either decimal separator of the old form, the text of the model and the
// texts of the objects (the whole file and every item's Dump) are those the writer of the object tree
// gives, and writing leaves the objects as that writer leaves them (the old form's markers).
#include <gtest/gtest.h>

#include <filesystem>

#include "Files.h"
#include "Lexica.Objects.h"
#include "OldWriter.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "TempDir.h"
#include "Writer.h"
#include "sym/SymIO.h"
#include "sym/SymObjects.h"

using namespace kelo::lexica;

namespace {

std::vector<std::filesystem::path> SymbolFiles() {
  std::vector<std::filesystem::path> files;
  for (const std::string& dir : {std::string(KELO_TEST_DATA_DIR), std::string(KELO_PEER_FILES_DIR) + "/sym"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
      if (e.is_regular_file() && e.path().extension() == ".sym") files.push_back(e.path());
  }
  return files;
}

constexpr int kVersions[] = {0x300, kFormat50, kFormat60, kFormat61};

// Both writers on two equal trees: the same text and the same decimal separator after it.
void ExpectSameText(const std::function<std::string(TSymbols&)>& old_text,
                    const std::function<std::string(TSymbols&)>& new_text, TSymbols& a, TSymbols& b, char separator) {
  SetLibraryDecimalSeparator(separator);
  const std::string expected = old_text(a);
  const char after = LibraryDecimalSeparator();
  SetLibraryDecimalSeparator(separator);
  EXPECT_EQ(new_text(b), expected);
  EXPECT_EQ(LibraryDecimalSeparator(), after);
}

// Every item's Dump text through both writers, and the trees alike afterwards.
void ExpectSameItemTexts(TSymbols& a, TSymbols& b) {
  ASSERT_EQ(a.Symbols().size(), b.Symbols().size());
  for (size_t i = 0; i < a.Symbols().size(); ++i) {
    TSymbol& sa = *a.Symbols()[i];
    TSymbol& sb = *b.Symbols()[i];
    EXPECT_EQ(SymbolText(sb), old_writer::SymbolText(sa));
    const auto& ma = sa.Multiplexers()->Items();
    const auto& mb = sb.Multiplexers()->Items();
    ASSERT_EQ(ma.size(), mb.size());
    for (size_t j = 0; j < ma.size(); ++j) {
      EXPECT_EQ(MultiplexerText(*mb[j]), old_writer::MultiplexerText(*ma[j]));
      const auto& va = ma[j]->Variables()->Items();
      const auto& vb = mb[j]->Variables()->Items();
      for (size_t k = 0; k < va.size(); ++k) EXPECT_EQ(VariableText(*vb[k]), old_writer::VariableText(*va[k]));
    }
  }
  for (size_t i = 0; i < a.Signals()->Items().size(); ++i)
    EXPECT_EQ(SignalText(*b.Signals()->Items()[i]), old_writer::SignalText(*a.Signals()->Items()[i]));
  for (size_t i = 0; i < a.Enums()->Items().size(); ++i)
    EXPECT_EQ(EnumText(*b.Enums()->Items()[i]), old_writer::EnumText(*a.Enums()->Items()[i]));
  for (size_t i = 0; i < a.VirtualVariables()->Items().size(); ++i)
    EXPECT_EQ(VariableText(*b.VirtualVariables()->Items()[i]), old_writer::VariableText(*a.VirtualVariables()->Items()[i]));
  EXPECT_EQ(sym::ModelOf(b), sym::ModelOf(a));
}

TComPtr<TSymbols> Load(const std::filesystem::path& path) {
  TComPtr<TSymbols> root(new TSymbols());
  LoadSymbolFile(*root, path.string(), false, {});
  return root;
}

TEST(SymWriter, EveryFileWritesAsTheObjectTreeWriterWritesIt) {
  int files = 0;
  for (const auto& path : SymbolFiles()) {
    for (const int version : kVersions)
      for (const char separator : {'.', ','}) {
        SCOPED_TRACE(path.string() + " " + std::to_string(version) + " " + separator);
        TComPtr<TSymbols> a = Load(path), b = Load(path);
        a->FnFormatVersion = b->FnFormatVersion = version;
        const sym::TSymFile model = sym::ModelOf(*b);
        // The objects' text, the model's text, and the objects alike after writing (markers).
        ExpectSameText(old_writer::BuildSymbolText, BuildSymbolText, *a, *b, separator);
        ExpectSameText(old_writer::BuildSymbolText, [&](TSymbols&) { return SymFileText(model, version); }, *a, *b,
                       separator);
        EXPECT_EQ(sym::ModelOf(*b), sym::ModelOf(*a));
        SetLibraryDecimalSeparator(separator);
        ExpectSameItemTexts(*a, *b);
        // Fresh trees: the items' texts before the whole file assigned any marker.
        TComPtr<TSymbols> c = Load(path), d = Load(path);
        c->FnFormatVersion = d->FnFormatVersion = version;
        SetLibraryDecimalSeparator(separator);
        ExpectSameItemTexts(*c, *d);
      }
    // The bytes of the file: the model's and the objects' Save alike.
    kelo::testing::TTempDir dir;
    TComPtr<TSymbols> a = Load(path);
    const sym::TSymRead read = sym::ReadSymFile(path.string());
    ASSERT_TRUE(SaveSymbolFile(*a, (dir / "objects.sym"), false, {}));
    ASSERT_FALSE(sym::WriteSymFile(read.File, (dir / "model.sym")));
    EXPECT_EQ(kelo::platform::ReadWholeFile((dir / "model.sym")), kelo::platform::ReadWholeFile((dir / "objects.sym")));
    ++files;
  }
  ResetLibraryDecimalSeparator();
  EXPECT_GT(files, 0);
}

// An object refers to its value table and signal by reference: a table or signal of another file,
// and a symbol taken out of its file, are written as the references find them.
TEST(SymWriter, ReferencesOutsideTheFileAreFollowed) {
  const char* text =
      "FormatVersion=6.0\n{ENUMS}\nenum Modes(0=\"Off\", 1=\"On\")\n{SIGNALS}\nSig=g unsigned 8 /e:Modes\n"
      "{SEND}\n[A]\nID=100h\nLen=8\nMux=On 0,8 1\nVar=v Modes 8,4\nSig=g 16\n[A]\nMux=Off 0,8 0\nVar=w unsigned 8,8\n";
  const char* other = "FormatVersion=6.0\n{ENUMS}\nenum modes(0=\"Off\", 1=\"Other\")\n{SIGNALS}\nSig=G signed 12 -m\n";
  for (const int version : kVersions) {
    SCOPED_TRACE(version);
    TComPtr<TSymbols> roots[2], others[2];
    for (int i = 0; i < 2; ++i) {
      roots[i] = TComPtr<TSymbols>(new TSymbols());
      others[i] = TComPtr<TSymbols>(new TSymbols());
      ASSERT_TRUE(ParseSymbolText(*roots[i], text));
      ASSERT_TRUE(ParseSymbolText(*others[i], other));
      roots[i]->FnFormatVersion = version;
      TSymbol& s = *roots[i]->Symbols()[0];
      TMultiplexer& off = *s.Multiplexers()->Items()[1];
      TEnum* foreign = others[i]->Enums()->Items()[0].Get();
      off.FEnum = TComPtr<TEnum>(foreign);
      off.Variables()->Items()[0]->FDef.Enum = TComPtr<TEnum>(foreign);
      off.MessageSignals()->AppendPlacement(others[i]->Signals()->Items()[0].Get())->FnBitStart = 40;
    }
    ExpectSameText(old_writer::BuildSymbolText, BuildSymbolText, *roots[0], *roots[1], ',');
    ExpectSameItemTexts(*roots[0], *roots[1]);
    for (int i = 0; i < 2; ++i) roots[i]->Symbols()[0]->Detach();
    EXPECT_EQ(SymbolText(*roots[1]->Symbols()[0]), old_writer::SymbolText(*roots[0]->Symbols()[0]));
    ExpectSameItemTexts(*roots[0], *roots[1]);
  }
  ResetLibraryDecimalSeparator();
}

}  // namespace
