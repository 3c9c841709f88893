// The symbol export builds Lexica's plain model and writes it; this test builds the same file
// member by member through the library's interface (its setters and their rules, as a client of
// libLexica.so does) and expects the same bytes, for the defaults, the edited project and projects
// with values the file cannot hold as they are.
#include <gtest/gtest.h>

#include "CANdb.Defines.h"
#include "CodePage.h"
#include "ExportTestProject.h"
#include "Files.h"
#include "Formats.Helper.h"
#include "Interfaces.Helper.h"
#include "TempDir.h"

using namespace kelo;
using namespace kelo::lexica;
using formats::TFormatHelper;
using formats::TIInterfaceHelper;
using formats::TInterfaceRef;

namespace {

// The file comment handed to both writers in the first round; the second round swaps in a text
// with outer blanks, a CR LF and a tab, so that whatever the comment setter does to such text must
// come out the same in both files.
const std::string kComment = "Created by Kalvo Configuration v1.0.0.0 - original file: test.kalv";

// The model holds UTF-8 text and the interface takes UTF-16, so every name, unit and path passes
// through this before a setter sees it.
std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

// The file through the interface: every member called as a client calls it, refusals ignored.
std::string ThroughTheInterface(TIInterfaceHelper& library, const model::TProject& project, const std::string& comment,
                                const std::string& path) {
  ISymbols* raw = nullptr;
  // A library that does not load gives a text no saved file holds, so the comparison in the test
  // fails instead of passing on two empty files.
  if (!library.GetISymbolsObject(raw)) return "no library";
  TInterfaceRef<ISymbols> root(raw);
  const model::TSymbols& symbols = project.Symbols();
  // A value table is added only if some transmit variable uses it; any data type other than signed
  // counts as unsigned here, so a file without variables gets no tables at all.
  bool any_signed = false, any_unsigned = false;
  for (int i = 0; i < symbols.XmtCount(); ++i) {
    const model::TVariables& vars = symbols.GetXmtSymbol(i)->Variables();
    for (int k = 0; k < vars.Count(); ++k)
      (vars.Items(k)->DataType() == model::TSignalDataType::sdtSigned ? any_signed : any_unsigned) = true;
  }
  // The format version goes in first because later setters judge their values by it (unit length,
  // which symbol types exist), so every value below is checked under the 6.0 rules.
  root->put_FormatVersion(0x600);
  TInterfaceRef<IEnums> enums;
  root->get_Enums(enums.Out());
  // Tables come before any variable because put_EnumName refuses a table name that does not exist
  // yet; errSigned gets ordinal 32767 and errUnsigned 65535, each with the same text.
  for (const auto& [used, name, ordinal] : {std::tuple{any_signed, "errSigned", 32767}, {any_unsigned, "errUnsigned", 65535}}) {
    if (!used) continue;
    TInterfaceRef<IEnum> table;
    enums->Add(W(name).c_str(), table.Out());
    table->Add(ordinal, u"Not Available");
  }
  for (int i = 0; i < symbols.XmtCount(); ++i) {
    const model::TSymbol& s = *symbols.GetXmtSymbol(i);
    TInterfaceRef<ISymbol> sym;
    root->Add(sym.Out());
    // Standard is the fallback when the model's format matches no case.
    PsSymbolType type = psSymbolTypeStandard;
    switch (s.SymFormat()) {
      case model::TSymbolFormat::sfStandard: type = psSymbolTypeStandard; break;
      case model::TSymbolFormat::sfExtended: type = psSymbolTypeExtended; break;
      case model::TSymbolFormat::sfStandardFD: type = psSymbolTypeFDStandard; break;
      case model::TSymbolFormat::sfExtendedFD: type = psSymbolTypeFDExtended; break;
    }
    sym->put_Name(W(s.Name()).c_str());
    sym->put_CanId(s.CanId());
    // The type follows the identifier: an identifier of 2048 or more has already turned the symbol
    // extended, and a standard type would then be refused, just as the plain writer has to cope
    // with.
    sym->put_Type(type);
    // BRS is accepted only for CAN FD types, which is why it follows put_Type.
    sym->put_BRS(s.BRS() ? VARIANT_TRUE : VARIANT_FALSE);
    TInterfaceRef<IMultiplexers> muxes;
    TInterfaceRef<IMultiplexer> mux;
    // Each model symbol becomes exactly one multiplexer that carries its data length, cycle time
    // and all its variables.
    sym->get_Multiplexers(muxes.Out());
    muxes->Add(mux.Out());
    mux->put_DataLength(s.DataLength());
    mux->put_CycleTime(static_cast<int32_t>(s.CycleTime(true)));
    TInterfaceRef<IVariables> vars;
    mux->get_Variables(vars.Out());
    for (int k = 0; k < s.Variables().Count(); ++k) {
      const model::TVariable& v = *s.Variables().Items(k);
      const bool is_signed = v.DataType() == model::TSignalDataType::sdtSigned;
      TInterfaceRef<IVariable> var;
      vars->Add(var.Out());
      var->put_Name(W(v.SourceName()).c_str());
      var->put_Unit(W(v.SourceUnit()).c_str());
      // For Motorola variables the model's bit start goes through candb::MirrorInByte before it is
      // handed over; Intel starts pass unchanged.
      var->put_BitStart(v.MotFrmt() ? candb::MirrorInByte(v.BitStart()) : v.BitStart());
      var->put_BitCount(v.BitLen());
      var->put_IsMotorola(v.MotFrmt() ? VARIANT_TRUE : VARIANT_FALSE);
      var->put_DataType(is_signed ? psDataTypeSigned : psDataTypeUnsigned);
      // Every variable names the table of its sign, and the scan above made sure that table
      // exists.
      var->put_EnumName(is_signed ? u"errSigned" : u"errUnsigned");
      var->put_Factor(v.Factor());
      var->put_Offset(v.Offset());
    }
  }
  // The comment is set last, just before saving, so nothing above it depends on it.
  root->put_Comment(W(comment).c_str());
  VARIANT_BOOL saved = VARIANT_FALSE;
  root->Save(W(path).c_str(), &saved);
  // A refused save and an unreadable file give distinct texts, which keeps the cause visible in
  // the mismatch.
  return saved ? platform::ReadWholeFile(path).value_or("unread") : "not saved";
}

TEST(SymModelExport, WritesTheBytesTheInterfaceWrites) {
  TIInterfaceHelper library;
  // The helper loads libLexica.so from the build's binary folder; both the interface path and
  // SaveToSYM take this same helper.
  library.SetLibraryFolder(KELO_BIN_DIR);
  struct TCase {
    const char* what;
    std::unique_ptr<model::TConfiguration> config;
  };
  std::vector<TCase> cases;
  cases.push_back({"CAN 2.0 default", kelo::testing::DefaultConfig(false)});
  cases.push_back({"CAN FD default", kelo::testing::DefaultConfig(true)});
  cases.push_back({"edited", kelo::testing::EditedConfig()});
  {
    // Values the file holds otherwise or not at all: an identifier two symbols share, a long unit
    // with double quotes, a comment with line breaks (below), a 1-bit unsigned variable.
    auto config = kelo::testing::EditedConfig();
    // Symbol 2 takes symbol 0's identifier, which assumes the edited project has at least three
    // transmit symbols.
    model::TSymbols& symbols = config->Project().Symbols();
    symbols.GetXmtSymbol(2)->SetCanId(symbols.GetXmtSymbol(0)->CanId());
    model::TVariable& v = *symbols.GetXmtSymbol(0)->Variables().Items(1);
    // The unit is set only when the variable has a source; it has quotes, outer blanks and more
    // than sixteen characters, so the unit setter's trimming rules come into play.
    if (v.Source()) v.Source()->SetUnit("  \"a unit longer than sixteen characters\"  ");
    model::TVariable& u = *symbols.GetXmtSymbol(1)->Variables().Items(1);
    // A 1-bit unsigned variable still gets errUnsigned, whose ordinal 65535 does not fit one bit.
    u.SetBitLen(1);
    cases.push_back({"awkward values", std::move(config)});
  }
  // One folder for every round: each round overwrites interface.sym and plain.sym, so a comparison
  // never sees a file left over from an earlier case.
  kelo::testing::TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& comment : {kComment, std::string(" two\r\nlines\t ")}) {
      // The expected bytes are written first; the plain writer then writes its own file and both
      // are read back whole.
      const std::string expected = ThroughTheInterface(library, c.config->Project(), comment, dir / "interface.sym");
      const formats::TFormatError error =
          TFormatHelper::SaveToSYM(dir / "plain.sym", comment, false, false, &c.config->Project(), library);
      // A failed export stops the test here, with the error's text, before a stale plain.sym could
      // be compared.
      ASSERT_FALSE(error) << error.Text();
      EXPECT_EQ(platform::ReadWholeFile(dir / "plain.sym").value_or(""), expected);
    }
  }
  // An empty project has no symbols and no variables, so neither path adds a table and only the
  // header and the comment are compared.
  model::TProject empty;
  ASSERT_FALSE(TFormatHelper::SaveToSYM(dir / "plain.sym", kComment, false, false, &empty, library));
  EXPECT_EQ(platform::ReadWholeFile(dir / "plain.sym").value_or(""), ThroughTheInterface(library, empty, kComment, dir / "i.sym"));
}

}  // namespace
