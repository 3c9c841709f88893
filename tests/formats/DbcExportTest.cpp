// The CANdb export of projects: both defaults line for line as the fixtures hold them, the edge
// cases of the export, the round trip through the CANdb reader, backups, the last export error,
// and a previous file that stays whole when writing fails at any byte.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "CANdb.Files.h"
#include "ExportTestProject.h"
#include "Files.h"
#include "Formats.Helper.h"
#include "Paths.h"
#include "TempDir.h"
#include "Version.h"

namespace fs = std::filesystem;
using namespace kelo;
using formats::TFormatHelper;

namespace {

// The export writes this text as the VERSION string, so the fixture files compared line for line
// must hold it exactly, and the round trip expects it back unchanged in sVersion.
const std::string kComment = "Created by Kalvo Configuration v1.0.0.0 - original file: test.kalv";

// Splits at each CR LF and drops whatever follows the last one, but the check on start reports it:
// "a\r\nb" gives {"a"} with start 3 against size 4, so a bare LF or an unterminated last line
// fails the test.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

// Each call overwrites out.dbc in the same folder; an unreadable file yields an empty string, so
// later checks fail instead of crashing.
std::string Export(const model::TProject& p, bool fd, const kelo::testing::TTempDir& dir) {
  const std::string file = dir / "out.dbc";
  const formats::TFormatError error = TFormatHelper::SaveToDBC(file, kComment, false, fd, &p);
  EXPECT_FALSE(error) << error.Text();
  return platform::ReadWholeFile(file).value_or("");
}

// A CR LF is needed on both sides, so only a whole line matches, never a prefix or suffix of a
// longer one; the file's first line has no CR LF before it and cannot be found this way.
bool Has(const std::string& text, const std::string& line) { return text.find("\r\n" + line + "\r\n") != std::string::npos; }

}  // namespace

TEST(DbcExport, BothDefaultsAreTheFixturesLineForLine) {
  for (const bool fd : {false, true}) {
    SCOPED_TRACE(fd ? "CAN FD" : "CAN 2.0");
    kelo::testing::TTempDir dir;
    const auto config = kelo::testing::DefaultConfig(fd);
    const std::string written = Export(config->Project(), fd, dir);
    const auto expected = platform::ReadWholeFile(std::string(KELO_TEST_DATA_DIR) + "/candb/" +
                                                  (fd ? "CONFIG_DEFAULT_FD.dbc" : "CONFIG_DEFAULT.dbc"));
    ASSERT_TRUE(expected);
    const auto a = CrLfLines(written), b = CrLfLines(*expected);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
      EXPECT_EQ(i < a.size() ? a[i] : "<none>", i < b.size() ? b[i] : "<none>") << "line " << i + 1;
  }
}

TEST(DbcExport, EdgeCasesOfTheProject) {
  kelo::testing::TTempDir dir;
  const auto config = kelo::testing::EditedConfig();
  const std::string text = Export(config->Project(), false, dir);
  // The extended identifier carries bit 31 everywhere it is written.
  EXPECT_TRUE(Has(text, "BO_ 2566848512 tempCh34: 8 Vector__XXX")) << text;
  // 2566848512 is 0x18FF0000 (419364864) plus 0x80000000 (2147483648), the identifier set in
  // EditedConfig with bit 31 added.
  EXPECT_TRUE(Has(text, "BA_ \"GenMsgCycleTime\" BO_ 2566848512 300;"));
  EXPECT_TRUE(Has(text, "VAL_ 2566848512 temp3B 65535 \"Not Available\" ;"));
  // A Motorola signal keeps the project's start bit, with byte order 0.
  EXPECT_TRUE(Has(text, "SG_ temp3A : 7|8@0- (0.0625,0) [0|0] \"\" Vector__XXX")) << text;
  // Float signals are written unsigned with the unsigned table, and no value type.
  EXPECT_TRUE(Has(text, "SG_ temp4A : 32|32@1+ (0.0625,0) [0|0] \"\" Vector__XXX")) << text;
  EXPECT_TRUE(Has(text, "VAL_ 2566848512 temp4A 65535 \"Not Available\" ;"));
  EXPECT_EQ(text.find("SIG_VALTYPE_ 2"), std::string::npos);
  EXPECT_TRUE(Has(text, "SG_ temp1A : 0|16@1- (0.0625,-40) [0|0] \"degC\" Vector__XXX"));
  // IsFD with classic frames only: the bus stays CAN 2.0.
  const std::string classic_fd = Export(config->Project(), true, dir);
  EXPECT_TRUE(Has(classic_fd, "BA_ \"BusType\" \"CAN\";"));
  EXPECT_EQ(classic_fd.find("CANFD_BRS"), std::string::npos);
}

TEST(DbcExport, BitRateSwitchOffAndNoMessages) {
  kelo::testing::TTempDir dir;
  auto config = kelo::testing::DefaultConfig(true);
  // The first transmit symbol of the default is BO_ 256, so its switched-off bit rate switch
  // appears as the attribute value 0 for that identifier.
  config->Project().Symbols().GetXmtSymbol(0)->SetBRS(false);
  EXPECT_TRUE(Has(Export(config->Project(), true, dir), "BA_ \"CANFD_BRS\" BO_ 256 0;"));

  model::TProject empty;
  const auto lines = CrLfLines(Export(empty, false, dir));
  // After the header (BU_ and its two empty lines): the BusType definition, default and value.
  const std::vector<std::string> tail = {"", "", "", "BA_DEF_  \"BusType\" STRING ;", "", "BA_DEF_DEF_  \"BusType\" \"CAN\";",
                                         "", "BA_ \"BusType\" \"CAN\";"};
  ASSERT_EQ(lines.size(), 14u + tail.size());
  EXPECT_EQ(lines[13], "BU_: Vector__XXX");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 14, lines.end()), tail);

  // Without a project nothing is written, and the export says so.
  const formats::TFormatError none = TFormatHelper::SaveToDBC(dir / "none.dbc", kComment, false, false, nullptr);
  // A null project is refused with the DBC error kind before any file is created.
  EXPECT_EQ(none.eKind, formats::TFormatErrorKind::fekDbcNotSaved);
  EXPECT_FALSE(platform::FileExists(dir / "none.dbc"));
}

// Exported, then read with the CANdb reader: the project's transmit messages come back.
TEST(DbcExport, ReadBackEqualsTheProject) {
  // Variant 0 is the CAN 2.0 default, 1 the CAN FD default (the only one exported with fd set), 2
  // the edited project.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    kelo::testing::TTempDir dir;
    const auto config = variant == 2 ? kelo::testing::EditedConfig() : kelo::testing::DefaultConfig(variant == 1);
    const model::TProject& p = config->Project();
    ASSERT_FALSE(TFormatHelper::SaveToDBC(dir / "rt.dbc", kComment, false, variant == 1, &p));
    candb::TDBCFile file;
    ASSERT_TRUE(file.LoadFromFile(dir / "rt.dbc"));
    ASSERT_EQ(file.Error().sText, "");
    const candb::TSymObject& m = file.SymbolObjects();
    EXPECT_EQ(m.sVersion, kComment);
    ASSERT_EQ(static_cast<int>(m.GlSyms.size()), p.Symbols().XmtCount());
    for (int i = 0; i < p.Symbols().XmtCount(); ++i) {
      const model::TSymbol& s = *p.Symbols().GetXmtSymbol(i);
      const candb::TSymbol& r = m.GlSyms[static_cast<size_t>(i)];
      EXPECT_EQ(r.sName, s.Name());
      EXPECT_EQ(r.nCanID, s.CanId());
      EXPECT_EQ(r.fExtended, s.IsExtended());
      EXPECT_EQ(r.nDLC, s.DataLength());
      EXPECT_TRUE(r.Mux.CycleTime.IsDefined);
      EXPECT_EQ(r.Mux.CycleTime.nValue, s.CycleTime(true));
      if (s.IsFD()) {
        EXPECT_EQ(r.Type_, candb::TCanDBFrameType::ftStandardCAN_FD);
        EXPECT_EQ(r.fBRS, s.BRS());
      }
      ASSERT_EQ(static_cast<int>(r.Mux.GlVars.size()), s.Variables().Count());
      for (int k = 0; k < s.Variables().Count(); ++k) {
        const model::TVariable& v = *s.Variables().Items(k);
        const candb::TVariable& c = r.Mux.GlVars[static_cast<size_t>(k)];
        SCOPED_TRACE(v.DisplayName());
        EXPECT_EQ(c.sName, v.SourceName());
        EXPECT_EQ(c.fMotorola, v.MotFrmt());
        // For Motorola signals the reader's start bit passes through candb::MirrorInByte before it
        // is compared with the project's own start bit; Intel start bits are compared as read.
        EXPECT_EQ(c.fMotorola ? candb::MirrorInByte(c.nStart) : c.nStart, v.BitStart());
        EXPECT_EQ(c.nLength, v.BitLen());
        EXPECT_EQ(c.fSigned, v.DataType() == model::TSignalDataType::sdtSigned);
        EXPECT_EQ(c.dFactor, v.Factor());
        EXPECT_EQ(c.dOffset, v.Offset());
        EXPECT_EQ(c.sUnit, v.SourceUnit());
        const candb::TEnumLink* table = m.FindEnum(c.sEnumName);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->Values.size(), 1u);
        // Signed signals share the table at 32767, all others, float ones included, the table at
        // 65535.
        EXPECT_EQ(table->Values[0].nOrdinal, c.fSigned ? 32767 : 65535);
        EXPECT_EQ(table->Values[0].sValue, "Not Available");
      }
    }
    // Equal tables are shared: one signed, one unsigned at most.
    EXPECT_LE(m.Enums.size(), 2u);
  }
}

TEST(DbcExport, BackupKeepsThePreviousFile) {
  kelo::testing::TTempDir dir;
  const std::string file = dir / "cfg.dbc";
  ASSERT_TRUE(platform::WriteFileAtomic(file, "previous"));
  const auto config = kelo::testing::DefaultConfig(false);
  ASSERT_FALSE(TFormatHelper::SaveToDBC(file, kComment, true, false, &config->Project()));
  // BackupName(file, 1) receives the previous contents before the new export replaces the file.
  EXPECT_EQ(platform::ReadWholeFile(platform::BackupName(file, 1)).value_or(""), "previous");
  EXPECT_NE(platform::ReadWholeFile(file).value_or("").find("BO_ 256 tempCh12"), std::string::npos);
  // Without backup the file is simply replaced.
  ASSERT_FALSE(TFormatHelper::SaveToDBC(file, kComment, false, false, &config->Project()));
  // A save without backup creates no second backup next to the first.
  EXPECT_FALSE(platform::FileExists(platform::BackupName(file, 2)));
}

// A writer that fails after every possible number of bytes: the previous file stays whole, no
// temporary file is left, and the error names the reason.
TEST(DbcExport, FailingAtAnyByteLeavesThePreviousFileWhole) {
  // Thousands of writes with their flushes to disk: in memory where the machine has a RAM folder.
  const std::string old_tmp = platform::GetEnv("TMPDIR");
  // Only the temporary folder of this test moves to /dev/shm; TMPDIR is restored right after
  // TTempDir is built, so the export itself runs with the caller's setting.
  if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  kelo::testing::TTempDir dir;
  if (old_tmp.empty())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", old_tmp.c_str(), 1);
  const std::string file = dir / "cfg.dbc";
  const std::string previous = "VERSION \"the user's file\"\r\n";
  const auto config = kelo::testing::DefaultConfig(true);
  // A save without limit measures the full file size, which bounds the budgets tried below; the
  // file is removed so that only cfg.dbc and its backup are counted later.
  ASSERT_FALSE(TFormatHelper::SaveToDBC(dir / "size.dbc", kComment, false, true, &config->Project()));
  const size_t size = platform::ReadWholeFile(dir / "size.dbc")->size();
  fs::remove(dir / "size.dbc");
  for (const bool backup : {false, true}) {
    // With backup the previous file is copied first, so its bytes are added to the range and every
    // byte of both writes gets a failing round.
    for (size_t budget = 0; budget < size + (backup ? previous.size() : 0); ++budget) {
      ASSERT_TRUE(platform::WriteFileAtomic(file, previous));
      // Backups of the round before are removed so each budget starts from the same folder
      // contents.
      for (int n = 1; n <= 2; ++n) fs::remove(platform::BackupName(file, n));
      platform::FailWritesAfterForTests(static_cast<long long>(budget));
      const formats::TFormatError error = TFormatHelper::SaveToDBC(file, kComment, backup, true, &config->Project());
      // Failures are switched off before any assertion, so a failing round leaves no later write
      // failing.
      platform::FailWritesAfterForTests(-1);
      ASSERT_TRUE(error) << "budget " << budget;
      ASSERT_EQ(platform::ReadWholeFile(file).value_or(""), previous) << "budget " << budget;
      ASSERT_EQ(error.eKind, formats::TFormatErrorKind::fekDbcNotSaved);
      ASSERT_NE(error.Text().find("could not be saved"), std::string::npos);
      size_t entries = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++entries;
      // With backup cfg.dbc and one backup may remain; without it only cfg.dbc, so any further
      // entry is a leftover temporary file.
      ASSERT_LE(entries, backup ? 2u : 1u) << "a temporary file was left at budget " << budget;
    }
  }
  // A plain save after the loop shows that writing works again once the budget is reset.
  ASSERT_FALSE(TFormatHelper::SaveToDBC(file, kComment, false, true, &config->Project()));
}

TEST(DbcExport, ErrorTexts) {
  using formats::TFormatError;
  using formats::TFormatErrorKind;
  // A reason is appended after a blank line and "Reason:".
  EXPECT_EQ((TFormatError{TFormatErrorKind::fekDbcNotSaved, "disk full"}.Text()),
            "The selected DBC file could not be saved\n\nReason:\ndisk full");
  EXPECT_EQ((TFormatError{TFormatErrorKind::fekSymNotSaved, "locked"}.Text()),
            "The selected Symbols file could not be saved\n\nReason:\nlocked");
  // The interface failure has an empty reason and its text carries no reason part; a default error
  // has empty text.
  EXPECT_EQ((TFormatError{TFormatErrorKind::fekSymInterfaceFailed, ""}.Text()),
            "The Drox Symbols library could not be initialized");
  EXPECT_EQ(TFormatError{}.Text(), "");
  // Only the file name of the path appears in the comment, after the program's version text.
  EXPECT_EQ(formats::ExportFileComment("/home/u/configs/my.kalv"),
            "Created by Kalvo Configuration v" + platform::ProgramVersionText() + " - original file: my.kalv");
}
