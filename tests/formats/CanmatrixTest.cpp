// Interoperability: Debian's python3-canmatrix reads the CANdb and symbol files of the exports
// (both defaults and the edited project), and its frames, identifiers, lengths, signal layouts,
// factors, offsets and value tables equal the project's. Skipped only where canmatrix is missing.
//
// canmatrix 0.9.5 reads symbol files of the older notation: value tables as "enum Name(...)" and
// the length as "DLC=". The symbol file is handed to it with its "Enum=" lines in that notation,
// and the length is compared for the CANdb file only ("Len=" of format 6.0 reads as 0 there).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ExportTestProject.h"
#include "Files.h"
#include "Formats.Helper.h"
#include "Interfaces.Helper.h"
#include "TempDir.h"

using namespace kelo;

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kScript = std::string(KELO_FORMATS_TEST_DIR) + "/canmatrix_dump.py";

bool CanmatrixThere(std::string& why) {
  if (!platform::FileExists(kPython)) {
    why = kPython + " is not installed";
    return false;
  }
  const std::string cmd = kPython + " -c 'import canmatrix.formats' >/dev/null 2>&1 </dev/null";
  if (std::system(cmd.c_str()) != 0) {
    why = "python3-canmatrix cannot be imported (scripts/setup installs it)";
    return false;
  }
  return true;
}

std::string Dump(const std::string& file) {
  std::string out;
  FILE* pipe = ::popen((kPython + " '" + kScript + "' '" + file + "' 2>/dev/null </dev/null").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

void Compare(const model::TProject& p, const std::string& json, bool with_length) {
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(json.c_str()).HasParseError()) << json;
  const auto& frames = d["frames"];
  ASSERT_EQ(static_cast<int>(frames.Size()), p.Symbols().XmtCount()) << json;
  for (rapidjson::SizeType i = 0; i < frames.Size(); ++i) {
    const model::TSymbol& s = *p.Symbols().GetXmtSymbol(static_cast<int>(i));
    const auto& f = frames[i];
    SCOPED_TRACE(s.Name());
    EXPECT_EQ(f["name"].GetString(), s.Name());
    EXPECT_EQ(f["id"].GetInt64(), s.CanId());
    EXPECT_EQ(f["extended"].GetBool(), s.IsExtended());
    if (with_length) {
      EXPECT_EQ(f["length"].GetInt(), s.DataLength());
    }
    const auto& signals = f["signals"];
    ASSERT_EQ(static_cast<int>(signals.Size()), s.Variables().Count());
    for (rapidjson::SizeType k = 0; k < signals.Size(); ++k) {
      const model::TVariable& v = *s.Variables().Items(static_cast<int>(k));
      const auto& g = signals[k];
      SCOPED_TRACE(v.DisplayName());
      const bool is_signed = v.DataType() == model::TSignalDataType::sdtSigned;
      EXPECT_EQ(g["name"].GetString(), v.SourceName());
      EXPECT_EQ(g["start"].GetInt(), v.BitStart());  // the CANdb numbering: the project's own start bit
      EXPECT_EQ(g["length"].GetInt(), v.BitLen());
      EXPECT_EQ(g["motorola"].GetBool(), v.MotFrmt());
      EXPECT_EQ(g["signed"].GetBool(), is_signed);
      EXPECT_DOUBLE_EQ(g["factor"].GetDouble(), v.Factor());
      EXPECT_DOUBLE_EQ(g["offset"].GetDouble(), v.Offset());
      EXPECT_EQ(g["unit"].GetString(), v.SourceUnit());
      const auto& values = g["values"];
      ASSERT_EQ(values.MemberCount(), 1u);
      const char* key = is_signed ? "32767" : "65535";
      ASSERT_TRUE(values.HasMember(key));
      EXPECT_STREQ(values[key].GetString(), "Not Available");
    }
  }
}

}  // namespace

TEST(Canmatrix, ReadsBothExportsOfBothDefaultsAsTheProjectHasThem) {
  std::string why;
  if (!CanmatrixThere(why)) GTEST_SKIP() << why;
  formats::TIInterfaceHelper library;
  library.SetLibraryFolder(KELO_BIN_DIR);
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant == 0 ? "CAN 2.0 default" : variant == 1 ? "CAN FD default" : "edited");
    kelo::testing::TTempDir dir;
    const auto config = variant == 2 ? kelo::testing::EditedConfig() : kelo::testing::DefaultConfig(variant == 1);
    const model::TProject& p = config->Project();
    const std::string comment = formats::ExportFileComment("test.kalv");
    ASSERT_FALSE(formats::TFormatHelper::SaveToDBC(dir / "out.dbc", comment, false, variant == 1, &p));
    Compare(p, Dump(dir / "out.dbc"), true);

    ASSERT_FALSE(formats::TFormatHelper::SaveToSYM(dir / "out.sym", comment, false, variant == 1, &p, library));
    std::string sym = platform::ReadWholeFile(dir / "out.sym").value_or("");
    for (size_t pos; (pos = sym.find("\nEnum=")) != std::string::npos;) sym.replace(pos, 6, "\nenum ");
    ASSERT_TRUE(platform::WriteFileAtomic(dir / "older.sym", sym));
    Compare(p, Dump(dir / "older.sym"), false);
  }
}
