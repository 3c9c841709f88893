// The verdict of a check is exactly as strict as the bus: recorded frame sequences against their
// verdicts. Never harsher (other nodes' messages, a window too short for a rule, one frame lost) and
// never kinder (nothing seen, a value pinned at its limit); each rule's limit pinned by a case on each
// side of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Monitor.Check.h"
#include "Monitor.Decoder.h"

namespace kelo::monitor {
namespace {

constexpr int64_t kMs = 1000, kSecond = 1000000;
constexpr int64_t kStart = 1'700'000'000 * kSecond;

drox::TFrame Frame(uint32_t id, std::vector<uint8_t> bytes, uint8_t type = drox::mtStandard) {
  drox::TFrame f;
  f.id = id;
  f.type = type;
  f.len = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data.begin());
  return f;
}

// A module's three messages as the configuration describes them: 16-bit signed temperatures in
// sixteenths of a degree, 32767 "Not Available"; cycle times of 300 ms, 10 ms and 1000 ms.
TBusDatabase ModuleDatabase() {
  TBusDatabase db;
  const std::pair<uint32_t, int> messages[] = {{0x200, 300}, {0x201, 10}, {0x202, 1000}};
  for (const auto& [id, cycle] : messages) {
    TDbMessage m;
    m.name = "msg" + std::to_string(id - 0x200);
    m.id = id;
    m.length = 8;
    m.cycle_ms = cycle;
    m.fd = false;
    for (int k = 0; k < 4; ++k) {
      TDbSignal t;
      t.name = "temp" + std::to_string(k);
      t.unit = "\xC2\xB0" "F";
      t.start = 16 * k;
      t.length = 16;
      t.type = TValueType::vtSigned;
      t.factor = 0.0625;
      t.values = {{32767, "Not Available"}};
      t.not_available = 32767;
      m.signals.push_back(t);
    }
    db.Add(m);
  }
  return db;
}

// 23 °F in every channel, or a raw value of its own in channel 0.
std::vector<uint8_t> Data(int16_t raw0 = 23 * 16) {
  std::vector<uint8_t> d(8);
  for (int k = 0; k < 4; ++k) {
    const auto raw = static_cast<uint16_t>(k == 0 ? raw0 : 23 * 16);
    d[static_cast<size_t>(2 * k)] = static_cast<uint8_t>(raw);
    d[static_cast<size_t>(2 * k + 1)] = static_cast<uint8_t>(raw >> 8);
  }
  return d;
}

struct TFeed {
  uint32_t id;
  int64_t at_us;  // from the window's start
  std::vector<uint8_t> data;
  uint8_t type = drox::mtStandard;
};

// Every frame of `id` at its cycle, from `phase` up to the window's end, less those listed.
std::vector<TFeed> Every(uint32_t id, int64_t cycle_us, int64_t phase_us, int64_t window_us,
                         std::set<int> lost = {}, std::vector<uint8_t> data = Data()) {
  std::vector<TFeed> out;
  int n = 0;
  for (int64_t t = phase_us; t < window_us; t += cycle_us, ++n)
    if (!lost.count(n)) out.push_back({id, t, data});
  return out;
}

std::vector<TFeed> Join(std::vector<std::vector<TFeed>> parts) {
  std::vector<TFeed> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  std::stable_sort(all.begin(), all.end(), [](const TFeed& a, const TFeed& b) { return a.at_us < b.at_us; });
  return all;
}

struct TVerdict {
  std::vector<std::string> findings;    // "rule message"
  std::vector<std::string> not_judged;  // "rule message"
  std::vector<std::string> notes;       // "rule text"
  TCheckResult result;
};

TVerdict Judge(const TBusDatabase& db, const std::vector<TFeed>& feed, int64_t window_us,
               const std::function<void(TCheckOptions&)>& setup = nullptr, const TLoadPeak& load = {}) {
  TBusMonitor mon(db);
  for (const TFeed& f : feed) mon.Take(Frame(f.id, f.data, f.type), kStart + f.at_us);
  TCheckOptions o;
  o.window_start_us = kStart;
  o.window_end_us = kStart + window_us;
  if (setup) setup(o);
  TVerdict v;
  v.result = CheckBus(mon, o, load);
  for (const auto& f : v.result.findings) v.findings.push_back(std::string(RuleName(f.rule)) + " " + f.message);
  for (const auto& n : v.result.not_judged) v.not_judged.push_back(std::string(RuleName(n.rule)) + " " + n.message);
  for (const auto& n : v.result.notes) v.notes.push_back(std::string(RuleName(n.rule)) + " " + n.text);
  return v;
}

std::string Texts(const TCheckResult& r) {
  std::string s;
  for (const auto& f : r.findings) s += std::string(RuleName(f.rule)) + " " + f.message + ": " + f.text + "\n";
  for (const auto& n : r.not_judged) s += "not judged " + std::string(RuleName(n.rule)) + " " + n.message + ": " + n.text + "\n";
  for (const auto& n : r.notes) s += "note " + std::string(RuleName(n.rule)) + ": " + n.text + "\n";
  return s;
}

// A healthy module at its three cycle times over `window_us`.
std::vector<TFeed> Healthy(int64_t window_us, int64_t phase_us = 5 * kMs) {
  return Join({Every(0x200, 300 * kMs, phase_us % (300 * kMs), window_us),
               Every(0x201, 10 * kMs, phase_us % (10 * kMs), window_us), Every(0x202, 1000 * kMs, phase_us, window_us)});
}

TEST(MonitorVerdict, NeighboursAreInformationForAModuleAndAFindingForTheWholeBus) {
  const TBusDatabase db = ModuleDatabase();
  const auto feed = Join({Healthy(4 * kSecond), Every(0x100, 300 * kMs, 77 * kMs, 4 * kSecond),
                          Every(0x101, 300 * kMs, 78 * kMs, 4 * kSecond)});
  // A plain check: its database describes the whole bus, so another identifier is a finding.
  const TVerdict bus = Judge(db, feed, 4 * kSecond);
  EXPECT_EQ(bus.findings, std::vector<std::string>{"unknown "}) << Texts(bus.result);
  // The module's own messages judged on a shared bus: the others are said, not held against it.
  const TVerdict module = Judge(db, feed, 4 * kSecond, [](TCheckOptions& o) { o.others_are_information = true; });
  EXPECT_TRUE(module.findings.empty()) << Texts(module.result);
  ASSERT_EQ(module.notes.size(), 1u) << Texts(module.result);
  EXPECT_NE(module.notes[0].find("frame(s) of other identifiers (0x100 x14, 0x101 x14): other nodes' messages"),
            std::string::npos)
      << module.notes[0];
}

// --id scopes every rule, presence included: the messages outside it are not judged at all.
TEST(MonitorVerdict, TheIdentifiersCheckedScopeEveryRule) {
  const TBusDatabase db = ModuleDatabase();
  const auto only_last = Every(0x202, 1000 * kMs, 5 * kMs, 4 * kSecond);
  const TVerdict all = Judge(db, only_last, 4 * kSecond);
  EXPECT_EQ(all.findings, (std::vector<std::string>{"presence msg0", "presence msg1"})) << Texts(all.result);
  const TVerdict scoped = Judge(db, only_last, 4 * kSecond, [](TCheckOptions& o) { o.ids = {{0x202, 0x202}}; });
  EXPECT_TRUE(scoped.findings.empty()) << Texts(scoped.result);
  // Nothing of the scope seen: no pass, even with presence off.
  const TVerdict none = Judge(db, only_last, 4 * kSecond, [](TCheckOptions& o) {
    o.ids = {{0x200, 0x201}};
    o.enabled[crPresence] = false;
  });
  EXPECT_EQ(none.findings, std::vector<std::string>{"seen "}) << Texts(none.result);
}

// A window too short for a rule of a message does not judge it, whatever the phase of the frames
// in it: the same healthy module gives the same verdict every time. From the least window on, every
// rule judges.
TEST(MonitorVerdict, AWindowTooShortForARuleDoesNotJudgeItAndNeverFlipsTheVerdict) {
  const TBusDatabase db = ModuleDatabase();
  TCheckOptions defaults;
  int slowest = -1;
  const int64_t least = LeastWindowUs(db, defaults, &slowest);
  ASSERT_EQ(slowest, 2);
  EXPECT_EQ(least, 3300 * kMs + kWindowSlack_us);  // three cycles of 1000 ms with their 10 %, and 20 ms
  for (int64_t phase = 0; phase < 1000 * kMs; phase += 50 * kMs) {
    SCOPED_TRACE(phase);
    const TVerdict short_window = Judge(db, Healthy(1500 * kMs, phase), 1500 * kMs);
    EXPECT_TRUE(short_window.findings.empty()) << Texts(short_window.result);
    EXPECT_EQ(short_window.not_judged,
              (std::vector<std::string>{"senders msg2", "period msg2", "count msg2"}))
        << Texts(short_window.result);
    const TVerdict least_window = Judge(db, Healthy(least, phase), least);
    EXPECT_TRUE(least_window.findings.empty()) << Texts(least_window.result);
    EXPECT_TRUE(least_window.not_judged.empty()) << Texts(least_window.result);
  }
  // Senders switched off: the least window is two cycles (period and count).
  TCheckOptions no_senders;
  no_senders.enabled[crSenders] = false;
  EXPECT_EQ(LeastWindowUs(db, no_senders), 2200 * kMs + kWindowSlack_us);
  // A database without cycle times needs no window; its time rules do not apply.
  TBusDatabase acyclic = ModuleDatabase();
  for (auto& m : acyclic.Messages()) m.cycle_ms = -1;
  EXPECT_EQ(LeastWindowUs(acyclic, defaults), 0);
}

// A lost frame is a missing frame, counted and said with when it was due; it never moves the
// period. gap and count judge missing frames against their own limits.
TEST(MonitorVerdict, LostFramesAreMissingNotAWrongPeriod) {
  const TBusDatabase db = ModuleDatabase();
  struct TCase {
    const char* what;
    uint32_t id;
    int64_t cycle_us;
    std::set<int> lost;
    std::vector<std::string> findings;
    std::string said;  // in a note, or in the finding
  };
  const TCase cases[] = {
      {"one of 300 ms", 0x200, 300 * kMs, {4}, {}, "1 frame(s) missing at 1.205 s"},
      {"two apart, 300 ms", 0x200, 300 * kMs, {2, 6}, {}, "2 frame(s) missing at 0.605 s, 1.805 s"},
      {"two together, 300 ms: a gap of three cycles", 0x200, 300 * kMs, {4, 5}, {"gap msg0"},
       "2 frame(s) missing at 1.205 s, 1.505 s"},
      {"one of 10 ms", 0x201, 10 * kMs, {150}, {}, "1 frame(s) missing at 1.505 s"},
      {"two apart, 10 ms", 0x201, 10 * kMs, {100, 200}, {}, "2 frame(s) missing at 1.005 s, 2.005 s"},
      {"two together, 10 ms", 0x201, 10 * kMs, {100, 101}, {"gap msg1"}, "2 frame(s) missing at 1.005 s, 1.015 s"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TFeed> feed;
    for (const TFeed& f : Healthy(3 * kSecond))
      if (f.id != c.id) feed.push_back(f);
    const auto lost = Every(c.id, c.cycle_us, 5 * kMs, 3 * kSecond, c.lost);
    feed = Join({feed, lost});
    const TVerdict v = Judge(db, feed, 3 * kSecond, [](TCheckOptions& o) { o.enabled[crSenders] = false; });
    EXPECT_EQ(v.findings, c.findings) << Texts(v.result);
    EXPECT_NE(Texts(v.result).find(c.said), std::string::npos) << Texts(v.result);
    EXPECT_EQ(Texts(v.result).find("period"), std::string::npos) << Texts(v.result);
  }
}

// Each rule's limit, with a case on each side of it.
TEST(MonitorVerdict, EachLimitHasACaseOnEachSide) {
  const TBusDatabase db = ModuleDatabase();
  const auto without = [](const std::vector<TFeed>& feed, uint32_t id) {
    std::vector<TFeed> out;
    for (const TFeed& f : feed)
      if (f.id != id) out.push_back(f);
    return out;
  };
  const auto off = [](std::vector<TCheckRule> rules) {
    return [rules](TCheckOptions& o) {
      for (const TCheckRule r : rules) o.enabled[r] = false;
    };
  };
  const int64_t window = 3 * kSecond;  // ten cycles of 300 ms: 10 frames expected
  const auto base = without(Healthy(window), 0x200);
  struct TCase {
    const char* what;
    std::vector<TFeed> msg0;
    std::function<void(TCheckOptions&)> setup;
    std::vector<std::string> findings;
  };
  const TCase cases[] = {
      // count: at most one frame less than the window gives (less its tolerance): 8 of 10 pass, 7 fail.
      {"count: 8 frames (two missing apart)", Every(0x200, 300 * kMs, 5 * kMs, window, {2, 6}), nullptr, {}},
      {"count: 7 frames (three missing apart)", Every(0x200, 300 * kMs, 5 * kMs, window, {2, 5, 8}), nullptr,
       {"count msg0"}},
      // count, upwards: 13 frames pass (ceil(10 / 0.9) + 1), 14 fail; the period rule is off here.
      {"count: 13 frames", Every(0x200, 3 * kSecond / 13, 5 * kMs, window), off({crPeriod, crGap}), {}},
      {"count: 14 frames", Every(0x200, 3 * kSecond / 14, 5 * kMs, window), off({crPeriod, crGap}), {"count msg0"}},
      // gap: 2.5 cycle times at the most (750 ms): 740 passes, 760 fails.
      {"gap of 740 ms", Join({Every(0x200, 300 * kMs, 5 * kMs, 1 * kSecond), Every(0x200, 300 * kMs, 1645 * kMs, window)}),
       off({crCount}), {}},
      {"gap of 760 ms", Join({Every(0x200, 300 * kMs, 5 * kMs, 1 * kSecond), Every(0x200, 300 * kMs, 1665 * kMs, window)}),
       off({crCount}), {"gap msg0"}},
      // period: within 10 % of 300 ms: 329 ms passes, 331 ms fails.
      {"period of 329 ms", Every(0x200, 329 * kMs, 5 * kMs, window), off({crCount}), {}},
      {"period of 331 ms", Every(0x200, 331 * kMs, 5 * kMs, window), off({crCount}), {"period msg0"}},
      // senders: two modules of one configuration, interleaved, are two senders; one sender with
      // jitter is one.
      {"one sender with 20 ms of jitter",
       [] {
         auto f = Every(0x200, 300 * kMs, 25 * kMs, 3 * kSecond);
         for (size_t i = 0; i < f.size(); ++i) f[i].at_us += (i % 3 == 0 ? -20 : i % 3 == 1 ? 20 : 0) * kMs;
         return f;
       }(),
       nullptr, {}},
      {"two senders", Join({Every(0x200, 300 * kMs, 5 * kMs, window), Every(0x200, 300 * kMs, 105 * kMs, window)}), nullptr,
       {"senders msg0"}},
      // limit: the highest raw value that is not "Not Available" (32766) and the lowest (-32768); one
      // below and one above them pass.
      {"at 2047.875 (raw 32766)", Every(0x200, 300 * kMs, 5 * kMs, window, {}, Data(32766)), nullptr, {"limit msg0"}},
      {"at 2047.8125 (raw 32765)", Every(0x200, 300 * kMs, 5 * kMs, window, {}, Data(32765)), nullptr, {}},
      {"at -2048 (raw -32768)", Every(0x200, 300 * kMs, 5 * kMs, window, {}, Data(-32768)), nullptr, {"limit msg0"}},
      {"at -2047.9375 (raw -32767)", Every(0x200, 300 * kMs, 5 * kMs, window, {}, Data(-32767)), nullptr, {}},
      {"Not Available is no limit", Every(0x200, 300 * kMs, 5 * kMs, window, {}, Data(32767)), nullptr,
       {"not-available msg0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TVerdict v = Judge(db, Join({base, c.msg0}), window, c.setup);
    EXPECT_EQ(v.findings, c.findings) << Texts(v.result);
  }
}

// A check that judged no frame never passes, whatever rules are off, a window of none or a log with
// only other identifiers.
TEST(MonitorVerdict, NothingSeenNeverPasses) {
  const TBusDatabase db = ModuleDatabase();
  const std::vector<std::vector<TFeed>> feeds = {{}, Every(0x100, 10 * kMs, 0, kSecond)};
  for (const auto& feed : feeds) {
    for (int skip = -1; skip < crRuleCount; ++skip) {
      SCOPED_TRACE(skip);
      for (const int64_t window : {int64_t{0}, 5 * kSecond}) {
        const TVerdict v = Judge(db, feed, window, [&](TCheckOptions& o) {
          if (skip >= 0) o.enabled[skip] = false;
          if (skip == crRuleCount - 1) {  // every rule that can be switched off
            for (int r = 0; r < crRuleCount; ++r) o.enabled[r] = !RuleCanBeSkipped(static_cast<TCheckRule>(r));
          }
        });
        EXPECT_FALSE(v.result.Passed());
        EXPECT_NE(std::find(v.findings.begin(), v.findings.end(), "seen "), v.findings.end()) << Texts(v.result);
      }
    }
  }
}

// A frame of another kind or length than its message's is a finding of fd or length, and never also
// a decoded value (neither a range nor a limit nor "Not Available" comes of its bytes).
TEST(MonitorVerdict, FramesOfAnotherKindAreJudgedButNeverDecoded) {
  const TBusDatabase db = ModuleDatabase();
  std::vector<TFeed> msg0 = Every(0x200, 300 * kMs, 5 * kMs, 3 * kSecond, {}, Data(32767));
  for (auto& f : msg0) f.type = drox::mtFd;  // Not Available in every frame, but sent as CAN FD
  std::vector<TFeed> msg1;
  for (const TFeed& f : Every(0x201, 10 * kMs, 5 * kMs, 3 * kSecond, {}, Data(32766))) {
    msg1.push_back(f);
    msg1.back().data.resize(6);  // pinned at the limit, but two bytes short
  }
  std::vector<TFeed> rest;
  for (const TFeed& f : Healthy(3 * kSecond))
    if (f.id == 0x202) rest.push_back(f);
  const TVerdict v = Judge(db, Join({msg0, msg1, rest}), 3 * kSecond);
  EXPECT_EQ(v.findings, (std::vector<std::string>{"fd msg0", "length msg1"})) << Texts(v.result);
}

// The rule load is off unless a highest load is asked; asked, it judges the highest whole second,
// and says why where it cannot (no bit rate, no whole second).
TEST(MonitorVerdict, TheLoadRuleJudgesOnlyWhatWasMeasured) {
  const TBusDatabase db = ModuleDatabase();
  const auto feed = Healthy(4 * kSecond);
  const struct {
    const char* what;
    double max_pct;
    TLoadPeak load;
    const char* finding;     // "" none
    const char* not_judged;  // "" none
  } cases[] = {
      {"not asked, a full bus", -1, {true, 99.0, kStart + 2 * kSecond}, "", ""},
      {"below", 30, {true, 29.9, kStart + 2 * kSecond}, "", ""},
      {"at the limit", 30, {true, 30.0, kStart + 2 * kSecond}, "", ""},
      {"above", 30, {true, 30.1, kStart + 2 * kSecond}, "load ", ""},
      {"no bit rate", 30, {false, -1, 0}, "", "load "},
      {"no whole second", 30, {true, -1, 0}, "", "load "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TVerdict v = Judge(db, feed, 4 * kSecond, [&](TCheckOptions& o) { o.max_load_percent = c.max_pct; }, c.load);
    EXPECT_EQ(v.findings, *c.finding ? std::vector<std::string>{c.finding} : std::vector<std::string>{}) << Texts(v.result);
    EXPECT_EQ(v.not_judged, *c.not_judged ? std::vector<std::string>{c.not_judged} : std::vector<std::string>{})
        << Texts(v.result);
  }
  // The finding says the second it happened in: it ended 2 s into the window and lasted one.
  const TVerdict above =
      Judge(db, feed, 4 * kSecond, [](TCheckOptions& o) { o.max_load_percent = 30; }, {true, 42.25, kStart + 2 * kSecond});
  ASSERT_EQ(above.result.findings.size(), 1u);
  EXPECT_DOUBLE_EQ(above.result.findings[0].at_s, 2.0);
  EXPECT_DOUBLE_EQ(above.result.findings[0].span_s, 1.0);
  EXPECT_NE(above.result.findings[0].text.find("bus load 42.2 % in the second ending at 2.000 s"), std::string::npos)
      << above.result.findings[0].text;
}

}  // namespace
}  // namespace kelo::monitor
