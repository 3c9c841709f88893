/*
 * Tests TRegistry and TRegHive over text hive files in the Wine registry form, kept in the folder
 * that KELO_REGISTRY_DIR names. Values of every kind must round trip, and files written in Wine's
 * own form must be read, including kinds the store does not interpret. Damaged lines are kept in
 * place. A store that cannot be read in full, as a folder, NUL bytes or no read permission, is
 * never written. The tests also cover two processes writing at once, raw bytes read as Latin-1,
 * deleting keys and values, and a read-only local machine root.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Files.h"
#include "Registry.h"
#include "TempDir.h"

using namespace kelo::platform;
using kelo::testing::TTempDir;

namespace {

// Before each test, SetUp points KELO_REGISTRY_DIR at this test's own temporary folder, so every
// TRegistry built in the test uses the files there. TearDown removes the variable again.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KELO_REGISTRY_DIR", FDir.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("KELO_REGISTRY_DIR"); }
  // This is the user root's file. The local machine root reads system.reg in the same folder.
  std::string UserHive() const { return FDir / "user.reg"; }
  TTempDir FDir;
};

TEST_F(RegistryTest, EveryValueTypeRoundTrips) {
  // Every byte from 0 to 255 goes into the binary value, so none may be lost or changed.
  std::string binary;
  for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(b));
  // This string holds characters the file form must escape: backslashes, quotes, a tab, CR LF,
  // non-ASCII text, a four-byte UTF-8 character and a closing bracket.
  const std::string tricky = "C:\\Path \"quoted\"\ttab\r\nline ä € 𝄞 ]";
  {
    // This registry's scope ends before the next one is built, so the reads below go through a
    // separate object.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\Kalvo Configuration\\1.0", true));
    EXPECT_TRUE(reg.WriteInteger("Language", 1031));
    EXPECT_TRUE(reg.WriteInteger("Negative", -2));
    EXPECT_TRUE(reg.WriteString("Tricky", tricky));
    EXPECT_TRUE(reg.WriteString("Empty", ""));
    EXPECT_TRUE(reg.WriteBinary("Blob", binary));
    EXPECT_TRUE(reg.WriteBinary("NoBytes", ""));
    EXPECT_TRUE(reg.WriteBool("EULAAccepted", true));
    ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\Kalvo Configuration\\1.0\\Files\\MRU", true));
    EXPECT_TRUE(reg.WriteString("File0", "/home/u/ä.kalv"));
  }
  TRegistry reg;
  // The path differs in case and ends in a backslash, so key look-ups must ignore case and a
  // trailing separator. The value name "language" is also matched without regard to case.
  ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\kelo\\kalvo configuration\\1.0\\"));
  EXPECT_EQ(reg.ReadInteger("language"), 1031);
  EXPECT_EQ(reg.ReadInteger("Negative"), -2);
  EXPECT_EQ(reg.ReadString("Tricky"), tricky);
  EXPECT_EQ(reg.ReadString("Empty"), "");
  EXPECT_EQ(reg.ReadBinary("Blob"), binary);
  EXPECT_EQ(reg.ReadBinary("NoBytes"), "");
  EXPECT_EQ(reg.ReadBool("EULAAccepted"), true);
  // Reads check the kind, so a dword value is not returned as a string.
  EXPECT_EQ(reg.ReadString("Language"), std::nullopt);  // wrong kind
  EXPECT_EQ(reg.ReadInteger("Missing"), std::nullopt);
  // Only direct subkeys are listed: "Files" appears, but not "Files\MRU".
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Files"});
  // A key opened read-only refuses writes.
  EXPECT_FALSE(reg.WriteInteger("ReadOnly", 1));  // opened read only

  // The stored text starts with the header line and doubles each backslash in key names. 1031 is
  // 0x407, written as eight hex digits. An empty binary is "hex:" with nothing after it.
  const std::string text = *ReadWholeFile(UserHive());
  EXPECT_EQ(text.rfind("WINE REGISTRY Version 2", 0), 0u);
  EXPECT_NE(text.find("[Software\\\\Kelo\\\\Kalvo Configuration\\\\1.0]"), std::string::npos);
  EXPECT_NE(text.find("\"Language\"=dword:00000407"), std::string::npos);
  EXPECT_NE(text.find("\"NoBytes\"=hex:\n"), std::string::npos);
}

TEST_F(RegistryTest, ReadsWineFormAsWineWritesIt) {
  // The Wine form includes ";;" and "#" comment lines, a number after the key header and a "#time"
  // line. It has a "\x00e4" escape in a string, a binary value continued with a trailing
  // backslash, an "@" default value and a hex(7) kind that the store does not interpret.
  ASSERT_TRUE(WriteFileAtomic(UserHive(),
                              "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n\n#arch=win64\n\n"
                              "[Software\\\\Kelo\\\\DroxApi] 1700000000\n#time=1d9f0000000000\n"
                              "\"LogLevel\"=dword:00000003\n\"LogPath\"=\"C:\\\\logs\\\\x\\x00e4\"\n"
                              "\"Long\"=hex:00,01,02,\\\n  03,04\n@=\"default\"\n\"Multi\"=hex(7):41,00,00,00\n"));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\DroxApi", false));
  EXPECT_EQ(reg.ReadInteger("LogLevel"), 3);
  EXPECT_EQ(reg.ReadString("LogPath"), "C:\\logs\\xä");
  EXPECT_EQ(reg.ReadBinary("Long"), std::string("\x00\x01\x02\x03\x04", 5));
  // An empty value name reads the "@" default value.
  EXPECT_EQ(reg.ReadString(""), "default");
  // A value of a kind the store does not interpret survives a write untouched.
  EXPECT_TRUE(reg.WriteInteger("LogLevel", 0));
  EXPECT_NE(ReadWholeFile(UserHive())->find("\"Multi\"=hex(7):41,00,00,00"), std::string::npos);
}

TEST_F(RegistryTest, DamagedFileIsReadAsFarAsValidAndNothingElseIsLost) {
  // The bad dword, the unclosed name, the garbage line, the header without "]" and its value, and
  // the string with no end must not stop the good values around them from loading.
  ASSERT_TRUE(WriteFileAtomic(UserHive(),
                              "WINE REGISTRY Version 2\n"
                              "[Software\\\\A] 1\n\"Good\"=dword:00000001\n\"Bad\"=dword:xyz\n"
                              "\"Broken=\"never closed\ngarbage line\n"
                              "[Software\\\\B\n\"Orphan\"=dword:00000002\n"
                              "[Software\\\\C] 1\n\"Text\"=\"ok\"\n\"Cut\"=\"no end\n"));
  ::testing::internal::CaptureStderr();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\A", false));
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // The warning for the bad dword, the fourth line of the file, names that line.
  EXPECT_NE(warnings.find("line 4"), std::string::npos) << warnings;
  EXPECT_EQ(reg.ReadInteger("Good"), 1);
  EXPECT_FALSE(reg.ValueExists("Bad"));
  // Writing a new key rewrites the damaged file, which is what the following checks test.
  ASSERT_TRUE(reg.OpenKey("Software\\D", true));
  ASSERT_TRUE(reg.WriteInteger("New", 4));

  TRegistry again;
  ASSERT_TRUE(again.OpenKeyReadOnly("Software\\A"));
  EXPECT_EQ(again.ReadInteger("Good"), 1);
  ASSERT_TRUE(again.OpenKeyReadOnly("Software\\C"));
  EXPECT_EQ(again.ReadString("Text"), "ok");
  ASSERT_TRUE(again.OpenKeyReadOnly("Software\\D"));
  EXPECT_EQ(again.ReadInteger("New"), 4);
  EXPECT_EQ(again.LoadError(), "");  // damaged lines are no load error: they are kept

  // The lines that were not understood are written back as they were, in their places, once.
  for (int round = 0; round < 2; ++round) {
    const std::string text = *ReadWholeFile(UserHive());
    for (const std::string line : {"\"Bad\"=dword:xyz\n", "\"Broken=\"never closed\ngarbage line\n",
                                   "[Software\\\\B\n\"Orphan\"=dword:00000002\n", "\"Cut\"=\"no end\n"}) {
      const size_t at = text.find(line);
      EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
      EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line << " twice in\n" << text;
    }
    // Six lines were not understood, and each gives one warning. Three stay with key A, the cut
    // string stays with C and two are counted in Trailer. The header without "]" makes no key B.
    const TRegHive hive = TRegHive::Parse(text);
    ASSERT_NE(hive.Find("Software\\A"), nullptr);
    EXPECT_EQ(hive.Find("Software\\A")->Unparsed.size(), 3u);
    EXPECT_EQ(hive.Find("Software\\C")->Unparsed, std::vector<std::string>{"\"Cut\"=\"no end"});
    EXPECT_EQ(hive.Find("Software\\B"), nullptr);
    EXPECT_EQ(hive.Trailer.size(), 2u);
    EXPECT_EQ(hive.Warnings.size(), 6u);
    // Each round writes one more value, so the next round checks text that has been rewritten
    // again.
    ASSERT_TRUE(again.OpenKey("Software\\D", false));
    ASSERT_TRUE(again.WriteInteger("Round", round));
  }
}

// A store that cannot be read in full is never written: a write would replace every setting in it.
TEST_F(RegistryTest, StoreThatCannotBeReadIsNeverWritten) {
  // A folder where the file should be.
  ASSERT_EQ(::mkdir(UserHive().c_str(), 0700), 0);
  // A file inside the folder shows that refusing the store never removes or replaces the folder.
  ASSERT_TRUE(WriteFileAtomic(UserHive() + "/inside", "kept"));
  ::testing::internal::CaptureStderr();
  TRegistry reg;
  // The load error names the path, so the message shows which store failed.
  EXPECT_NE(reg.LoadError().find(UserHive()), std::string::npos) << reg.LoadError();
  EXPECT_FALSE(reg.OpenKey("Software\\Kelo\\Wizard", true));
  EXPECT_FALSE(reg.KeyExists("Software\\Kelo\\Wizard"));
  EXPECT_FALSE(reg.DeleteKey("Software\\Kelo"));
  EXPECT_NE(reg.LoadError(), "");
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("nothing is written to it"), std::string::npos) << told;
  // The warning is printed once, even though several calls were refused.
  EXPECT_EQ(told.find("nothing is written", told.find("nothing is written") + 1), std::string::npos) << "told once: " << told;
  EXPECT_EQ(ReadWholeFile(UserHive() + "/inside"), "kept");

  // A file that is no text (NUL bytes, as a file a crash left filled with zeros).
  std::error_code ec;
  std::filesystem::remove_all(UserHive(), ec);
  // Forty NUL bytes sit between two valid keys. Even the key before them is refused, because the
  // whole store counts as unreadable.
  const std::string text = "WINE REGISTRY Version 2\n[Software\\\\Kelo] 1\n\"Accepted\"=dword:00000001\n" +
                           std::string(40, '\0') + "\n[Software\\\\Kelo\\\\More] 1\n\"A\"=\"b\"\n";
  ASSERT_TRUE(WriteFileAtomic(UserHive(), text));
  ::testing::internal::CaptureStderr();
  TRegistry nul;
  EXPECT_NE(nul.LoadError().find("NUL"), std::string::npos) << nul.LoadError();
  EXPECT_FALSE(nul.OpenKeyReadOnly("Software\\Kelo"));
  EXPECT_FALSE(nul.OpenKey("Software\\Kelo", true));
  EXPECT_FALSE(nul.DeleteKey("Software\\Kelo\\More"));
  ::testing::internal::GetCapturedStderr();
  // The file must be unchanged byte for byte after the refused calls.
  EXPECT_EQ(ReadWholeFile(UserHive()), text);

  // Mended, the store works again.
  ASSERT_TRUE(WriteFileAtomic(UserHive(), "WINE REGISTRY Version 2\n[Software\\\\Kelo] 1\n\"Accepted\"=dword:00000001\n"));
  // The same object reports no error once the file is valid, so its load state is not fixed when
  // it is built.
  EXPECT_EQ(nul.LoadError(), "");
  ASSERT_TRUE(nul.OpenKey("Software\\Kelo", false));
  EXPECT_EQ(nul.ReadInteger("Accepted"), 1);
  EXPECT_TRUE(nul.WriteInteger("Other", 2));
}

// The store of a user who may not read it (mode 0200): tests run as root, who reads anything, so
// that part runs as uid 65534 in a child process.
TEST_F(RegistryTest, StoreWithoutReadPermissionIsNeverWritten) {
  // Only root can switch the child to another user, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part as another user (uid 65534)";
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n"
                     "\n[Software\\\\Kelo\\\\Kalvocfg\\\\Wizard] 1700000000\n\"LicenseAccepted\"=dword:00000001\n";
  while (text.size() < 434) text += "\"Setting" + std::to_string(text.size()) + "\"=\"some value\"\n";
  ASSERT_TRUE(WriteFileAtomic(UserHive(), text));
  ASSERT_EQ(::chown(FDir.Path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(UserHive().c_str(), 65534, 65534), 0);
  // Mode 0200 lets the owner write the file but not read it, and the folder is given to that owner
  // too.
  ASSERT_EQ(::chmod(UserHive().c_str(), 0200), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The groups and the group id are dropped before the user id, because once the user id is no
    // longer root the process cannot change them. Each exit code from 10 to 14 marks the step that
    // failed.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(10);
    ::close(2);  // the warning is not wanted in the test's output
    TRegistry reg;
    // Reading must fail with the system's "Permission denied" text, and after that, creating,
    // opening for writing and deleting must all be refused.
    if (reg.LoadError().find("Permission denied") == std::string::npos) ::_exit(11);
    if (reg.OpenKey("Software\\Kelo\\Kalvocfg\\Wizard", true)) ::_exit(12);
    if (reg.OpenKey("Software\\Kelo\\Other", true)) ::_exit(13);
    if (reg.DeleteKey("Software\\Kelo")) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ::chmod(UserHive().c_str(), 0600);
  // The file is readable again, and it must still hold exactly the padded text.
  EXPECT_EQ(ReadWholeFile(UserHive()), text);
}

// Two children each write 60 values to their own key, and every write rewrites the shared file.
// Afterwards each key must hold all 60 values, so neither writer's file may drop the other's keys.
TEST_F(RegistryTest, TwoProcessesWritingDifferentKeysLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValues = 60;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = ::fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      TRegistry reg;
      bool ok = reg.OpenKey("Software\\Writer" + std::to_string(w), true);
      // ok ends the loop at the first failure, and the child's exit code reports it.
      for (int i = 0; ok && i < kValues; ++i) ok = reg.WriteInteger("V" + std::to_string(i), w * 1000 + i);
      ::_exit(ok ? 0 : 1);
    }
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Writer" + std::to_string(w)));
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kValues));
    for (int i = 0; i < kValues; ++i) EXPECT_EQ(reg.ReadInteger("V" + std::to_string(i)), w * 1000 + i);
  }
}

TEST_F(RegistryTest, RawBytesThatAreNoUtf8ReadAsLatin1AndStayDistinct) {
  // Raw bytes that are not UTF-8 are read as Latin-1 and stored as UTF-8. Valid UTF-8 is kept as
  // it is. Headers that differ only in raw bytes stay separate keys.
  const std::string text = "[S\xf6\xb6] 1\n\"A\"=dword:00000001\n[S\xf6\xf6] 1\n\"B\"=dword:00000002\n"
                           "[S\xc3\xa4] 1\n\"C\"=\"\xe4\"\n[S\xe5\\\xa5RTa] 1\n[S\xe5\\\xdcRTA] 1\n";
  const TRegHive hive = TRegHive::Parse(text);
  ASSERT_EQ(hive.Keys.size(), 5u);
  // The bytes F6 B6 become C3 B6 C2 B6.
  ASSERT_NE(hive.Find("S\xc3\xb6\xc2\xb6"), nullptr);  // ö¶
  ASSERT_NE(hive.Find("S\xc3\xa4"), nullptr);            // valid UTF-8 stays as it is
  EXPECT_EQ(hive.Find("S\xc3\xa4")->Values[0].second.sValue, "\xc3\xa4");
  // After one parse, serializing, parsing and serializing again must give the same text.
  const TRegHive again = TRegHive::Parse(hive.Serialize());
  EXPECT_EQ(again.Serialize(), hive.Serialize());

  // A value of an unknown kind that is not well-formed is skipped; it must not swallow the next key
  // when written again (a trailing backslash continues a hex line).
  const TRegHive odd = TRegHive::Parse("[B] 1\n\"W\"=str(2):\"x\"\n[A] 1\n\"V\"=hex(e7:] \\");
  ASSERT_EQ(odd.Keys.size(), 2u);
  EXPECT_TRUE(odd.Find("A")->Values.empty());
  EXPECT_EQ(TRegHive::Parse(odd.Serialize()).Keys.size(), 2u);
  // Key B keeps its one value, the unknown kind, through the round trip.
  EXPECT_EQ(TRegHive::Parse(odd.Serialize()).Find("B")->Values.size(), 1u);
}

// Value names are matched without regard to case, and a second delete of the same value returns
// false. Deleting a key also removes its subkeys.
TEST_F(RegistryTest, DeleteValueAndKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\X\\Sub", true));
  ASSERT_TRUE(reg.WriteString("A", "1"));
  ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\X", true));
  ASSERT_TRUE(reg.WriteString("B", "2"));
  EXPECT_TRUE(reg.DeleteValue("b"));
  EXPECT_FALSE(reg.DeleteValue("b"));
  EXPECT_TRUE(reg.KeyExists("Software\\Kelo\\X\\Sub"));
  EXPECT_TRUE(reg.DeleteKey("software\\kelo\\x"));
  EXPECT_FALSE(reg.KeyExists("Software\\Kelo\\X\\Sub"));
  EXPECT_FALSE(reg.KeyExists("Software\\Kelo\\X"));
}

TEST_F(RegistryTest, LocalMachineIsReadOnly) {
  ASSERT_TRUE(WriteFileAtomic(FDir / "system.reg", "WINE REGISTRY Version 2\n[Software\\\\Kelo] 1\n\"V\"=dword:00000005\n"));
  // The local machine root reads system.reg from the same folder.
  TRegistry reg(TRegistryRoot::rrLocalMachine);
  // Create is refused for a key that does not exist, but an existing key still opens, and writes
  // and deletes to it are refused.
  EXPECT_FALSE(reg.OpenKey("Software\\Other", true));
  ASSERT_TRUE(reg.OpenKey("Software\\Kelo", true));
  EXPECT_EQ(reg.ReadInteger("V"), 5);
  EXPECT_FALSE(reg.WriteInteger("V", 6));
  EXPECT_FALSE(reg.DeleteKey("Software\\Kelo"));
}

}  // namespace
