// The decoder against known frames and against the module's own packer, the statistics of a
// message, and the check's rules on a small database.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <random>

#include "Measurement.h"
#include "Monitor.Check.h"
#include "Monitor.Decoder.h"

namespace kelo::monitor {
namespace {

drox::TFrame Frame(uint32_t id, std::vector<uint8_t> bytes, uint8_t type = drox::mtStandard) {
  drox::TFrame f;
  f.id = id;
  f.type = type;
  f.len = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data.begin());
  return f;
}

TEST(MonitorDecode, KnownFramesDecodeToKnownValues) {
  struct TCase {
    const char* what;
    int start, length;
    bool motorola;
    TValueType type;
    std::vector<uint8_t> data;
    double expected;  // NaN: not present
  };
  const auto f32 = [](float v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return std::vector<uint8_t>(b, b + 4);
  };
  const auto f64 = [](double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    return std::vector<uint8_t>(b, b + 8);
  };
  const TCase cases[] = {
      {"Intel 16 bits", 0, 16, false, TValueType::vtUnsigned, {0x34, 0x12}, 0x1234},
      {"Intel signed, across bytes", 4, 12, false, TValueType::vtSigned, {0xF0, 0xFF}, -1},
      {"Intel signed positive", 0, 16, false, TValueType::vtSigned, {0xFF, 0x7F}, 32767},
      {"Motorola 16 bits", 7, 16, true, TValueType::vtUnsigned, {0x12, 0x34}, 0x1234},
      {"Motorola from the middle of a byte", 3, 8, true, TValueType::vtUnsigned, {0x0A, 0xB0}, 0xAB},
      {"Motorola signed", 7, 8, true, TValueType::vtSigned, {0x80}, -128},
      {"float", 0, 32, false, TValueType::vtFloat, f32(21.5f), 21.5},
      {"double", 0, 64, false, TValueType::vtDouble, f64(-40.125), -40.125},
      {"beyond the frame", 60, 8, false, TValueType::vtUnsigned, {0, 0, 0, 0, 0, 0, 0, 0}, NAN},
      {"Motorola beyond the frame", 15, 16, true, TValueType::vtUnsigned, {0, 0}, NAN},
  };
  for (const auto& c : cases) {
    TDbSignal s;
    s.start = c.start;
    s.length = c.length;
    s.motorola = c.motorola;
    s.type = c.type;
    const TDecodedSignal d = DecodeSignal(c.data.data(), static_cast<int>(c.data.size()), s);
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(d.present) << c.what;
    } else {
      EXPECT_TRUE(d.present && d.available) << c.what;
      EXPECT_DOUBLE_EQ(d.value, c.expected) << c.what;
    }
  }
}

// A database may place a signal anywhere; the decoder reads only inside the frame, whatever the
// numbers (a start bit near INT_MAX once overflowed the bounds check and read far outside).
TEST(MonitorDecode, SignalsOutsideTheFrameAreNeverRead) {
  struct TCase {
    int start, length;
    bool motorola;
    int frame_bytes;
    bool fits;
  };
  const TCase cases[] = {
      {2147483647, 64, false, 8, false}, {2147483647, 64, true, 8, false}, {2147483600, 64, false, 64, false},
      {-1, 8, false, 8, false},          {0, 0, false, 8, false},          {0, 65, false, 8, false},
      {0, -1, true, 8, false},           {56, 8, false, 8, true},          {57, 8, false, 8, false},
      {7, 64, true, 8, true},            {6, 64, true, 8, false},          {504, 8, false, 64, true},
      {511, 1, true, 64, true},          {0, 64, false, 0, false},         {0, 8, false, 200, true},
  };
  std::vector<uint8_t> data(64, 0xA5);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "|" + std::to_string(c.length) + (c.motorola ? "@0" : "@1") + " in " +
                 std::to_string(c.frame_bytes) + " bytes");
    TDbSignal s;
    s.start = c.start;
    s.length = c.length;
    s.motorola = c.motorola;
    EXPECT_EQ(SignalFits(s, c.frame_bytes), c.fits);
    // The data given is exactly the frame's bytes (up to 64): a read beyond them is an error the
    // address sanitizer reports.
    std::vector<uint8_t> frame(data.begin(), data.begin() + std::min(c.frame_bytes, 64));
    uint64_t raw = 0;
    EXPECT_EQ(ExtractRaw(frame.data(), c.frame_bytes > 64 ? 64 : c.frame_bytes, s, &raw), c.fits);
    EXPECT_EQ(DecodeSignal(frame.data(), std::min(c.frame_bytes, 64), s).present, c.fits);
  }
}

// Whatever the module packs (its own bit placement), the decoder reads back.
TEST(MonitorDecode, ReadsBackWhatTheModulePacks) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const bool motorola = rng() & 1;
    const int bytes = (rng() & 1) ? 8 : 64;
    const int length = 1 + static_cast<int>(rng() % 32);
    TDbSignal s;
    s.length = length;
    s.motorola = motorola;
    s.start = static_cast<int>(rng() % static_cast<unsigned>(bytes * 8));
    // Keep only placements that fit.
    std::vector<uint8_t> probe(static_cast<size_t>(bytes), 0);
    uint64_t dummy;
    if (!ExtractRaw(probe.data(), bytes, s, &dummy)) continue;
    const uint64_t raw = rng() & ((uint64_t{1} << length) - 1);
    std::vector<uint8_t> data(static_cast<size_t>(bytes), 0);
    sim::TModuleProgram::PutBits(data, s.start, length, motorola, raw);
    uint64_t got = 0;
    ASSERT_TRUE(ExtractRaw(data.data(), bytes, s, &got));
    ASSERT_EQ(got, raw) << "start " << s.start << " length " << length << (motorola ? " Motorola" : " Intel");
  }
}

TBusDatabase SmallDatabase() {
  TBusDatabase db;
  TDbMessage m;
  m.name = "Temperatures";
  m.id = 0x123;
  m.length = 4;
  m.cycle_ms = 10;
  TDbSignal t;
  t.name = "T1";
  t.unit = "°C";
  t.length = 16;
  t.type = TValueType::vtSigned;
  t.factor = 0.1;
  t.min = -50;
  t.max = 150;
  t.values = {{32767, "Not Available"}};
  t.not_available = 32767;
  m.signals.push_back(t);
  TDbSignal mode;
  mode.name = "Mode";
  mode.start = 16;
  mode.length = 8;
  mode.values = {{0, "Off"}, {1, "On"}};
  m.signals.push_back(mode);
  db.Add(m);
  return db;
}

// A signal's plan (its fewest bytes and single load) reads the very bits the bit-by-bit reader
// does, for every start bit, length, byte order and type, in frames of every length; nothing
// beyond the 64 bytes of a frame's data is read.
TEST(MonitorDecode, PlannedReadsEqualBitByBitReads) {
  std::mt19937 random(7);
  std::array<uint8_t, 64> data{};
  const TValueType types[] = {TValueType::vtUnsigned, TValueType::vtSigned, TValueType::vtFloat, TValueType::vtDouble};
  size_t compared = 0, single = 0;
  for (int start = -1; start <= 512; ++start)
    for (int length : {0, 1, 2, 3, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33, 48, 56, 57, 58, 63, 64, 65})
      for (const bool motorola : {false, true}) {
        TDbSignal s;
        s.start = start;
        s.length = length;
        s.motorola = motorola;
        s.type = types[random() % 4];
        s.factor = (random() % 2) ? 0.0625 : 0.1;
        s.offset = (random() % 2) ? 0 : -40;
        if (random() % 4 == 0) s.not_available = 0;
        const TSignalPlan plan = PlanSignal(s);
        single += plan.single;
        for (const int len : {0, 1, 7, 8, 12, 48, 63, 64}) {
          for (auto& b : data) b = static_cast<uint8_t>(random());
          const TDecodedSignal a = DecodeSignal(data.data(), len, s);
          const TDecodedSignal b = DecodeSignal(data.data(), len, s, plan);
          SCOPED_TRACE(std::to_string(start) + "|" + std::to_string(length) + (motorola ? "@0" : "@1") + " in " +
                       std::to_string(len) + " bytes");
          ASSERT_EQ(a.present, b.present);
          ASSERT_EQ(a.available, b.available);
          ASSERT_EQ(a.raw, b.raw);
          ASSERT_TRUE(a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
          ++compared;
        }
      }
  EXPECT_GT(compared, 100000u);
  EXPECT_GT(single, 10000u);
}

// Without statistics the monitor decodes every frame as with them, and measures nothing.
TEST(MonitorDecode, DecodingWithoutStatisticsDecodesTheSame) {
  const TBusDatabase db = SmallDatabase();
  TBusMonitor measured(db), decoding(db);
  decoding.KeepStatistics(false);
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bytes(random() % 9);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const uint32_t id = random() % 3 ? 0x123 : 0x124;
    const uint8_t type = random() % 5 ? drox::mtStandard : (random() % 2 ? drox::mtRtr : drox::mtExtended);
    const drox::TFrame f = Frame(id, bytes, type);
    const int64_t t = 1000000 + i * 1000;
    ASSERT_EQ(measured.Take(f, t), decoding.Take(f, t));
    ASSERT_EQ(measured.Decoded().size(), decoding.Decoded().size());
    for (size_t k = 0; k < measured.Decoded().size(); ++k) {
      const TDecodedSignal& a = measured.Decoded()[k];
      const TDecodedSignal& b = decoding.Decoded()[k];
      ASSERT_TRUE(a.present == b.present && a.available == b.available && a.raw == b.raw && a.value == b.value);
    }
  }
  EXPECT_GT(measured.Stats(0).count, 0u);
  EXPECT_EQ(decoding.Stats(0).count, 0u);
  EXPECT_EQ(decoding.Frames(), measured.Frames());
}

TEST(MonitorStatistics, PeriodJitterExtremesAndNotAvailable) {
  const TBusDatabase db = SmallDatabase();
  TBusMonitor mon(db);
  const int64_t intervals[] = {10000, 9000, 11000, 10000};
  int64_t t = 1000000;
  const int16_t values[] = {215, -100, 32767, 500, 300};
  for (int i = 0; i < 5; ++i) {
    const uint16_t raw = static_cast<uint16_t>(values[i]);
    EXPECT_EQ(mon.Take(Frame(0x123, {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), 1, 0}), t), 0);
    if (i < 4) t += intervals[i];
  }
  const TMessageStats& st = mon.Stats(0);
  EXPECT_EQ(st.count, 5u);
  EXPECT_DOUBLE_EQ(st.PeriodMs(), 10.0);
  EXPECT_NEAR(st.JitterMs(), std::sqrt(2.0 / 3.0), 1e-9);  // intervals 10, 9, 11, 10 ms
  EXPECT_EQ(st.signals[0].not_available, 1u);
  EXPECT_DOUBLE_EQ(st.signals[0].min, -10.0);
  EXPECT_DOUBLE_EQ(st.signals[0].max, 50.0);
  EXPECT_DOUBLE_EQ(st.signals[0].last, 30.0);
  EXPECT_EQ(st.signals[0].out_of_range, 0u);
  EXPECT_EQ(mon.Take(Frame(0x124, {1}), t + 1), -1);
  EXPECT_EQ(mon.Unknown(), 1u);
  mon.Reset();
  EXPECT_EQ(mon.Stats(0).count, 0u);
  EXPECT_EQ(mon.Unknown(), 0u);
}

TEST(MonitorCheck, EachRuleFindsItsFaultAndCanBeSwitchedOff) {
  const TBusDatabase db = SmallDatabase();
  struct TCase {
    const char* what;
    TCheckRule rule;  // the one rule that must fail; crRuleCount: none
    std::function<void(TBusMonitor&)> feed;
  };
  const auto good = [](TBusMonitor& m, int64_t period, std::vector<uint8_t> data, uint8_t type = 0, uint32_t id = 0x123) {
    for (int i = 0; i < 20; ++i) m.Take(Frame(id, data, type), 1000000 + i * period);
  };
  const TCase cases[] = {
      {"all holds", crRuleCount, [&](TBusMonitor& m) { good(m, 10000, {0xD7, 0x00, 0x01, 0x00}); }},
      {"absent", crPresence, [&](TBusMonitor& m) { good(m, 10000, {1}, 0, 0x200); }},
      {"slow", crPeriod, [&](TBusMonitor& m) { good(m, 12000, {0xD7, 0x00, 0x01, 0x00}); }},
      {"short", crLength, [&](TBusMonitor& m) { good(m, 10000, {0xD7, 0x00, 0x01}); }},
      {"extended", crFormat, [&](TBusMonitor& m) { good(m, 10000, {0xD7, 0x00, 0x01, 0x00}, drox::mtExtended); }},
      {"CAN FD", crFrameKind, [&](TBusMonitor& m) { good(m, 10000, {0xD7, 0x00, 0x01, 0x00}, drox::mtFd); }},
      {"too hot", crRange, [&](TBusMonitor& m) { good(m, 10000, {0xE8, 0x03, 0x01, 0x00}); }},  // 100.0 ok
      {"broken sensor", crNotAvailable, [&](TBusMonitor& m) { good(m, 10000, {0xFF, 0x7F, 0x01, 0x00}); }},
      {"mode 5", crTable, [&](TBusMonitor& m) { good(m, 10000, {0xD7, 0x00, 0x05, 0x00}); }},
      {"error frames", crErrors, [&](TBusMonitor& m) {
         good(m, 10000, {0xD7, 0x00, 0x01, 0x00});
         m.TakeErrorFrames(2);
       }},
  };
  for (const auto& c : cases) {
    TBusMonitor mon(db);
    c.feed(mon);
    if (c.rule == crRange) mon.Take(Frame(0x123, {0xDC, 0x05, 0x01, 0x00}), 1000000 + 20 * 10000);  // 150.0 + 0.0
    if (c.rule == crRange) mon.Take(Frame(0x123, {0xDD, 0x05, 0x01, 0x00}), 1000000 + 21 * 10000);  // 150.1
    TCheckOptions options;
    const TCheckResult r = CheckBus(mon, options);
    if (c.rule == crRuleCount) {
      EXPECT_TRUE(r.Passed()) << c.what << ": " << (r.findings.empty() ? "" : r.findings[0].text);
      continue;
    }
    bool found = false;
    for (const auto& f : r.findings) {
      found = found || f.rule == c.rule;
      // An absent message takes the unknown one along, and nothing judged is seen; nothing else may fail.
      EXPECT_TRUE(f.rule == c.rule || (c.rule == crPresence && (f.rule == crUnknown || f.rule == crSeen)))
          << c.what << ": " << f.text;
    }
    EXPECT_TRUE(found) << c.what;
    options.enabled[c.rule] = false;
    if (c.rule == crPresence) {
      // With presence and unknown off, a check that saw none of its messages still fails: seen.
      options.enabled[crUnknown] = false;
      const TCheckResult off = CheckBus(mon, options);
      ASSERT_EQ(off.findings.size(), 1u) << c.what;
      EXPECT_EQ(off.findings[0].rule, crSeen);
      continue;
    }
    EXPECT_TRUE(CheckBus(mon, options).Passed()) << c.what << " with the rule off";
  }
}

// A signal that does not fit its message is a finding of its own, named with the message, whether
// or not the message was seen; the frames themselves are still counted and the other signals decoded.
TEST(MonitorCheck, ASignalOutsideItsFrameIsALayoutFinding) {
  TBusDatabase db = SmallDatabase();
  TDbSignal wild;
  wild.name = "wild";
  wild.start = 2147483647;
  wild.length = 64;
  db.Messages()[0].signals.push_back(wild);
  TDbSignal past = wild;
  past.name = "past";
  past.start = 30;  // a message of 4 bytes ends at bit 31
  past.length = 8;
  db.Messages()[0].signals.push_back(past);
  TBusMonitor mon(db);
  mon.Reset();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), i * 10000), 0);
  EXPECT_TRUE(mon.Decoded()[0].present);
  EXPECT_FALSE(mon.Decoded()[mon.Decoded().size() - 1].present);
  TCheckOptions options;
  const TCheckResult r = CheckBus(mon, options);
  ASSERT_EQ(r.findings.size(), 2u);
  for (const auto& f : r.findings) {
    EXPECT_EQ(f.rule, crLayout);
    EXPECT_EQ(f.message_index, 0);
    EXPECT_NE(f.text.find("does not fit its frame of 4 bytes"), std::string::npos) << f.text;
  }
  EXPECT_EQ(r.findings[0].signal, "wild");
  options.enabled[crLayout] = false;
  EXPECT_TRUE(CheckBus(mon, options).Passed());
}

// A remote frame asks for a message and carries none of its data: it is counted, never decoded
// and never taken as a period. A time stamp that goes backwards gives no negative interval.
TEST(MonitorStatistics, RemoteFramesAndTimesThatGoBackwards) {
  const TBusDatabase db = SmallDatabase();
  TBusMonitor mon(db);
  EXPECT_EQ(mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), 1000000), 0);
  drox::TFrame remote = Frame(0x123, {0, 0, 0, 0}, drox::mtRtr);
  EXPECT_EQ(mon.Take(remote, 1005000), 0);
  for (const auto& d : mon.Decoded()) EXPECT_FALSE(d.present);
  EXPECT_EQ(mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), 1010000), 0);
  EXPECT_EQ(mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), 500000), 0);  // back in time
  EXPECT_EQ(mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), 510000), 0);
  const TMessageStats& st = mon.Stats(0);
  EXPECT_EQ(st.count, 4u);
  EXPECT_EQ(st.remote, 1u);
  EXPECT_EQ(st.backwards, 1u);
  EXPECT_EQ(mon.BackwardsTimes(), 1u);
  EXPECT_EQ(st.intervals, 2u);
  EXPECT_DOUBLE_EQ(st.PeriodMs(), 10.0);
  EXPECT_GE(st.min_interval_us, 0);
  EXPECT_EQ(st.signals[0].count, 4u);
  EXPECT_EQ(mon.LastTime(), 1010000);
}

TEST(MonitorCheck, APeriodFindingNamesBothPeriods) {
  const TBusDatabase db = SmallDatabase();
  TBusMonitor mon(db);
  for (int i = 0; i < 10; ++i) mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), i * 20000);
  TCheckOptions options;
  options.enabled[crCount] = false;  // half the frames the window gives: judged by its own rule
  const TCheckResult r = CheckBus(mon, options);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].message, "Temperatures");
  EXPECT_NE(r.findings[0].text.find("period 20.0 ms"), std::string::npos) << r.findings[0].text;
  EXPECT_NE(r.findings[0].text.find("says 10.0 ms"), std::string::npos) << r.findings[0].text;
}

// What a production gate must see besides the mean period: a dropout, a message that starts late or
// stops halfway, too many or too few frames, and two senders of one message (named as such, not as a
// wrong period); a module whose period is simply wrong stays a period finding.
TEST(MonitorCheck, DropoutsEdgesCountsAndSendersAreJudged) {
  const TBusDatabase db = [] {
    TBusDatabase d = SmallDatabase();
    d.Messages()[0].cycle_ms = 100;
    return d;
  }();
  constexpr int64_t kSecond = 1000000, kCycle = 100000;
  struct TCase {
    const char* what;
    std::vector<int64_t> times;              // of the frames, µs from the window's start
    std::vector<TCheckRule> rules;           // the rules that must fail, in order of the findings
    double at_s;                             // the first finding's time (NaN: none given)
  };
  const auto every = [](int64_t from, int64_t to, int64_t step, int64_t jitter = 0) {
    std::vector<int64_t> t;
    for (int64_t x = from, i = 0; x < to; x += step, ++i) t.push_back(x + (i % 3 - 1) * jitter);
    return t;
  };
  const auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  };
  const TCase cases[] = {
      {"healthy, with jitter", every(5000, 10 * kSecond, kCycle, 3000), {}, NAN},
      {"a dropout of 450 ms", join(every(5000, 4 * kSecond, kCycle), every(4 * kSecond + 455000, 10 * kSecond, kCycle)),
       {crGap}, 4.46},
      {"stops halfway", every(5000, 5 * kSecond, kCycle), {crGap, crCount}, 4.905},
      {"starts late", every(3 * kSecond, 10 * kSecond, kCycle), {crGap, crCount}, 3.0},
      {"two senders", join(every(5000, 10 * kSecond, kCycle), every(42000, 10 * kSecond, kCycle)), {crSenders}, NAN},
      {"three senders", join(join(every(5000, 10 * kSecond, kCycle), every(17000, 10 * kSecond, kCycle)),
                             every(61000, 10 * kSecond, kCycle)),
       {crSenders}, NAN},
      {"a period simply wrong", every(5000, 10 * kSecond, 70000), {crPeriod, crCount}, NAN},
      {"at half the cycle time", every(5000, 10 * kSecond, 50000), {crPeriod, crCount}, NAN},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TBusMonitor mon(db);
    const int64_t start = 1'700'000'000 * kSecond;
    for (const int64_t t : c.times) mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), start + t);
    TCheckOptions options;
    options.window_start_us = start;
    options.window_end_us = start + 10 * kSecond;
    const TCheckResult r = CheckBus(mon, options);
    std::vector<TCheckRule> rules;
    for (const auto& f : r.findings) rules.push_back(f.rule);
    std::string texts;
    for (const auto& f : r.findings) texts += std::string(RuleName(f.rule)) + ": " + f.text + "\n";
    EXPECT_EQ(rules, c.rules) << texts;
    if (!r.findings.empty() && !std::isnan(c.at_s)) {
      EXPECT_NEAR(r.findings[0].at_s, c.at_s, 0.01) << texts;
    }
    if (std::string(c.what) == "two senders") {
      ASSERT_FALSE(r.findings.empty());
      EXPECT_NE(r.findings[0].text.find("Temperatures comes from more than one sender"), std::string::npos) << texts;
      EXPECT_NE(r.findings[0].text.find("2 interleaved phases"), std::string::npos) << texts;
    }
    if (std::string(c.what) == "at half the cycle time") {
      ASSERT_FALSE(r.findings.empty());
      EXPECT_NE(r.findings[0].text.find("would also fit 2 senders"), std::string::npos) << texts;
    }
  }
  // The longest gap allowed is an option: 5.5 cycle times pass with --max-gap 6.
  TBusMonitor mon(db);
  const auto times = join(every(5000, 4 * kSecond, kCycle), every(4 * kSecond + 455000, 10 * kSecond, kCycle));
  for (const int64_t t : times) mon.Take(Frame(0x123, {0xD7, 0x00, 0x01, 0x00}), t);
  TCheckOptions lenient;
  lenient.max_gap_factor = 6;
  EXPECT_TRUE(CheckBus(mon, lenient).Passed());
}

// `kalvo help rules` and the README show the same table of rules; every rule has its line.
TEST(MonitorCheck, TheReadmeShowsTheTableOfRules) {
  const std::string table = RulesMarkdown();
  for (int r = 0; r < crRuleCount; ++r) {
    const std::string name = RuleName(static_cast<TCheckRule>(r));
    EXPECT_NE(table.find("| `" + name + "` |"), std::string::npos) << name;
    TCheckRule back;
    ASSERT_TRUE(RuleByName(name, &back));
    EXPECT_EQ(back, r);
  }
  std::ifstream in(KELO_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::stringstream s;
  s << in.rdbuf();
  const std::string readme = s.str();
  const std::string begin = "<!-- rules:begin -->\n", end = "<!-- rules:end -->";
  const auto from = readme.find(begin), to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), table)
      << "regenerate the table with: build/asan/bin/kalvo help rules";
}

}  // namespace
}  // namespace kelo::monitor
