// The symbol-file export through libLexica.so: the file of both defaults and of the edge cases,
// the file read back by the library equal to the project, backups, an absent library, and a
// previous file that stays whole when the file system refuses the write at any byte.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "CodePage.h"
#include "ExportTestProject.h"
#include "Files.h"
#include "Formats.Helper.h"
#include "Paths.h"
#include "Interfaces.Helper.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace kelo;
using namespace kelo::lexica;
using formats::TFormatHelper;
using formats::TIInterfaceHelper;
using formats::TInterfaceRef;

namespace {

const std::string kComment = "Created by Kalvo Configuration v1.0.0.0 - original file: test.kalv";

class SymExport : public ::testing::Test {
 protected:
  void SetUp() override { FLibrary.SetLibraryFolder(KELO_BIN_DIR); }

  std::string Export(const model::TProject& p, const kelo::testing::TTempDir& dir) {
    const std::string file = dir / "out.sym";
    const formats::TFormatError error = TFormatHelper::SaveToSYM(file, kComment, false, false, &p, FLibrary);
    EXPECT_FALSE(error) << error.Text();
    return platform::ReadWholeFile(file).value_or("");
  }
  std::string Text(BSTR s) { return FLibrary.Take(s); }

  TIInterfaceHelper FLibrary;
};

bool HasLine(const std::string& text, const std::string& line) {
  return text.find(line + "\r\n") != std::string::npos || text.find(line + "\n") != std::string::npos;
}

}  // namespace

TEST_F(SymExport, DefaultsAndEdgeCases) {
  kelo::testing::TTempDir dir;
  const std::string can = Export(kelo::testing::DefaultConfig(false)->Project(), dir);
  EXPECT_EQ(can.rfind("// " + kComment, 0), 0u) << can;
  EXPECT_TRUE(HasLine(can, "FormatVersion=6.0 // Do not edit this line!"));
  EXPECT_TRUE(HasLine(can, "Enum=errSigned(32767=\"Not Available\")"));
  EXPECT_EQ(can.find("errUnsigned("), std::string::npos);  // every signal is signed
  EXPECT_TRUE(HasLine(can, "[tempCh12]"));
  EXPECT_TRUE(HasLine(can, "Len=8"));
  EXPECT_TRUE(HasLine(can, "CycleTime=300"));
  EXPECT_TRUE(HasLine(can, "Var=temp1A signed 0,16 /f:0.0625 /e:errSigned"));

  const std::string fd = Export(kelo::testing::DefaultConfig(true)->Project(), dir);
  EXPECT_TRUE(HasLine(fd, "Type=FDStandard"));
  EXPECT_TRUE(HasLine(fd, "Len=24"));

  const std::string edited = Export(kelo::testing::EditedConfig()->Project(), dir);
  const size_t s = edited.find("Enum=errSigned("), u = edited.find("Enum=errUnsigned(");
  ASSERT_NE(s, std::string::npos);
  ASSERT_NE(u, std::string::npos);
  EXPECT_LT(s, u);
  EXPECT_TRUE(HasLine(edited, "Var=temp3A signed 0,8 -m /f:0.0625 /e:errSigned")) << edited;  // start bit 7 -> 0
  EXPECT_TRUE(HasLine(edited, "ID=18FF0000h"));

  model::TProject empty;
  const std::string none = Export(empty, dir);
  EXPECT_EQ(none.rfind("// " + kComment, 0), 0u);
  EXPECT_TRUE(HasLine(none, "FormatVersion=6.0 // Do not edit this line!"));
  EXPECT_EQ(none.find('{'), std::string::npos) << none;  // no sections
}

TEST_F(SymExport, MotorolaStartBitsInSequenceNumbering) {
  kelo::testing::TTempDir dir;
  auto config = kelo::testing::DefaultConfig(false);
  model::TVariable& v = *config->Project().Symbols().GetXmtSymbol(0)->Variables().Items(1);  // bits 16..31
  v.SetMotFrmt(true);  // Intel 16 -> Motorola start bit 16 + 16 - 1 ... kept in its byte: 15? read back below
  const int start = v.BitStart();
  const std::string text = Export(config->Project(), dir);
  EXPECT_NE(text.find("Var=temp1B signed " + std::to_string(8 * (start / 8) + 7 - start % 8) + ",16 -m"), std::string::npos)
      << start << "\n" << text;
}

// The file read back by the library: the project's transmit messages and signals.
TEST_F(SymExport, ReadBackByTheLibraryEqualsTheProject) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    kelo::testing::TTempDir dir;
    const auto config = variant == 2 ? kelo::testing::EditedConfig() : kelo::testing::DefaultConfig(variant == 1);
    const model::TProject& p = config->Project();
    const std::string file = dir / "rt.sym";
    ASSERT_FALSE(TFormatHelper::SaveToSYM(file, kComment, false, variant == 1, &p, FLibrary));
    ISymbols* raw = nullptr;
    ASSERT_TRUE(FLibrary.GetISymbolsObject(raw));
    TInterfaceRef<ISymbols> root(raw);
    VARIANT_BOOL started = 0;
    ASSERT_EQ(root->Open(platform::Utf8ToUtf16(file).c_str(), &started), S_OK);
    ASSERT_TRUE(started);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (VARIANT_BOOL opened = 0; root->get_IsOpened(&opened), !opened;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TInterfaceRef<IParseError> error;
    root->get_ParseError(error.Out());
    int32_t type = -1;
    error->get_ErrorType(&type);
    ASSERT_EQ(type, 0);
    int32_t count = 0;
    root->get_Count(&count);
    ASSERT_EQ(count, p.Symbols().XmtCount());
    for (int i = 0; i < count; ++i) {
      const model::TSymbol& s = *p.Symbols().GetXmtSymbol(i);
      TInterfaceRef<ISymbol> sym;
      root->Item(i + 1, sym.Out());
      BSTR name = nullptr;
      sym->get_Name(&name);
      EXPECT_EQ(Text(name), s.Name());
      int32_t id = 0;
      sym->get_CanId(&id);
      EXPECT_EQ(id, s.CanId());
      VARIANT_BOOL extended = 0;
      sym->get_IsExtended(&extended);
      EXPECT_EQ(extended != 0, s.IsExtended());
      TInterfaceRef<IMultiplexers> muxes;
      sym->get_Multiplexers(muxes.Out());
      TInterfaceRef<IMultiplexer> mux;
      muxes->Item(1, mux.Out());
      int32_t length = 0, cycle = 0;
      mux->get_DataLength(&length);
      mux->get_CycleTime(&cycle);
      EXPECT_EQ(length, s.DataLength());
      EXPECT_EQ(cycle, s.CycleTime(true));
      TInterfaceRef<IVariables> vars;
      mux->get_Variables(vars.Out());
      int32_t nvar = 0;
      vars->get_Count(&nvar);
      ASSERT_EQ(nvar, s.Variables().Count());
      for (int k = 0; k < nvar; ++k) {
        const model::TVariable& v = *s.Variables().Items(k);
        SCOPED_TRACE(v.DisplayName());
        TInterfaceRef<IVariable> var;
        vars->Item(k + 1, var.Out());
        BSTR text = nullptr;
        var->get_Name(&text);
        EXPECT_EQ(Text(text), v.SourceName());
        var->get_Unit(&text);
        EXPECT_EQ(Text(text), v.SourceUnit());
        var->get_EnumName(&text);
        const bool is_signed = v.DataType() == model::TSignalDataType::sdtSigned;
        EXPECT_EQ(Text(text), is_signed ? "errSigned" : "errUnsigned");
        int32_t start = 0, bits = 0;
        VARIANT_BOOL motorola = 0;
        PsDataType type = psDataTypeNone;
        double factor = 0, offset = 0;
        var->get_BitStart(&start);
        var->get_BitCount(&bits);
        var->get_IsMotorola(&motorola);
        var->get_DataType(&type);
        var->get_Factor(&factor);
        var->get_Offset(&offset);
        EXPECT_EQ(start, v.MotFrmt() ? 8 * (v.BitStart() / 8) + 7 - v.BitStart() % 8 : v.BitStart());
        EXPECT_EQ(bits, v.BitLen());
        EXPECT_EQ(motorola != 0, v.MotFrmt());
        EXPECT_EQ(type, is_signed ? psDataTypeSigned : psDataTypeUnsigned);
        EXPECT_EQ(factor, v.Factor());
        EXPECT_EQ(offset, v.Offset());
      }
    }
  }
}

TEST_F(SymExport, BackupAndAbsentLibrary) {
  kelo::testing::TTempDir dir;
  const std::string file = dir / "cfg.sym";
  ASSERT_TRUE(platform::WriteFileAtomic(file, "previous"));
  const auto config = kelo::testing::DefaultConfig(false);
  ASSERT_FALSE(TFormatHelper::SaveToSYM(file, kComment, true, false, &config->Project(), FLibrary));
  EXPECT_EQ(platform::ReadWholeFile(platform::BackupName(file, 1)).value_or(""), "previous");

  TIInterfaceHelper absent;
  absent.SetLibraryFolder(dir.Path());  // no library there
  const formats::TFormatError error =
      TFormatHelper::SaveToSYM(dir / "new.sym", kComment, false, false, &config->Project(), absent);
  EXPECT_EQ(error.eKind, formats::TFormatErrorKind::fekSymInterfaceFailed);
  EXPECT_EQ(error.Text(), "The Drox Symbols library could not be initialized");
  EXPECT_NE(error.sReason.find("libLexica.so"), std::string::npos) << error.sReason;
  EXPECT_FALSE(platform::FileExists(dir / "new.sym"));
}

// The file size limit of the process makes every write beyond `budget` bytes fail, also inside
// the library: the previous file stays whole whatever the budget.
TEST_F(SymExport, FailingAtAnyByteLeavesThePreviousFileWhole) {
  const std::string old_tmp = platform::GetEnv("TMPDIR");
  if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  kelo::testing::TTempDir dir;
  if (old_tmp.empty())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", old_tmp.c_str(), 1);
  const std::string file = dir / "cfg.sym";
  const auto config = kelo::testing::DefaultConfig(true);
  ASSERT_FALSE(TFormatHelper::SaveToSYM(dir / "size.sym", kComment, false, true, &config->Project(), FLibrary));
  const size_t size = platform::ReadWholeFile(dir / "size.sym")->size();
  fs::remove(dir / "size.sym");
  const std::string previous = "// the user's symbol file\r\n";
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit unlimited = limit;
  for (size_t budget = 0; budget < size; ++budget) {
    ASSERT_TRUE(platform::WriteFileAtomic(file, previous));
    limit.rlim_cur = budget;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const formats::TFormatError error = TFormatHelper::SaveToSYM(file, kComment, false, true, &config->Project(), FLibrary);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    ASSERT_TRUE(error) << "budget " << budget;
    ASSERT_EQ(platform::ReadWholeFile(file).value_or(""), previous) << "budget " << budget;
    ASSERT_EQ(error.eKind, formats::TFormatErrorKind::fekSymNotSaved);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++entries;
    ASSERT_EQ(entries, 1u) << "a temporary file was left at budget " << budget;
  }
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(TFormatHelper::SaveToSYM(file, kComment, false, true, &config->Project(), FLibrary));
}
