// kalvo inspect FILE.dbc as its users run it: the text and the JSON document, a file that stops
// with an error on its line, and the refusals with their exit codes.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "CandbTestModel.h"
#include "Files.h"
#include "TempDir.h"

namespace {

// The exit code and the captured standard output and standard error of one kalvo run.
struct TRun {
  int code = -1;
  std::string out, err;
};

// Runs the kalvo binary from KELO_BIN_DIR through the shell, with each argument in single quotes.
// Output and errors go to files in a temporary directory, and stdin comes from /dev/null so the
// program cannot wait on input.
TRun Kalvo(const std::vector<std::string>& args) {
  kelo::testing::TTempDir io;
  std::string cmd = "'" + std::string(KELO_BIN_DIR) + "/kalvo'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >" + io / "out" + " 2>" + io / "err" + " </dev/null";
  const int status = std::system(cmd.c_str());
  TRun r;
  // A run that did not exit normally, for example one ended by a signal, gives -1. Output files
  // that cannot be read count as empty.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = kelo::platform::ReadWholeFile(io / "out").value_or("");
  r.err = kelo::platform::ReadWholeFile(io / "err").value_or("");
  return r;
}

// The identifier 2566844672 is 0x98FEF100, the extended flag bit plus 0x18FEF100. Mode is the
// multiplexor, and Temp is sent when Mode is 1, which the VAL_ line names "On". The unit of Temp
// holds two backslashes and a tab.
const std::string kFile = kelo::testing::Lines(
    {"VERSION \"7.1\"", "BU_: Engine Dash", "BO_ 2566844672 Status: 8 Engine", " SG_ Mode M : 0|2@1+ (1,0) [0|0] \"\" Dash",
     " SG_ Temp m1 : 8|8@1- (0.5,-40) [0|0] \"deg\\\\C\ttab\" Dash", " SG_ Speed : 23|16@0+ (0.1,0) [0|0] \"km/h\" Dash",
     "BA_ \"GenMsgCycleTime\" BO_ 2566844672 100;", "VAL_ 2566844672 Mode 0 \"Off\" 1 \"On\" ;"});

}  // namespace

TEST(KalvoInspectDbc, TextAndJson) {
  kelo::testing::TTempDir dir;
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(dir / "a.dbc", kFile));
  const TRun text = Kalvo({"inspect", dir / "a.dbc"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Format:          dbc 7.1\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Nodes:           Engine, Dash\n"), std::string::npos);
  // The header line shows the identifier in hex without the flag bit, the length, the cycle time
  // from the GenMsgCycleTime attribute and the sender.
  EXPECT_NE(text.out.find("Status  ID 18FEF100h (extended)  8 bytes  every 100 ms  from Engine\n"), std::string::npos);
  EXPECT_NE(text.out.find("[On]"), std::string::npos);
  EXPECT_NE(text.out.find("values VtSig_Mode"), std::string::npos);

  const TRun json = Kalvo({"inspect", dir / "a.dbc", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  rapidjson::Document d;
  ASSERT_FALSE(d.Parse(json.out.c_str()).HasParseError()) << json.out;
  EXPECT_STREQ(d["command"].GetString(), "inspect");
  EXPECT_EQ(d["exit_code"].GetInt(), 0);
  EXPECT_TRUE(d["ok"].GetBool());
  EXPECT_STREQ(d["format"].GetString(), "dbc");
  EXPECT_EQ(d["counts"]["messages"].GetInt(), 1);
  EXPECT_EQ(d["nodes"].Size(), 2u);
  const auto& m = d["messages"][0];
  EXPECT_EQ(m["id"].GetUint(), 0x18FEF100u);  // without the flag bit
  EXPECT_TRUE(m["extended"].GetBool());
  EXPECT_EQ(m["cycle_ms"].GetInt(), 100);
  EXPECT_STREQ(m["senders"][0].GetString(), "Engine");
  const auto& signals = m["signals"];
  // The signals come as Mode, Speed, Temp, not in the file's order of Mode, Temp, Speed.
  ASSERT_EQ(signals.Size(), 3u);
  EXPECT_STREQ(signals[0]["name"].GetString(), "Mode");
  EXPECT_STREQ(signals[0]["value_table"].GetString(), "VtSig_Mode");
  EXPECT_STREQ(signals[1]["name"].GetString(), "Speed");
  EXPECT_EQ(signals[1]["start"].GetInt(), 23);  // as the file writes it
  EXPECT_STREQ(signals[1]["byte_order"].GetString(), "motorola");
  EXPECT_EQ(signals[1]["factor"].GetDouble(), 0.1);
  EXPECT_TRUE(signals[1]["value_table"].IsNull());
  // The unit is escaped in the JSON, and parsing it gives back the same bytes, backslashes and tab
  // included.
  EXPECT_STREQ(signals[2]["unit"].GetString(), "deg\\\\C\ttab");  // escaped and read back
  EXPECT_STREQ(signals[2]["multiplexer"].GetString(), "On");
  EXPECT_EQ(d["value_tables"][0]["values"][1]["value"].GetInt(), 1);
  EXPECT_STREQ(d["value_tables"][0]["values"][1]["text"].GetString(), "On");
}

TEST(KalvoInspectDbc, ErrorsAndExitCodes) {
  kelo::testing::TTempDir dir;
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(dir / "bad.dbc", kelo::testing::Lines({"BU_: A", "BO_ 1 M: 8AB A"})));
  const TRun bad = Kalvo({"inspect", dir / "bad.dbc"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("'8AB' is not a valid integer value on line 2"), std::string::npos) << bad.err;
  // A missing file gives 3. An unknown option gives 2, even with a file that on its own fails with
  // 1.
  EXPECT_EQ(Kalvo({"inspect", dir / "missing.dbc"}).code, 3);
  EXPECT_EQ(Kalvo({"inspect", dir / "bad.dbc", "--yaml"}).code, 2);
  // The run happens in any case, but its result is only checked when the peer file with the
  // capitalised extension exists.
  const TRun upper = Kalvo({"inspect", std::string(KELO_PEER_FILES_DIR) + "/dbc/issue_168.DBC"});
  if (kelo::platform::FileExists(std::string(KELO_PEER_FILES_DIR) + "/dbc/issue_168.DBC")) {
    EXPECT_EQ(upper.code, 0) << upper.err;  // the extension in capitals
  }
}

// A text that is no CANdb file, a NUL byte and a line that does not read: shown, and not exit 0.
TEST(KalvoInspectDbc, TextsThatDoNotReadAreNoSuccess) {
  kelo::testing::TTempDir dir;
  std::string abs;
  const std::string peer = std::string(KELO_PEER_FILES_DIR) + "/dbc/abs.dbc";
  // A peer file is used when present, and kFile otherwise.
  if (kelo::platform::FileExists(peer)) abs = *kelo::platform::ReadWholeFile(peer);
  else abs = kFile;
  std::string with_nul = abs;
  // A NUL byte goes in at a fifth of the text's length, inside the content and not at either end.
  with_nul.insert(with_nul.size() / 5, 1, '\0');
  struct TCase {
    const char* name;
    std::string text;
    int code;
    const char* says;
  };
  // Texts that are not CANdb at all, and an empty file, give 3, the code of a missing file. A NUL
  // byte or a bad BO_ line gives 1, with the line number, even after valid messages.
  const TCase cases[] = {
      {"passwd.dbc", "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n", 3,
       "Not a CANdb file"},
      {"empty.dbc", "", 3, "Not a CANdb file"},
      {"nul.dbc", with_nul, 1, "NUL byte (not text) on line "},
      {"negative.dbc", kelo::testing::Lines({"VERSION \"\"", "BU_: A", "BO_ -1 M: 8 A", "BO_ 5 Ok: 8 A"}), 1,
       "BO_ statement with a negative message identifier '-1' on line 3"},
      {"names.dbc", kelo::testing::Lines({"VERSION \"\"", "BU_: A", "BO_ 5 Ok: 8 A", "BO_ x y: z"}), 1,
       "BO_ statement without a message identifier ('x' found) on line 4"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kelo::platform::WriteFileAtomic(dir / c.name, c.text));
    const TRun r = Kalvo({"inspect", dir / c.name});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // A file of /proc (size 0, whatever it holds) through a link named .dbc.
  if (kelo::platform::FileExists("/proc/cpuinfo")) {
    const std::string link = dir / "cpu.dbc";
    // Files in /proc report size 0 whatever they hold, so a reader that trusts the size sees an
    // empty text; the link's .dbc name gets it past the extension check.
    ASSERT_EQ(::symlink("/proc/cpuinfo", link.c_str()), 0);
    const TRun r = Kalvo({"inspect", link});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("Not a CANdb file"), std::string::npos) << r.err;
  }
}
