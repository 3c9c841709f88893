// kalvo diff: two databases of any kinds compared as the bus sees them. The project's own exports
// compare as the same bus (which also checks that the two exports say the same thing), and each kind
// of change is found and named.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliRun.h"
#include "TempDir.h"

using namespace kelo::cli::testing;

namespace {

class CliDiff : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("KELO_REGISTRY_DIR"); }
  kelo::testing::TTempDir FDir, FRegistry;
};

// Every configuration's .kalv, .dbc and .sym describe one bus.
TEST_F(CliDiff, AConfigurationAndItsExportsAreTheSameBus) {
  struct TConfig {
    const char* name;
    std::vector<std::string> settings;  // of kalvo set; empty: the default as it is
    bool fd;
  };
  const TConfig configs[] = {
      {"classic", {}, false},
      {"fd", {}, true},
      {"edited", {"unit=F", "tempCh12.id=0x1ABCDE", "tempChRef.period=1000", "temp1A.scale=0.125", "temp2B.type=Unsigned"},
       false},
  };
  for (const TConfig& c : configs) {
    SCOPED_TRACE(c.name);
    const std::string kalv = FDir / (std::string(c.name) + ".kalv");
    std::vector<std::string> args = {"new", "--output", kalv};
    if (c.fd) args.push_back("--fd");
    ASSERT_EQ(Kalvo(args).code, 0);
    if (!c.settings.empty()) {
      std::vector<std::string> set = {"set", kalv};
      set.insert(set.end(), c.settings.begin(), c.settings.end());
      const TRun r = Kalvo(set);
      ASSERT_EQ(r.code, 0) << r.err;
    }
    const std::string dbc = FDir / (std::string(c.name) + ".dbc"), sym = FDir / (std::string(c.name) + ".sym");
    ASSERT_EQ(Kalvo({"export", "dbc", "--file", kalv, "--output", dbc}).code, 0);
    ASSERT_EQ(Kalvo({"export", "sym", "--file", kalv, "--output", sym}).code, 0);
    for (const auto& [a, b] : {std::pair{dbc, sym}, std::pair{kalv, dbc}, std::pair{kalv, sym}}) {
      const TRun r = Kalvo({"diff", a, b, "--json"});
      EXPECT_EQ(r.code, 0) << a << " " << b << "\n" << r.out << r.err;
      EXPECT_TRUE(JsonOf(r)["same"].GetBool());
    }
  }
}

// Each kind of change, named with its message, signal and both values.
TEST_F(CliDiff, EachChangeIsNamedWithBothValues) {
  const std::string base = FDir / "base.kalv";
  ASSERT_EQ(Kalvo({"new", "--output", base}).code, 0);
  struct TCase {
    const char* setting;
    std::vector<std::string> expected;  // kind message signal field a b
  };
  const TCase cases[] = {
      {"tempCh12.id=0x200", {"changed tempCh12 - identifier 100h 200h"}},
      {"tempChRef.period=1000", {"changed tempChRef - cycle time 300 1000"}},
      {"temp1A.scale=0.125", {"changed tempCh12 temp1A factor 0.0625 0.125"}},
      {"temp1B.offset=5", {"changed tempCh12 temp1B offset 0 5"}},
      // An unsigned signal's "Not Available" is its highest value of 16 bits.
      {"temp2A.type=Unsigned",
       {"changed tempCh12 temp2A type signed unsigned",
        "changed tempCh12 temp2A value table 32767 \"Not Available\" 65535 \"Not Available\""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::string edited = FDir / "edited.kalv";
    ASSERT_EQ(Kalvo({"new", "--output", edited, "--force"}).code, 0);
    ASSERT_EQ(Kalvo({"set", edited, c.setting}).code, 0);
    const TRun r = Kalvo({"diff", base, edited, "--json"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const auto d = JsonOf(r);
    EXPECT_EQ(Str(d, "reason"), "different");
    std::vector<std::string> found;
    for (const auto& x : d["differences"].GetArray())
      found.push_back(Str(x, "kind") + " " + Str(x, "message") + " " + (x["signal"].IsNull() ? "-" : Str(x, "signal")) + " " +
                      Str(x, "field") + " " + Str(x, "a") + " " + Str(x, "b"));
    EXPECT_EQ(found, c.expected) << r.out;
  }
  // A message and a signal more in B, and the table's words.
  const std::string a = FDir / "a.dbc", b = FDir / "b.dbc";
  const std::string head = "VERSION \"\"\n\nBU_: A\n\nBO_ 256 m: 8 A\n SG_ s : 0|8@1+ (1,0) [0|0] \"\" A\n";
  WriteFile(a, head);
  WriteFile(b, head + " SG_ t : 8|8@1- (0.5,0) [0|0] \"V\" A\n\nBO_ 512 n: 2 A\n");
  const TRun r = Kalvo({"diff", a, b});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("added    m                            t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("added    n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("different: 1 message(s) in A, 2 in B, 2 difference(s)"), std::string::npos) << r.out;
  const TRun back = Kalvo({"diff", b, a});
  EXPECT_NE(back.out.find("removed  n"), std::string::npos) << back.out;
}

// What is no database to compare: exit 3 (or 2 for a command line that names no two files), never 1.
TEST_F(CliDiff, WhatIsNoDatabaseIsRefusedNeverDifferent) {
  const std::string good = FDir / "good.dbc", bad = FDir / "bad.dbc", text = FDir / "notes.txt";
  WriteFile(good, "VERSION \"\"\n\nBU_: A\n\nBO_ 256 m: 8 A\n");
  WriteFile(bad, "VERSION \"\"\n\nBU_: A\n\nBO_ x y: z\n");
  WriteFile(text, "hello");
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"diff", good, FDir / "missing.dbc"}, 3},
      {{"diff", good, bad}, 3},
      {{"diff", good, text}, 2},
      {{"diff", good}, 2},
      {{"diff", good, good, good}, 2},
      {{"diff", good, good}, 0},
  };
  for (const auto& [args, code] : cases) {
    const TRun r = Kalvo(args);
    EXPECT_EQ(r.code, code) << args.back() << "\n" << r.err;
  }
}

}  // namespace
