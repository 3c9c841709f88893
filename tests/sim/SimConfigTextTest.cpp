// The module's own reading of a configuration text (SimConfigText.h) against the program's (the
// model's reader): both are fed the same texts, the defaults of CAN 2.0 and CAN FD, edits of every
// kind of section, edge values and malformed texts, and must agree on what they take, why they
// refuse, and on the values: module ID, bit rate, the counts the module's limits judge, and the
// measuring layout (messages, their variables and scaling, signals, sensors, LED curves) from
// which the module builds what it sends.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bitrates.Classes.h"
#include "Bus.Classes.h"
#include "Config.Classes.h"
#include "Config.Text.h"
#include "Digest.h"
#include "Files.Classes.h"
#include "NumberText.h"
#include "Project.Classes.h"
#include "SimBitrate.h"
#include "SimConfigText.h"
#include "SimModule.h"

using namespace kelo;
using namespace kelo::sim;

namespace {

// The model's reading of a bus setting as the module's bit rate: the program's side of the
// comparison.
drox::TTiming TimingOf(const bitrates::TCustomBitrate& b, uint32_t clock_hz) {
  // Copies the model's timing and overrides only its clock. For a bit-rate set the clock passed in
  // is the timing's own, so nothing changes; for a custom timing it is the bus's clock, which the
  // timing does not carry itself.
  drox::TTiming t = b.timing;
  t.clock_hz = clock_hz;
  return t;
}

// Only these three clock frequencies pass. Any other value fails, zero included, and
// ModuleBitrateOf then refuses a custom timing before looking at its segments.
bool ClockSupported(uint32_t clock_hz) {
  return clock_hz == 20000000 || clock_hz == 40000000 || clock_hz == 80000000;
}

// Applies the module's bit-rate rules to the program's bus data and gives the bit rate the module
// would run at, or nullopt with the reason in *why. Classic buses take only a table index. CAN FD
// takes either a bit-rate set or a custom timing on a supported clock. Both kinds must then give a
// non-zero rate inside the controller's range.
std::optional<TModuleBitrate> ModuleBitrateOf(const model::TBusData& bus, std::string* why) {
  using model::TBitrateFdKind;
  // Writes the reason only when the caller passed a place for it, and returns nullopt so that each
  // branch can end with a single return.
  auto fail = [&](std::string text) -> std::optional<TModuleBitrate> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  // A classic bus that also carries an FD-style bit-rate kind is refused outright, even when its
  // classic index would be valid.
  if (bus.CanProtocol() == platform::TCanProtocol::cpCanClassic) {
    if (bus.BitrateKind() != TBitrateFdKind::bfkNone)
      return fail("bit rate not supported: CAN 2.0 takes a classic bit-rate index only");
    // ClassicBitrate returns an empty optional for an index its table lacks. The found entry is
    // returned as it is, so its btr is the one the outcome later reports.
    auto b = ClassicBitrate(bus.FnBitrate);
    if (!b) return fail("bit rate not supported: no classic bit rate with index " + std::to_string(bus.FnBitrate));
    return b;
  }
  // fd is set before the kind is known, so a custom timing also counts as an FD bit rate.
  TModuleBitrate b;
  b.fd = true;
  if (bus.BitrateKind() == TBitrateFdKind::bfkSet) {
    // A set is only usable when it has a nominal timing. A set without data timing leaves b.data
    // at its default, so the data rate comes from that default.
    const auto* set = bitrates::THardwareBitrates::Tables().FindSet(bus.FnBitrateSet);
    if (!set || !set->FNominal)
      return fail("bit rate not supported: no CAN FD bit-rate set with index " + std::to_string(bus.FnBitrateSet));
    b.set_index = bus.FnBitrateSet;
    b.nominal = TimingOf(*set->FNominal, set->FNominal->timing.clock_hz);
    if (set->FData) b.data = TimingOf(*set->FData, set->FData->timing.clock_hz);
  } else if (bus.BitrateKind() == TBitrateFdKind::bfkCustom) {
    // The clock is checked first, so a bad clock is reported even when the nominal timing is
    // missing as well.
    const uint32_t clock = bus.GetClock(false);
    if (!ClockSupported(clock)) return fail("bit rate not supported: clock " + std::to_string(clock) + " Hz");
    const auto* nominal = bus.CustomNominal();
    if (!nominal || !nominal->IsValid()) return fail("bit rate not supported: nominal timing out of the module's limits");
    b.nominal = TimingOf(*nominal, clock);
    // Data timing is read only when the bus asks for it; otherwise b.data keeps its default as in
    // the set case.
    if (bus.CustomUseData()) {
      const auto* data = bus.CustomData();
      if (!data || !data->IsValid()) return fail("bit rate not supported: data timing out of the module's limits");
      b.data = TimingOf(*data, clock);
    }
  } else {
    return fail("bit rate not supported: CAN FD without a bit rate");
  }
  // The zero-rate check comes before the range check so that the two failures keep their own
  // reasons. The data timing is checked only when Brs() holds.
  if (b.NominalBitrate() == 0 || (b.Brs() && b.data.Bitrate() == 0))
    return fail("bit rate not supported: timing gives no bit rate");
  if (!drox::TimingValid(b.nominal, drox::TTimingKind::tkNominal) ||
      (b.Brs() && !drox::TimingValid(b.data, drox::TTimingKind::tkData)))
    return fail("bit rate not supported: timing out of the controller's range");
  return b;
}


// What a reading gives: the failure code (fcOk when taken) and the values.
struct TOutcome {
  // fcOk by default, so an outcome that no step changed reads as taken.
  TFailureCode code = fcOk;
  std::string reason;
  // -1 here and in the counts below means that the reading stopped before it reached that value.
  // Both readings use this convention, so they still compare equal on early refusals.
  int module_id = -1;
  bool fd = false;
  uint32_t nominal = 0, data = 0;
  // Set only for classic bit rates; it stays 0 for CAN FD. set_index likewise stays -1 on classic.
  uint16_t btr = 0;
  int set_index = -1;
  int xmt = -1, rcv = -1, signals = -1, variables = -1, functions = -1;
};

// The module's check as it read texts with the program's own reader.
TOutcome ModelReading(const std::string& text) {
  // The checks run in the order the module's are expected to: empty text, checksum, board type,
  // parse, counts, module ID, bit rate, limits. The first failure decides the code, so reordering
  // them would change which code is compared against the module's.
  TOutcome o;
  auto fail = [&](TFailureCode c, std::string why) {
    o.code = c;
    o.reason = std::move(why);
    return o;
  };
  // An empty text is refused before parsing, so no counts or values are filled.
  if (text.empty()) return fail(fcUnreadable, "configuration empty");
  model::TConfigIni ini = model::TConfigIni::Parse(text);
  // The seal is checked by writing "0" into checksum_sha256 and hashing the text as the ini reader
  // writes it back. Sealed below computes the hash the same way, which is why sealed edits pass
  // here.
  const std::string stored = ini.ReadString("end", "checksum_sha256", "");
  // Whatever ContainsDigest rejects counts as a missing checksum, before any hash is computed.
  if (!model::ContainsDigest(stored)) return fail(fcChecksum, "checksum missing");
  ini.WriteString("end", "checksum_sha256", "0");
  if (platform::Sha256Hex(ini.Text(true)) != stored) return fail(fcChecksum, "checksum differs");
  // A missing key reads as -1. Every negative value, -16 included, is therefore reported as "board
  // type missing" rather than as another board.
  const int64_t board = ini.ReadInteger("global", "boardtype", -1);
  if (board < 0) return fail(fcBoardType, "board type missing");
  if (board != kBoardType) return fail(fcBoardType, "board type " + std::to_string(board));
  model::TProject p;
  // The project is loaded only after the seal and the board type have passed, so those failures
  // leave every count at -1.
  if (!p.LoadFromConfigStream(text, &model::TBoardTypes::Embedded(), false)) return fail(fcUnreadable, "unreadable");
  // Counts are taken before the module ID and bit rate are judged, so they are present in outcomes
  // refused for those reasons, as ModuleReading also expects.
  o.xmt = p.Symbols().XmtCount();
  o.rcv = p.Symbols().RcvCount();
  o.variables = p.Symbols().VarCount();
  o.signals = p.Signals().Count();
  o.functions = 0;
  // Only enabled functions count toward the limit; disabled ones are read but not counted.
  for (const auto& f : p.Functions())
    if (f->Enabled()) ++o.functions;
  // Without a confignumber key the module takes kModuleIdAny, whatever ID the project holds by
  // default.
  const int id = ini.ValueExists("global", "confignumber") ? p.ModuleID() : kModuleIdAny;
  o.module_id = id;
  // kModuleIdAny skips the range check. Any other ID must lie within 0..kMaxModuleId, so with a
  // maximum of 15 the value 16 is refused, while module_id keeps the refused value for comparison.
  if (id != kModuleIdAny && (id < 0 || id > kMaxModuleId)) return fail(fcModuleId, "module ID");
  std::string why;
  const auto bitrate = ModuleBitrateOf(p.BusData(), &why);
  if (!bitrate) return fail(fcBitrate, why);
  o.fd = bitrate->fd;
  o.nominal = bitrate->NominalBitrate();
  o.data = bitrate->DataBitrate();
  // Classic outcomes carry the table's btr and no set index; FD outcomes the reverse. This matches
  // what ModuleReading fills.
  o.btr = bitrate->fd ? 0 : bitrate->btr;
  o.set_index = bitrate->fd ? bitrate->set_index : -1;
  // Limits are judged last, after every value has been filled, so an outcome refused for limits
  // still compares all its values.
  if (o.xmt > kMaxXmtSymbols || o.rcv > kMaxRcvSymbols || o.signals > kMaxSignals || o.variables > kMaxVariables ||
      o.functions > kMaxFunctions)
    return fail(fcLimits, "limits");
  return o;
}

// Translates the module's ReadConfigText result into a TOutcome, filling only the values the
// module had reached when it stopped. This mirrors the points at which ModelReading fills them.
TOutcome ModuleReading(const std::string& text) {
  TOutcome o;
  // An empty text is refused without calling the module's reader and without a reason; reasons are
  // only printed, never compared.
  if (text.empty()) {
    o.code = fcUnreadable;
    return o;
  }
  const TConfigReading r = ReadConfigText(text, kBoardType);
  o.code = r.ok ? fcOk : r.code;
  o.reason = r.reason;
  // The values as far as the reading came (the model's reading gives them from the same point on).
  if (r.ok || r.code == fcModuleId || r.code == fcBitrate || r.code == fcLimits) {
    o.xmt = r.xmt_symbols;
    o.rcv = r.rcv_symbols;
    o.variables = r.variables;
    o.signals = r.signals;
    o.functions = r.functions;
    o.module_id = r.module_id;
  }
  // The bit rate is only known when reading succeeded or failed on limits, since limits are judged
  // after the bit rate.
  if (r.ok || r.code == fcLimits) {
    // Rebuilt as a TModuleBitrate so that the rates come from the same NominalBitrate and
    // DataBitrate methods the model side uses.
    TModuleBitrate b;
    b.fd = r.bitrate.fd;
    b.nominal = r.bitrate.nominal;
    b.data = r.bitrate.data;
    o.fd = b.fd;
    o.nominal = b.NominalBitrate();
    o.data = b.DataBitrate();
    o.btr = b.fd ? 0 : r.bitrate.btr;
    o.set_index = b.fd ? r.bitrate.set_index : -1;
  }
  return o;
}

// The measuring layout as the program's reader gives it (nothing when it cannot read the text).
std::optional<TConfigLayout> ModelLayout(const std::string& text) {
  // Builds the measuring layout from the program's project, so that it can be compared field by
  // field with the module's ReadConfigLayout.
  model::TProject p;
  if (!p.LoadFromConfigStream(text, &model::TBoardTypes::Embedded(), false)) return std::nullopt;
  TConfigLayout l;
  const model::TSignals& signals = p.Signals();
  // A source that points nowhere becomes -1; any other source becomes its position in the signal
  // list, the form the module's layout uses.
  auto index_of = [&](const model::TSignal* s) { return s ? signals.IndexOf(s) : -1; };
  // Each scaling is reduced to factor, offset and source index, for variables and sensor channels
  // alike.
  auto scaled = [&](const model::TScaledSignal& s) { return TLayoutScaled{s.Factor(), s.Offset(), index_of(s.Source())}; };
  for (int i = 0; i < signals.Count(); ++i)
    l.signals.push_back({signals.Items(i)->Name(), signals.Items(i)->Unit_(), signals.Items(i)->StartUp()});
  // Every transmit message is listed, disabled ones included, with its enabled flag kept, so the
  // message positions on both sides line up.
  for (int m = 0; m < p.Symbols().XmtCount(); ++m) {
    const model::TSymbol& s = *p.Symbols().GetXmtSymbol(m);
    TLayoutMessage msg;
    msg.enabled = s.Enabled();
    msg.name = s.Name();
    msg.id = static_cast<uint32_t>(s.CanId());
    msg.extended = s.IsExtended();
    msg.fd = s.IsFD();
    msg.brs = s.BRS();
    msg.length = s.DataLength();
    msg.cycle_us = s.CycleTime();
    for (int k = 0; k < s.Variables().Count(); ++k) {
      const model::TVariable& v = *s.Variables().Items(k);
      // The data type enum is stored as int so that it compares against the module's plain number.
      msg.variables.push_back({v.Enabled(), v.BitStart(), v.BitLen(), v.MotFrmt(), static_cast<int>(v.DataType()), scaled(v)});
    }
    l.transmit.push_back(std::move(msg));
  }
  const auto& sensors = p.KoTcSensors();
  // At most four sensor slots exist. A disabled sensor leaves its slot unset, and ExpectSameLayout
  // compares that presence before the five channels.
  for (int n = 0; n < sensors.Count() && n < 4; ++n) {
    if (!sensors.Items(n)->Enabled()) continue;
    std::array<TLayoutScaled, 5> channels;
    for (int c = 0; c < 5; ++c) channels[static_cast<size_t>(c)] = scaled(sensors.Items(n)->Channel(c));
    l.sensors[static_cast<size_t>(n)] = channels;
  }
  // Curves that are disabled or lack a definition are left out entirely. Points that GetDefPoint
  // cannot give are skipped, so a curve may have fewer points than CurvePoints reports.
  for (const auto& curve : p.Curves()) {
    if (!curve->Enabled() || !curve->FDefinition) continue;
    TLayoutCurve c{index_of(curve->FInputSignal), index_of(curve->FOutputSignal), {}};
    for (int i = 0; i < curve->FDefinition->CurvePoints(); ++i)
      if (const auto* pt = curve->FDefinition->GetDefPoint(i)) c.points.emplace_back(pt->X(), pt->Y());
    l.curves.push_back(std::move(c));
  }
  return l;
}

// The two layouts, field by field.
void ExpectSameLayout(const TConfigLayout& module, const TConfigLayout& model) {
  // ASSERT here and before the other lists stops the comparison on a size mismatch, before any
  // index could run past the shorter list.
  ASSERT_EQ(module.signals.size(), model.signals.size());
  for (size_t i = 0; i < model.signals.size(); ++i) {
    // The scoped trace puts the index into every failure message inside this loop.
    SCOPED_TRACE("signal " + std::to_string(i));
    EXPECT_EQ(module.signals[i].name, model.signals[i].name);
    EXPECT_EQ(module.signals[i].unit, model.signals[i].unit);
    EXPECT_EQ(module.signals[i].startup, model.signals[i].startup);
  }
  // Factors and offsets are compared exactly, so both readers must parse numbers such as "1e-3" or
  // " 2.5 " to the same double.
  auto same_scaled = [](const TLayoutScaled& a, const TLayoutScaled& b) {
    EXPECT_EQ(a.factor, b.factor);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.signal, b.signal);
  };
  ASSERT_EQ(module.transmit.size(), model.transmit.size());
  for (size_t m = 0; m < model.transmit.size(); ++m) {
    const TLayoutMessage &a = module.transmit[m], &b = model.transmit[m];
    SCOPED_TRACE("message " + b.name);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.extended, b.extended);
    EXPECT_EQ(a.fd, b.fd);
    EXPECT_EQ(a.brs, b.brs);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.cycle_us, b.cycle_us);
    ASSERT_EQ(a.variables.size(), b.variables.size());
    for (size_t k = 0; k < b.variables.size(); ++k) {
      SCOPED_TRACE("variable " + std::to_string(k));
      const TLayoutVariable &x = a.variables[k], &y = b.variables[k];
      EXPECT_EQ(x.enabled, y.enabled);
      EXPECT_EQ(x.start_bit, y.start_bit);
      EXPECT_EQ(x.length, y.length);
      EXPECT_EQ(x.motorola, y.motorola);
      EXPECT_EQ(x.data_type, y.data_type);
      same_scaled(x.scaled, y.scaled);
    }
  }
  // The presence of a sensor is asserted first, so the channels are dereferenced only where both
  // sides have the sensor.
  for (size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("sensor " + std::to_string(n));
    ASSERT_EQ(module.sensors[n].has_value(), model.sensors[n].has_value());
    if (!model.sensors[n]) continue;
    for (size_t c = 0; c < 5; ++c) same_scaled((*module.sensors[n])[c], (*model.sensors[n])[c]);
  }
  ASSERT_EQ(module.curves.size(), model.curves.size());
  for (size_t c = 0; c < model.curves.size(); ++c) {
    SCOPED_TRACE("curve " + std::to_string(c));
    EXPECT_EQ(module.curves[c].input, model.curves[c].input);
    EXPECT_EQ(module.curves[c].output, model.curves[c].output);
    EXPECT_EQ(module.curves[c].points, model.curves[c].points);
  }
}

// The program's embedded default text for the protocol, taken as raw bytes.
std::string Default(platform::TCanProtocol protocol) {
  const auto res = model::DefaultConfigResource(protocol);
  return {reinterpret_cast<const char*>(res.data()), res.size()};
}

// The default text of the protocol as the program writes it.
std::string Written(platform::TCanProtocol protocol) {
  // Loads the default and saves it again, so that the edits start from the exact layout the
  // program writes. It gives an empty string when loading fails, which the test asserts against.
  model::TProject p;
  const std::string text = Default(protocol);
  if (!p.LoadFromConfigStream(text, &model::TBoardTypes::Embedded(), false)) return {};
  std::string out;
  p.SaveAsConfigStream(out);
  return out;
}

// Splits on CRLF only; a lone LF or CR stays inside a line. A final CRLF yields no empty last
// line: "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

// Ends every line with CRLF, so Joined(Lines(t)) gives back t for any t that ends with CRLF.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Sets `key` of `section` (nothing: removes it; a section that is not there is added before [end]).
struct TEdit {
  // section and key are matched as written, with no case folding.
  std::string section, key;
  std::optional<std::string> value;
};

// Applies the edits in order to the text's lines, so later edits see earlier ones. A section
// header is found by its ending, which lets a first line that starts with a byte order mark still
// match "[global]".
std::string Apply(const std::string& text, const std::vector<TEdit>& edits) {
  std::vector<std::string> lines = Lines(text);
  for (const TEdit& e : edits) {
    const std::string header = "[" + e.section + "]";
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(header); });
    if (it == lines.end()) {
      // Removing a key from a missing section changes nothing. Setting one adds the section, its
      // key and a blank line before [end], or at the end when no [end] line exists.
      if (!e.value) continue;
      auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l == "[end]"; });
      lines.insert(end, {header, e.key + "=" + *e.value, ""});
      continue;
    }
    // The search for the key stops at the next line that looks like a section header. Matching on
    // "key=" as a prefix keeps "sig_1" from matching "sig_10=".
    auto line = it + 1;
    for (; line != lines.end() && !(line->size() > 1 && line->front() == '['); ++line)
      if (line->rfind(e.key + "=", 0) == 0) break;
    const bool found = line != lines.end() && line->rfind(e.key + "=", 0) == 0;
    // A found key is replaced or removed; a key not found is inserted as the section's first line.
    if (found && e.value)
      *line = e.key + "=" + *e.value;
    else if (found)
      lines.erase(line);
    else if (e.value)
      lines.insert(it + 1, e.key + "=" + *e.value);
  }
  return Joined(lines);
}

// The checksum computed again for the text as it stands (its layout as the program writes it).
std::string Sealed(std::string text) {
  // Computes the digest the same way ModelReading verifies it, over the normalised text with the
  // checksum set to "0". It then splices that digest into the original text, so raw changes to
  // line ends, case or spacing survive the sealing.
  model::TConfigIni ini = model::TConfigIni::Parse(text);
  ini.WriteString("end", "checksum_sha256", "0");
  const std::string digest = platform::Sha256Hex(ini.Text(true));
  const size_t at = text.find("checksum_sha256");
  // A text without the key is returned unchanged, and the reading will then refuse it for its
  // checksum.
  if (at == std::string::npos) return text;
  // The digest replaces everything from the first '=' after the key up to the end of that line,
  // whether that line ends in CR, LF or the end of the text.
  const size_t value = text.find('=', at) + 1;
  size_t end = text.find_first_of("\r\n", value);
  if (end == std::string::npos) end = text.size();
  return text.substr(0, value) + digest + text.substr(end);
}

// Every line's end replaced.
std::string LineEnds(const std::string& text, const std::string& end) {
  // Relies on Lines, so the input must use CRLF; a text written by the program does.
  std::string out;
  for (const auto& l : Lines(text)) out += l + end;
  return out;
}

struct TCase {
  const char* name;
  platform::TCanProtocol protocol;
  std::vector<TEdit> edits;
  // false keeps whatever checksum the text has after its edits, so the readers must refuse it for
  // its seal or earlier.
  bool seal = true;
  // raw runs after the edits and before sealing, so a sealed raw change still carries a valid
  // checksum.
  std::string (*raw)(const std::string&) = nullptr;  // applied after the edits, before sealing
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

constexpr auto kClassic = platform::TCanProtocol::cpCanClassic;
constexpr auto kFd = platform::TCanProtocol::cpCanFD;
// Used as a TEdit value, it removes the key.
const std::nullopt_t kRemove = std::nullopt;

// One edit for each numbered section from 0 to count-1: Sections("message_t_", 2, "enable", "1")
// sets enable=1 in message_t_0 and message_t_1.
std::vector<TEdit> Sections(const std::string& prefix, int count, const std::string& key, const std::string& value) {
  std::vector<TEdit> edits;
  for (int n = 0; n < count; ++n) edits.push_back({prefix + std::to_string(n), key, value});
  return edits;
}

// A fold expression appends the lists in argument order, and Apply then applies them in that same
// order.
template <class... T>
std::vector<TEdit> Join(T... lists) {
  std::vector<TEdit> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

// The decimal separator is fixed to '.' for each case, so that number texts read the same on any
// locale, and it is reset afterwards.
class SimConfigTextAgrees : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override { platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { platform::SetLocaleDecimalSeparator('\0'); }
};

TEST_P(SimConfigTextAgrees, WithTheProgramsReader) {
  const TCase& c = GetParam();
  // The edits apply to the program's written default, and the check that this default is not empty
  // follows.
  std::string text = Apply(Written(c.protocol), c.edits);
  ASSERT_FALSE(Written(c.protocol).empty());
  if (c.raw) text = c.raw(text);
  // Sealing comes after the raw change, so that only cases with seal false carry a broken
  // checksum.
  if (c.seal) text = Sealed(text);
  const TOutcome model = ModelReading(text), module = ModuleReading(text);
  // Both readings must fail at the same step. The reasons are printed only to explain a mismatch.
  EXPECT_EQ(module.code, model.code) << "module: " << module.reason << "\nprogram: " << model.reason;
  EXPECT_EQ(module.module_id, model.module_id);
  EXPECT_EQ(module.fd, model.fd);
  EXPECT_EQ(module.nominal, model.nominal);
  EXPECT_EQ(module.data, model.data);
  EXPECT_EQ(module.btr, model.btr);
  EXPECT_EQ(module.set_index, model.set_index);
  EXPECT_EQ(module.xmt, model.xmt);
  EXPECT_EQ(module.rcv, model.rcv);
  EXPECT_EQ(module.signals, model.signals);
  EXPECT_EQ(module.variables, model.variables);
  EXPECT_EQ(module.functions, model.functions);
  // The measuring layout, where the program's reader reads the text.
  if (const auto model_layout = ModelLayout(text)) {
    std::string why;
    const auto module_layout = ReadConfigLayout(text, &why);
    ASSERT_TRUE(module_layout) << why;
    ExpectSameLayout(*module_layout, *model_layout);
  }
  // The module's check answers as its reading does.
  TFailureCode code = fcOk;
  std::string reason;
  // The module's own check must accept exactly the texts the program's reading takes, and on a
  // refusal it must report the same code.
  const auto setting = TSimModule::Check(std::vector<uint8_t>(text.begin(), text.end()), 3, &code, &reason);
  EXPECT_EQ(setting.has_value(), model.code == fcOk);
  if (!setting) {
    EXPECT_EQ(code, model.code) << reason;
  }
}

// Each case is named by its name field, so each text appears as its own test.
INSTANTIATE_TEST_SUITE_P(
    Texts, SimConfigTextAgrees,
    ::testing::Values(
        // The defaults and the module ID.
        TCase{"DefaultClassic", kClassic, {}}, TCase{"DefaultFd", kFd, {}},
        TCase{"ModuleId0", kClassic, {{"global", "confignumber", "0"}}},
        TCase{"ModuleId15", kClassic, {{"global", "confignumber", "15"}}},
        TCase{"ModuleId16", kClassic, {{"global", "confignumber", "16"}}},
        TCase{"ModuleIdAny", kClassic, {{"global", "confignumber", "254"}}},
        TCase{"ModuleIdNegative", kClassic, {{"global", "confignumber", "-1"}}},
        TCase{"ModuleIdBeyond32Bits", kClassic, {{"global", "confignumber", "4294967299"}}},
        TCase{"ModuleIdNoNumber", kClassic, {{"global", "confignumber", "seven"}}},
        TCase{"ModuleIdWithPlus", kClassic, {{"global", "confignumber", "+7"}}},
        TCase{"NoModuleId", kClassic, {{"global", "confignumber", kRemove}}},
        // Bit rates: classic indices, FD sets, custom timings, protocols that disagree.
        TCase{"ClassicIndex0", kClassic, {{"global", "bitrate", "0"}}},
        TCase{"ClassicIndex7", kClassic, {{"global", "bitrate", "7"}}},
        TCase{"ClassicIndex8", kClassic, {{"global", "bitrate", "8"}}},
        TCase{"ClassicIndexNoNumber", kClassic, {{"global", "bitrate", "fast"}}},
        TCase{"ClassicWithFdProtocol", kClassic, {{"global", "canprotocol", "1"}}},
        TCase{"ClassicUnknownProtocol", kClassic, {{"global", "canprotocol", "5"}}},
        TCase{"FdSet1", kFd, {{"global", "bitrateset", "1"}}}, TCase{"FdSet3", kFd, {{"global", "bitrateset", "3"}}},
        TCase{"FdSet99", kFd, {{"global", "bitrateset", "99"}}},
        TCase{"FdSet121", kFd, {{"global", "bitrateset", "121"}}},
        TCase{"FdSet108NominalOnly", kFd, {{"global", "bitrateset", "108"}}},
        TCase{"FdSetWithClassicProtocol", kFd, {{"global", "canprotocol", "0"}}},
        TCase{"FdUnknownProtocol", kFd, {{"global", "canprotocol", "x"}}},
        TCase{"FdCustomTiming",
              kFd,
              {{"global", "bitrateset", kRemove},
               {"global", "bitrate_clock", "80"},
               {"global", "bitrate_nom", "10;12;3;1"},
               {"global", "bitrate_data", "4;7;2;1"}}},
        TCase{"FdCustomClock40",
              kFd,
              {{"global", "bitrateset", kRemove}, {"global", "bitrate_clock", "40"}, {"global", "bitrate_nom", "5;12;3;1"}}},
        TCase{"FdCustomBadClock", kFd, {{"global", "bitrateset", kRemove}, {"global", "bitrate_clock", "33"}}},
        TCase{"FdCustomBadTiming", kFd, {{"global", "bitrateset", kRemove}, {"global", "bitrate_nom", "0;0;0;0"}}},
        TCase{"ClassicCustomTimingOfATableRate",
              kClassic,
              {{"global", "bitrate", kRemove}, {"global", "bitrate_nom", "10;12;3;1"}}},
        TCase{"ClassicCustomTimingOfNoTableRate",
              kClassic,
              {{"global", "bitrate", kRemove}, {"global", "bitrate_nom", "7;12;3;1"}}},
        TCase{"NoBitRateAtAll", kFd, {{"global", "bitrateset", kRemove}, {"global", "canprotocol", "1"}}},
        // Every kind of section: messages, CAN signals, signals, functions and their references.
        TCase{"TwentyTransmitMessages",
              kClassic,
              Join(Sections("message_t_", 20, "enable", "1"), std::vector<TEdit>{{"global", "messages_t", "20"}})},
        TCase{"TooManyTransmitMessages",
              kClassic,
              Join(Sections("message_t_", 21, "enable", "1"), std::vector<TEdit>{{"global", "messages_t", "21"}})},
        TCase{"MessagesBeyondTheirCount", kClassic, Join(Sections("message_t_", 8, "enable", "1"))},
        TCase{"ReceiveMessages", kClassic, Join(Sections("message_r_", 3, "num_cansig", "2"), std::vector<TEdit>{
                                                                                                {"cansignal_20", "msgid_idx", "1"},
                                                                                                {"cansignal_20", "direction", "1"},
                                                                                                {"cansignal_21", "msgid_idx", "1"},
                                                                                                {"cansignal_21", "direction", "1"},
                                                                                                {"cansignal_22", "msgid_idx", "1"},
                                                                                                {"cansignal_22", "direction", "1"},
                                                                                                {"global", "cansignals", "23"},
                                                                                                {"global", "messages_r", "3"}})},
        TCase{"TooManyReceiveMessages",
              kClassic,
              Join(Sections("message_r_", 21, "enable", "1"), std::vector<TEdit>{{"global", "messages_r", "30"}})},
        TCase{"CanSignalWithThreeSources",
              kClassic,
              {{"cansignal_0", "num_signals", "3"}, {"cansignal_0", "sig_1", "1;0;2"}, {"cansignal_0", "sig_2", "1;0;3"}}},
        TCase{"CanSignalSourcesThatAreNone",
              kClassic,
              {{"cansignal_0", "num_signals", "4"},
               {"cansignal_0", "sig_1", "1;0;none"},
               {"cansignal_0", "sig_2", "1;0;99"},
               {"cansignal_0", "sig_3", "1;0"}}},
        TCase{"MessageTakesFewerCanSignals", kClassic, {{"message_t_0", "num_cansig", "2"}}},
        TCase{"MessageTakesMoreCanSignalsThanThere", kClassic, {{"message_t_0", "num_cansig", "9"}}},
        TCase{"CanSignalOfNoMessage", kClassic, {{"cansignal_0", "msgid_idx", "-1"}}},
        TCase{"FewerSignalsCounted", kClassic, {{"global", "signals", "3"}}},
        TCase{"TooManySignals", kClassic, Join(Sections("signal_", 101, "enable", "1"), std::vector<TEdit>{{"global", "signals", "101"}})},
        TCase{"TooManyCanSignals",
              kClassic,
              Join(Sections("cansignal_", 12, "num_signals", "10"),
                   Sections("cansignal_", 12, "sig_9", "1;0;1"), std::vector<TEdit>{{"cansignal_0", "sig_5", "1;0;2"}},
                   Sections("cansignal_", 12, "sig_4", "1;0;4"))},
        TCase{"FunctionsEnabledAndNot",
              kClassic,
              {{"function_0", "enable", "1"}, {"function_1", "enable", "0"}, {"function_2", "code", "3"},
               {"function_39", "enable", "yes"}, {"function_40", "enable", "1"}}},
        TCase{"FunctionReferences",
              kClassic,
              {{"function_0", "num_signals_in", "2"}, {"function_0", "sig_in_0", "3"}, {"function_0", "sig_in_1", "none"},
               {"function_0", "num_signals_out", "1"}, {"function_0", "sig_out_0", "19"}}},
        TCase{"FunctionInputOutOfBounds", kClassic, {{"function_3", "num_signals_in", "1"}, {"function_3", "sig_in_0", "20"}}},
        TCase{"FunctionInputBeyondItsCount", kClassic, {{"function_3", "num_signals_in", "0"}, {"function_3", "sig_in_0", "20"}}},
        TCase{"FunctionOutputBeyondTwo", kClassic, {{"function_3", "num_signals_out", "3"}, {"function_3", "sig_out_2", "50"}}},
        TCase{"StatisticReference", kClassic, {{"statistic_0", "sig_0", "1;0;5"}}},
        TCase{"StatisticOutOfBounds", kClassic, {{"statistic_11", "sig_0", "1;0;20"}}},
        TCase{"StatisticBeyondTheBoard", kClassic, {{"statistic_12", "sig_0", "1;0;20"}}},
        TCase{"CurveReferences", kClassic, {{"curve_0", "curve_idx", "7"}, {"curve_0", "input", "1"}, {"curve_0", "output", "2"}}},
        TCase{"CurveOutputOutOfBounds", kClassic, {{"curve_7", "output", "25"}}},
        TCase{"CurveDefinitionOutOfBounds", kClassic, {{"curve_2", "curve_idx", "8"}}},
        TCase{"SensorReference", kClassic, {{"ko_sensor_0", "sig_4", "2;1;7"}}},
        TCase{"SensorOutOfBounds", kClassic, {{"ko_sensor_3", "sig_2", "2;1;20"}}},
        TCase{"SensorChannelBeyondFive", kClassic, {{"ko_sensor_3", "sig_5", "2;1;20"}}},
        // The measuring layout: messages, variables, scaling, signals, sensors and curves.
        TCase{"MessageEdits",
              kClassic,
              {{"message_t_0", "id", "0x7FF"}, {"message_t_1", "id", "2047"}, {"message_t_2", "id", "0x800"},
               {"message_t_0", "format", "1"}, {"message_t_1", "len", "6"}, {"message_t_2", "len", "12"},
               {"message_t_0", "cycletime", "10000"}, {"message_t_1", "cycletime", kRemove},
               {"message_t_1", "period", "50000"}, {"message_t_2", "cycletime", "300000001"},
               {"message_t_1", "enable", "0"}, {"message_t_2", "name", "renamed"}}},
        TCase{"MessageIdForms",
              kClassic,
              {{"message_t_0", "id", "1F0h"}, {"message_t_1", "id", "x"}, {"message_t_2", "id", "0x20000000"}}},
        TCase{"FdMessages",
              kFd,
              {{"message_t_0", "brs", "0"}, {"message_t_0", "len", "48"}, {"message_t_0", "proto", "0"},
               {"message_t_0", "format", "1"}}},
        TCase{"VariableEdits",
              kClassic,
              {{"cansignal_0", "bitpos", "7"}, {"cansignal_0", "bitorder", "1"}, {"cansignal_1", "bitlen", "12"},
               {"cansignal_2", "datatype", "2"}, {"cansignal_2", "bitlen", "32"}, {"cansignal_3", "datatype", "7"},
               {"cansignal_4", "bitpos", "60"}, {"cansignal_5", "bitlen", "99"}, {"cansignal_6", "enable", "0"},
               {"cansignal_7", "bitorder", "1"}, {"cansignal_7", "bitpos", "63"}}},
        TCase{"ScalingForms",
              kClassic,
              {{"cansignal_0", "sig_0", "0.1;-40;0"}, {"cansignal_1", "sig_0", "1e-3; 2.5 ;1"},
               {"cansignal_2", "sig_0", "abc;1;2"}, {"cansignal_3", "sig_0", "0,5;0;5"},
               {"ko_sensor_0", "sig_0", "1.8;32;0"}, {"ko_sensor_1", "sig_1", "1;273.15;6"}}},
        TCase{"SignalEdits",
              kClassic,
              {{"signal_0", "startup", "-40.5"}, {"signal_1", "startup", "none"}, {"signal_2", "unit", "°F"},
               {"signal_3", "name", "ledRenamed"}, {"signal_4", "unit", ""}}},
        TCase{"SensorsAndCurvesOff",
              kClassic,
              {{"ko_sensor_1", "enable", "0"}, {"ko_sensor_2", "enable", "yes"}, {"curve_3", "enable", "0"},
               {"curve_4", "curve_idx", "none"}, {"curvedef_5", "datapoints", "3"}, {"curvedef_6", "point_2", "7;x"},
               {"curvedef_7", "datapoints", "40"}}},
        // Malformed texts and their layout.
        TCase{"FormatTwo", kClassic, {{"global", "format", "2"}}},
        TCase{"FormatNoNumber", kClassic, {{"global", "format", "one"}}},
        TCase{"BoardTypeMissing", kClassic, {{"global", "boardtype", kRemove}}},
        TCase{"BoardTypeOther", kClassic, {{"global", "boardtype", "12"}}},
        TCase{"BoardTypeNegative", kClassic, {{"global", "boardtype", "-16"}}},
        TCase{"ChecksumDiffers", kClassic, {{"global", "confignumber", "9"}}, false},
        TCase{"ChecksumMissing", kClassic, {{"end", "checksum_sha256", kRemove}}, false},
        TCase{"ChecksumNoDigest", kClassic, {{"end", "checksum_sha256", "abc"}}, false},
        TCase{"NoGlobalSection", kClassic, {}, true,
              [](const std::string& t) {
                // "[global]" is 8 characters long, so the header turns into "[globals]" and the
                // global keys are no longer in a section of that name.
                std::string out = t;
                out.replace(out.find("[global]"), 8, "[globals]");
                return out;
              }},
        TCase{"LowerAndUpperCaseNamesBlanksAndComments", kClassic, {}, true,
              [](const std::string& t) {
                std::string out = t;
                // Upper case, blanks around the header and a comment line, then blanks and a tab
                // around the '='. "confignumber=" is 13 characters long.
                out.replace(out.find("[global]"), 8, "  [GLOBAL]  \r\n; a comment\r\n");
                out.replace(out.find("confignumber="), 13, "ConfigNumber \t=  ");
                return out;
              }},
        TCase{"RepeatedSectionContinues", kClassic, {}, true,
              [](const std::string& t) { return t + "[Global]\r\nconfignumber=3\r\nlooseline\r\n\r\n"; }},
        TCase{"LinesBeforeTheFirstSection", kClassic, {}, true,
              [](const std::string& t) {
                // A key before the first section, placed after the byte order mark when the text
                // starts with one, so the mark stays first.
                const size_t bom = t.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
                return t.substr(0, bom) + "confignumber=4\r\n" + t.substr(bom);
              }},
        TCase{"ByteOrderMarkNotFirst", kClassic, {}, true, [](const std::string& t) { return "\r\n" + t; }},
        TCase{"LineFeedsOnly", kClassic, {}, true, [](const std::string& t) { return LineEnds(t, "\n"); }},
        TCase{"CarriageReturnsOnly", kFd, {}, true, [](const std::string& t) { return LineEnds(t, "\r"); }},
        TCase{"NoByteOrderMark", kClassic, {}, true,
              [](const std::string& t) { return t.rfind("\xEF\xBB\xBF", 0) == 0 ? t.substr(3) : t; }},
        TCase{"CutInTheMiddle", kClassic, {}, false, [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        TCase{"NotAConfiguration", kClassic, {}, false, [](const std::string&) { return std::string("hello\r\n"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The module's factory configuration is what the program makes of its CAN 2.0 default for the
// module's ID, byte for byte.
TEST(SimFactoryConfiguration, IsTheProgramsDefaultWithTheModulesId) {
  // The lowest ID, one in the middle and the highest are checked.
  for (const int id : {0, 5, 15}) {
    model::TProject p;
    ASSERT_TRUE(p.LoadFromConfigStream(Default(kClassic), &model::TBoardTypes::Embedded(), false));
    // The program's own path for a new module ID: set it on the default and save. The factory text
    // must equal the result byte for byte.
    p.SetModuleID(static_cast<uint8_t>(id));
    std::string written;
    ASSERT_TRUE(p.SaveAsConfigStream(written));
    EXPECT_EQ(FactoryConfigText(id), written) << id;
    // The factory text must also pass the module's own reading and give back the same ID.
    const TConfigReading r = ReadConfigText(FactoryConfigText(id), kBoardType);
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.module_id, id);
  }
}

}  // namespace
