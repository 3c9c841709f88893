// The judgement of a transmission from what is known after it, and the table of outcomes that the
// README shows: one exit code per reason, every reason documented.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "Linkora.h"
#include "Outcomes.h"
#include "TransmitJudgement.h"

using namespace kelo::cli;
using namespace kelo::communication;

namespace {

// Baseline facts of a transfer that was held and verified: module 2 at 500 kbit/s, the answer read
// with a leading "0 OK", and the read-back true. Each case below changes only a few of these
// facts.
TTransmitFacts Sent() {
  TTransmitFacts f;
  f.module = 2;
  f.bitrate = "500 kbit/s";
  f.transferred = true;
  f.answerRead = true;
  f.answer = "0 OK configuration 3 taken (module ID 2, 500 kbit/s)";
  f.readBack = true;
  return f;
}

// Held() must mean exit code 0. Any other outcome needs a reason that maps to its code and is
// listed in the outcome table.
TEST(TransmitJudgement, EveryCombinationOfAnswerReadBackAndBusGivesItsCodeAndReason) {
  struct TCase {
    const char* name;
    void (*change)(TTransmitFacts&);
    int code;
    const char* reason;
    const char* text;  // a part of the words
  };
  // readBack has three states. True means the configuration was found in the module. False gives
  // other_configuration (6). Reset means it could not be read, and then readBackReason decides:
  // ANSWER_LOST gives verify_failed (5), DRIVER_GONE gives driver_gone (8). With verify off, the
  // reset state is not judged at all.
  const TCase cases[] = {
      {"held and verified", [](TTransmitFacts&) {}, 0, "", ""},
      {"no module", [](TTransmitFacts& f) { f.transferred = false; f.transferReason = LINKORA_REASON_NO_MODULE; },
       7, "no_module", "no module with ID 2 answered at 500 kbit/s"},
      {"busy", [](TTransmitFacts& f) { f.transferred = false; f.transferReason = LINKORA_REASON_MODULE_BUSY; },
       1, "module_busy", "the module is busy"},
      {"transfer refused", [](TTransmitFacts& f) { f.transferred = false; f.transferReason = LINKORA_REASON_REFUSED; },
       1, "transfer_refused", "the module refused the transfer"},
      {"transfer failed, reason unknown",
       [](TTransmitFacts& f) { f.transferred = false; f.transferStatus = -7; }, 1, "transfer_failed", "state -7"},
      {"bus off in the transfer",
       [](TTransmitFacts& f) { f.transferred = false; f.transferReason = LINKORA_REASON_BUS_OFF; }, 8, "bus_off", ""},
      {"bus off while waiting for the answer",
       [](TTransmitFacts& f) { f.answerRead = false; f.answerReason = LINKORA_REASON_BUS_OFF; }, 8, "bus_off",
       "the bus is off"},
      {"answer lost", [](TTransmitFacts& f) { f.answerRead = false; f.answerReason = LINKORA_REASON_NO_ANSWER; },
       5, "answer_unread", "configuration sent; the module's answer could not be read"},
      {"moved, not followed",
       [](TTransmitFacts& f) { f.answerRead = false; f.movedTo = "250 kbit/s"; f.answerWhy = "1 other node(s)"; },
       5, "answer_unread", "the module now uses 250 kbit/s; its answer could not be read: 1 other node(s)"},
      {"register refuses (bit rate not supported)",
       [](TTransmitFacts& f) { f.answer = "7 bit rate not supported"; f.readBack = false; }, 4, "module_refused",
       "the module refused the configuration: 7 bit rate not supported"},
      {"register refuses, read-back unreadable",
       [](TTransmitFacts& f) { f.answer = "3 bad text"; f.readBack.reset(); }, 4, "module_refused", "3 bad text"},
      {"another configuration taken",
       [](TTransmitFacts& f) { f.readBack = false; }, 6, "other_configuration", "not in the module"},
      {"read-back failed", [](TTransmitFacts& f) { f.readBack.reset(); f.readBackReason = LINKORA_REASON_ANSWER_LOST; },
       5, "verify_failed", "could not be read back"},
      {"driver gone during the read-back",
       [](TTransmitFacts& f) { f.readBack.reset(); f.readBackReason = LINKORA_REASON_DRIVER_GONE; }, 8, "driver_gone",
       "the CAN driver went away"},
      {"not verified, register fine", [](TTransmitFacts& f) { f.verify = false; f.readBack.reset(); }, 0, "", ""},
      {"not verified, register refuses",
       [](TTransmitFacts& f) { f.verify = false; f.readBack.reset(); f.answer = "5 no"; }, 4, "module_refused", "5 no"},
      {"held although the register shows another answer",
       [](TTransmitFacts& f) { f.answer = "9 older transfer"; }, 0, "", ""},
  };
  // Each case starts again from a fresh Sent(), so no change carries over into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTransmitFacts f = Sent();
    c.change(f);
    const TTransmitJudgement j = JudgeTransmit(f);
    // A held transfer is 0 by definition. Any other code comes from CodeOf(reason), so this
    // compares the reason's code in the table with the expected code.
    EXPECT_EQ(j.Held() ? 0 : CodeOf(j.reason), c.code);
    EXPECT_EQ(j.Held(), c.code == 0);
    EXPECT_EQ(j.reason, c.reason);
    // An empty expected text is found at position 0, so cases with "" check only the code and the
    // reason.
    EXPECT_NE(j.text.find(c.text), std::string::npos) << j.text;
    if (c.code != 0) {
      // A nonzero code without an entry in the outcome table would leave that reason undocumented.
      ASSERT_NE(FindOutcome(j.reason), nullptr) << "every reason is in the table";
    }
  }
  // Warnings say what the code does not.
  TTransmitFacts f = Sent();
  // The read-back still shows the configuration, so the transfer is held even though the register
  // answer is "9 older transfer". The mismatch shows up as exactly one warning.
  f.answer = "9 older transfer";
  EXPECT_EQ(JudgeTransmit(f).warnings.size(), 1u);
  // With verify off, the first warning must say the result was not verified, since the code of 0
  // alone does not tell.
  f.verify = false;
  EXPECT_NE(JudgeTransmit(f).warnings.front().find("not verified"), std::string::npos);
}

TEST(Outcomes, EachReasonOnceAndTheReadmeShowsTheTable) {
  std::set<std::string> seen;
  // set::insert returns false in .second for a reason already seen, which flags a duplicate in the
  // table.
  for (const auto& o : Outcomes()) EXPECT_TRUE(seen.insert(o.sReason).second) << o.sReason;
  EXPECT_EQ(CodeOf("bus_off"), 8);
  EXPECT_EQ(CodeOf("usage"), 2);
  EXPECT_EQ(FindOutcome("no_such_reason"), nullptr);

  std::ifstream in(KELO_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::stringstream s;
  s << in.rdbuf();
  const std::string readme = s.str();
  // The README text between the two markers must equal OutcomesMarkdown() exactly. The begin
  // marker includes its newline, so the table starts on the line after it.
  const std::string begin = "<!-- reasons:begin -->\n", end = "<!-- reasons:end -->";
  const auto from = readme.find(begin), to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // The substring runs from the end of the begin marker up to the start of the end marker.
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), OutcomesMarkdown())
      << "regenerate the table with: build/asan/bin/kalvo help reasons";
}

}  // namespace
