/*
 * Parses a configuration text into sections of trimmed lines, looks keys up by ASCII
 * case-insensitive name, rebuilds the writer's layout for hashing, and checks a text step by step
 * as the simulated module does. ReadConfigText parses once, verifies the SHA-256 of Layout("0")
 * against [end] checksum_sha256 before reading anything else, then checks the board type and
 * format. A TReader shares the caller's TConfigReading: Contents counts messages, signals, CAN
 * signals and functions, References checks signal references against those counts, and after the
 * module ID, Bitrate reads the bit rate. Every refusal goes through TReader::Fail, and the first
 * one ends the reading with the counts found so far.
 */
#include "SimConfigText.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "Bitrates.Classes.h"
#include "Digest.h"

namespace kelo::sim {

namespace {

// The UTF-8 byte-order mark: Parse drops it when the text starts with it and Layout always writes
// it first, so the hash covers it whether or not the input had one.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kGlobal = "global";

// What the module's board holds (board type 16).
constexpr int kStatistics = 12, kCurveDefinitions = 8, kCurves = 8, kFunctions = 40, kSensors = 4;
constexpr int kSensorChannels = 5, kFunctionInputs = 4, kFunctionOutputs = 2;

// Every byte up to the space counts as blank, control characters included; the unsigned cast keeps
// bytes from 0x80 up, such as those of multi-byte UTF-8 characters, from reading as negative and
// being trimmed.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only and independent of any locale, so names with other letters match only byte for byte.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

// Equality under Lower: "Signal_1" matches "signal_1", while "signal_01" does not.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A decimal integer, trimmed, with one optional "+" before an optional "-".
std::optional<int64_t> DecimalOf(std::string_view text) {
  text = Trim(text);
  // from_chars takes a "-" but no "+", so one "+" is removed first: "+-5" reads as -5, while "++5"
  // and "-+5" read as nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // Trailing characters ("12a") and values beyond int64_t, which from_chars reports as out of
  // range, both give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// N of `name` = `prefix` + N (prefix in any case), N of 1 to 18 digits without leading zeros.
std::optional<int64_t> NumberAfter(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix, so "signal_" alone gives nothing.
  if (name.size() <= prefix.size() || !SameName(name.substr(0, prefix.size()), prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  // Eighteen digits keep n * 10 below the int64_t limit (at most 10^18 - 1). Refusing leading
  // zeros gives each N one spelling, so "signal_07" is not section 7, while "signal_0" is section
  // 0.
  if (digits.size() > 18 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  int64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The parts between ";" ("a;;b" three, "" one).
std::vector<std::string_view> Parts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t semicolon = text.find(';', start);
    // The last part is whatever follows the last ";", so a trailing ";" adds an empty part: "1;0;"
    // gives three parts, the last one empty.
    if (semicolon == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, semicolon - start));
    start = semicolon + 1;
  }
}

// Integers outside the int range give the fallback rather than a wrapped value:
// confignumber=5000000000 reads as 0.
int ToInt(int64_t v, int fallback) { return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : fallback; }

drox::TTiming TimingOf(const bitrates::TCustomBitrate& b) { return b.timing; }

// Reads the parsed text into the reading it shares with ReadConfigText; it holds references to
// both, so both must outlive it.
class TReader {
 public:
  TReader(const TConfigText& ini, TConfigReading& r) : Ini(ini), R(r) {}

  // Records the failure in the shared reading and returns false, so checks can end with "return
  // Fail(...)". A later call overwrites an earlier one, which is why ReadConfigText stops at the
  // first.
  bool Fail(TFailureCode code, std::string reason) {
    R.ok = false;
    R.code = code;
    R.reason = std::move(reason);
    return false;
  }

  // "none", a negative number or no integer: no signal; an integer naming no signal: unreadable.
  bool Reference(std::string_view text, std::string_view where) {
    text = Trim(text);
    if (SameName(text, "none")) return true;
    const auto n = DecimalOf(text);
    // Only an integer from R.signals up is refused: with 20 signals, "19" and "-3" pass and "20"
    // fails. R.signals must already be set by Contents.
    if (!n || *n < 0 || *n < R.signals) return true;
    return Fail(fcUnreadable, "configuration unreadable: " + std::string(where) + " refers to signal " +
                                  std::to_string(*n) + ", of " + std::to_string(R.signals));
  }
  // "factor;offset;signal": the signal when there are three parts.
  bool ScaledReference(std::string_view section, std::string_view key) {
    const std::string* text = Ini.Find(section, key);
    // A missing key is no reference, and a value with other than three parts is not checked at
    // all.
    if (!text) return true;
    const auto parts = Parts(*text);
    return parts.size() != 3 || Reference(parts[2], "[" + std::string(section) + "] " + std::string(key));
  }

  bool Bitrate() {
    TModuleBitrate& b = R.bitrate;
    // The first key present decides: bitrate wins over bitrateset, and with neither key the custom
    // keys are read.
    enum { kIndex, kSet, kCustom } kind = Ini.Find(kGlobal, "bitrate")      ? kIndex
                                          : Ini.Find(kGlobal, "bitrateset") ? kSet
                                                                            : kCustom;
    // A present bitrate key that holds no integer, or one beyond int, reads as index 1.
    int index = ToInt(Ini.Integer(kGlobal, "bitrate", 1), 1);
    const int set_index = ToInt(Ini.Integer(kGlobal, "bitrateset", 0), 0);
    // A custom timing: the module's default one, with the clock and the timings the text gives.
    auto custom = bitrates::TBitrateSet::CreateFromParams(-1, bitrates::kModuleFdClock_Hz, 10, 12, 3, 1, 4, 7, 2, 1);
    if (kind == kCustom) {
      // bitrate_clock is in MHz. A value other than 20, 40 or 80 is passed over and the default
      // clock stays; bitrate_clock=40 sets 40000000 Hz.
      const int64_t clock = Ini.Integer(kGlobal, "bitrate_clock", custom->Clock() / 1000000);
      if (clock == 20 || clock == 40 || clock == 80) custom->SetClock(static_cast<uint32_t>(clock) * 1000000u);
      if (const std::string* t = Ini.Find(kGlobal, "bitrate_nom")) custom->SetAsText(bitrates::btNominal, *t);
      if (const std::string* t = Ini.Find(kGlobal, "bitrate_data")) custom->SetAsText(bitrates::btData, *t);
    }
    const int64_t protocol = Ini.Integer(kGlobal, "canprotocol", -1);
    // An explicit 0 or 1 decides. Any other canprotocol, or none, makes a classic index CAN 2.0
    // and a set or custom timing CAN FD; bitrateset=3 with canprotocol=0 is therefore CAN 2.0 and
    // is refused below.
    const bool fd = protocol == 0 || protocol == 1 ? protocol == 1 : kind != kIndex;
    if (!fd && kind == kCustom && custom->FNominal) {
      // CAN 2.0 with a custom timing: the classic index of its bit rate, when there is one.
      const int classic = bitrates::THardwareBitrates::Tables().IndexOfBitrate(custom->FNominal->Bitrate());
      if (classic >= 0) {
        index = classic;
        kind = kIndex;
      }
    }
    if (!fd) {
      // CAN 2.0 reaches this point with a set, or with a custom timing whose nominal bit rate has
      // no classic index.
      if (kind != kIndex) return Fail(fcBitrate, "bit rate not supported: CAN 2.0 takes a classic bit-rate index only");
      // The register word of the module's classic table, its timing counted at the module's clock.
      const auto classic = ClassicBitrate(index);
      if (!classic) return Fail(fcBitrate, "bit rate not supported: no classic bit rate with index " + std::to_string(index));
      b = *classic;
      return true;
    }
    // Resets every bit-rate field, so nothing of an earlier value remains and a data timing that
    // is not taken stays at its default.
    b = TModuleBitrate{};
    b.fd = true;
    if (kind == kSet) {
      const auto* set = bitrates::THardwareBitrates::Tables().FindSet(set_index);
      if (!set || !set->FNominal)
        return Fail(fcBitrate, "bit rate not supported: no CAN FD bit-rate set with index " + std::to_string(set_index));
      b.set_index = set_index;
      b.nominal = TimingOf(*set->FNominal);
      if (set->FData) b.data = TimingOf(*set->FData);
    } else if (kind == kCustom) {
      const uint32_t clock = custom->Clock();
      // The default clock also passes through this check when bitrate_clock is missing or was
      // passed over.
      if (clock != 20000000 && clock != 40000000 && clock != 80000000)
        return Fail(fcBitrate, "bit rate not supported: clock " + std::to_string(clock) + " Hz");
      if (!custom->FNominal || !custom->FNominal->IsValid())
        return Fail(fcBitrate, "bit rate not supported: nominal timing out of the module's limits");
      b.nominal = TimingOf(*custom->FNominal);
      // Each timing is stamped with the chosen clock, so its bit rate is counted at that clock.
      b.nominal.clock_hz = clock;
      if (custom->FfUseData) {
        if (!custom->FData || !custom->FData->IsValid())
          return Fail(fcBitrate, "bit rate not supported: data timing out of the module's limits");
        b.data = TimingOf(*custom->FData);
        b.data.clock_hz = clock;
      }
    } else {
      return Fail(fcBitrate, "bit rate not supported: CAN FD without a bit rate");
    }
    // A data timing counts as present only when its brp is nonzero, and only then are its bit rate
    // and range checked.
    const bool brs = b.data.brp != 0;
    if (b.nominal.Bitrate() == 0 || (brs && b.data.Bitrate() == 0))
      return Fail(fcBitrate, "bit rate not supported: timing gives no bit rate");
    if (!drox::TimingValid(b.nominal, drox::TTimingKind::tkNominal) ||
        (brs && !drox::TimingValid(b.data, drox::TTimingKind::tkData)))
      return Fail(fcBitrate, "bit rate not supported: timing out of the controller's range");
    return true;
  }

  // The messages, their CAN signals and the signals.
  void Contents() {
    // Runs first because CanSignals and References compare against R.signals. The count is the
    // number of [signal_N] sections with N below the signals key, so [signal_0] and [signal_2]
    // give 2: signal 1 is accepted and signal 2 is refused.
    R.signals = static_cast<int>(Ini.Numbered("signal_", Ini.Integer(kGlobal, "signals", 100)).size());
    // The CAN signal sections of each (direction, message), in the order of their numbers.
    std::map<std::pair<int64_t, int64_t>, std::vector<std::string>> waiting;
    // Numbered returns N in ascending order, so each list holds its sections by number.
    for (const int64_t n : Ini.Numbered("cansignal_", Ini.Integer(kGlobal, "cansignals", 100))) {
      const std::string section = "cansignal_" + std::to_string(n);
      const int64_t message = Ini.Integer(section, "msgid_idx", -1), direction = Ini.Integer(section, "direction", -1);
      // A section whose msgid_idx or direction is missing, not an integer or negative belongs to
      // no message and counts nowhere.
      if (message >= 0 && direction >= 0) waiting[{direction, message}].push_back(section);
    }
    for (const bool transmit : {true, false}) {
      const std::string prefix = transmit ? "message_t_" : "message_r_";
      const auto messages = Ini.Numbered(prefix, Ini.Integer(kGlobal, transmit ? "messages_t" : "messages_r", 20));
      (transmit ? R.xmt_symbols : R.rcv_symbols) = static_cast<int>(messages.size());
      for (const int64_t n : messages) {
        const int64_t taken = Ini.Integer(prefix + std::to_string(n), "num_cansig", 0);
        // Direction 0 is transmit and 1 is receive, matching the keys of waiting.
        const auto it = waiting.find({transmit ? 0 : 1, n});
        if (it == waiting.end()) continue;
        // A message takes at most num_cansig of its waiting sections, lowest numbers first:
        // num_cansig=4 with 6 waiting takes 4, and 0 or a negative value takes none.
        const size_t count = taken <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(taken), it->second.size());
        for (size_t k = 0; k < count; ++k) R.variables += CanSignals(it->second[k]);
      }
    }
    for (int n = 0; n < kFunctions; ++n) {
      const std::string section = "function_" + std::to_string(n);
      // A section without an enable key counts; a present key counts only when it is exactly "1".
      if (Ini.HasSection(section) && Ini.Bool(section, "enable", true)) ++R.functions;
    }
  }
  // A CAN signal section: one, and one more for each further source signal that is there.
  int CanSignals(const std::string& section) const {
    int sources = 0;
    // num_signals (default 1) bounds the keys, so only sig_0 ... sig_<num_signals - 1> are looked
    // at, each by its first line.
    for (const auto& [k, text] : Ini.NumberedKeys(section, "sig_", Ini.Integer(section, "num_signals", 1))) {
      const auto parts = Parts(text);
      if (parts.size() != 3) continue;
      const std::string_view t = Trim(parts[2]);
      const auto n = DecimalOf(t);
      // The same test as Reference, but a bad reference is passed over here rather than refused:
      // with 20 signals, sig_0=1;0;3 and sig_1=1;0;25 count 1.
      if (SameName(t, "none") || !n || *n < 0 || *n >= R.signals) continue;
      ++sources;
    }
    // Even a section without any valid source is one CAN signal.
    return std::max(sources, 1);
  }

  // The references of the services the board has.
  bool References() {
    for (int n = 0; n < kStatistics; ++n) {
      const std::string s = "statistic_" + std::to_string(n);
      // Only sig_0 of each statistic section is checked.
      if (Ini.HasSection(s) && !ScaledReference(s, "sig_0")) return false;
    }
    for (int n = 0; n < kCurves; ++n) {
      const std::string s = "curve_" + std::to_string(n);
      // curve_idx is checked only when it reads as an integer: a negative value passes, and 8 or
      // more is refused.
      if (const std::string* t = Ini.Find(s, "curve_idx")) {
        const auto i = DecimalOf(*t);
        if (i && *i >= kCurveDefinitions)
          return Fail(fcUnreadable, "configuration unreadable: [" + s + "] refers to curve definition " +
                                        std::to_string(*i) + ", of " + std::to_string(kCurveDefinitions));
      }
      if (!Ini.HasSection(s)) continue;
      for (const char* key : {"input", "output"})
        if (const std::string* t = Ini.Find(s, key); t && !Reference(*t, "[" + s + "] " + key)) return false;
    }
    for (int n = 0; n < kFunctions; ++n) {
      const std::string s = "function_" + std::to_string(n);
      if (!Ini.HasSection(s)) continue;
      for (const bool in : {true, false}) {
        // The counts are capped at 4 inputs and 2 outputs, and a negative or missing count checks
        // nothing; num_signals_in=9 checks sig_in_0 to sig_in_3.
        const int64_t count = std::min<int64_t>(Ini.Integer(s, in ? "num_signals_in" : "num_signals_out", 0),
                                                in ? kFunctionInputs : kFunctionOutputs);
        for (int64_t k = 0; k < count; ++k) {
          const std::string key = (in ? "sig_in_" : "sig_out_") + std::to_string(k);
          const std::string* t = Ini.Find(s, key);
          if (t && !Reference(*t, "[" + s + "] " + key)) return false;
        }
      }
    }
    // All five channels of each sensor section are checked, whatever its enable key says.
    for (int n = 0; n < kSensors; ++n) {
      const std::string s = "ko_sensor_" + std::to_string(n);
      if (!Ini.HasSection(s)) continue;
      for (int c = 0; c < kSensorChannels; ++c)
        if (!ScaledReference(s, "sig_" + std::to_string(c))) return false;
    }
    return true;
  }

 private:
  const TConfigText& Ini;
  TConfigReading& R;
};

}  // namespace

TConfigText TConfigText::Parse(std::string_view text) {
  TConfigText ini;
  // Only one leading mark is dropped.
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  TSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // CR and LF each end a line, so CR LF, lone LF and lone CR endings all parse alike.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;  // empty lines between CR and LF are passed over like any empty line
    if (line.empty() || line.front() == ';') continue;
    // A header needs brackets at both ends of the trimmed line; the name inside keeps its inner
    // blanks.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view name = line.substr(1, line.size() - 2);
      // emplace keeps the first position of a name, so a repeated header, in any case, continues
      // the earlier section and keeps its first spelling.
      const auto [it, added] = ini.FIndex.emplace(LowerText(name), ini.FSections.size());
      if (added) ini.FSections.push_back(TSection{std::string(name), {}});
      // The pointer is taken after push_back, so growth of FSections cannot leave it dangling.
      current = &ini.FSections[it->second];
      continue;
    }
    // Lines before the first header belong to no section and are dropped.
    if (!current) continue;
    // The line splits at the first "=", so "a=b=c" has key "a" and value "b=c". A line without "="
    // is kept whole for Layout to write back.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      current->lines.push_back(TLine{std::string(line), {}, false});
    else
      current->lines.push_back(TLine{std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))), true});
  }
  return ini;
}

const TConfigText::TSection* TConfigText::FindSection(std::string_view section) const {
  // Lookup uses the lower-cased name, as Parse and Set store it.
  const auto it = FIndex.find(LowerText(section));
  return it == FIndex.end() ? nullptr : &FSections[it->second];
}

const std::string* TConfigText::Find(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  if (!s) return nullptr;
  // A linear search in which lines without "=" never match and the first matching line wins.
  for (const TLine& l : s->lines)
    if (l.has_value && SameName(l.key, key)) return &l.value;
  return nullptr;
}

std::optional<int64_t> TConfigText::Integer(std::string_view section, std::string_view key) const {
  const std::string* text = Find(section, key);
  return text ? DecimalOf(*text) : std::nullopt;
}

bool TConfigText::Bool(std::string_view section, std::string_view key, bool default_value) const {
  const std::string* text = Find(section, key);
  // Values are already trimmed, so only exactly "1" is true; "true" and "01" are false.
  return text ? *text == "1" : default_value;
}

std::vector<int64_t> TConfigText::Numbered(std::string_view prefix, int64_t count) const {
  std::vector<int64_t> numbers;
  for (const TSection& s : FSections)
    if (const auto n = NumberAfter(s.name, prefix); n && *n < count) numbers.push_back(*n);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<std::pair<int64_t, std::string>> TConfigText::NumberedKeys(std::string_view section, std::string_view prefix,
                                                                       int64_t count) const {
  std::map<int64_t, std::string> found;
  if (const TSection* s = FindSection(section))
    for (const TLine& l : s->lines)
      if (const auto n = l.has_value ? NumberAfter(l.key, prefix) : std::nullopt; n && *n < count) found.emplace(*n, l.value);
  return {found.begin(), found.end()};
}

std::string TConfigText::Layout(std::string_view checksum) const {
  std::string t(kBom);
  const TSection* end = FindSection("end");
  const TLine* sum = nullptr;
  if (end)
    for (const TLine& l : end->lines)
      if (l.has_value && SameName(l.key, "checksum_sha256")) {
        // Only the first checksum_sha256 line of [end] is marked; any other is written as it
        // stands.
        sum = &l;
        break;
      }
  for (const TSection& s : FSections) {
    // Sections come out in first-appearance order with their stored spelling. Comments, empty
    // lines and surrounding blanks are gone, so texts that differ only in those lay out alike and
    // hash alike.
    t += '[' + s.name + "]\r\n";
    for (const TLine& l : s.lines) {
      t += l.key;
      // The marked line is recognized by its address, not its key, so a second checksum line keeps
      // its own value.
      if (l.has_value) t += '=' + std::string(&l == sum ? checksum : std::string_view(l.value));
      t += "\r\n";
    }
    // Each section, the last one included, is followed by an empty line.
    t += "\r\n";
  }
  return t;
}

void TConfigText::Set(std::string_view section, std::string_view key, std::string value) {
  // A missing section is added at the end under the given spelling, indexed by its lower-case name
  // as Parse does.
  auto [it, added] = FIndex.emplace(LowerText(section), FSections.size());
  if (added) FSections.push_back(TSection{std::string(section), {}});
  TSection& s = FSections[it->second];
  // Replacing the value in place keeps the line's position, so Layout writes the same order as
  // before.
  for (TLine& l : s.lines)
    if (l.has_value && SameName(l.key, key)) {
      l.value = std::move(value);
      return;
    }
  s.lines.push_back(TLine{std::string(key), std::move(value), true});
}

std::optional<int64_t> ConfigInteger(std::string_view text) { return DecimalOf(text); }

bool HasDigest(std::string_view text) {
  int run = 0;
  for (const char c : text) {
    // Only lower-case hex extends a run, and any other character, upper-case letters included,
    // starts it over. Other text may surround the 64 characters.
    run = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ? run + 1 : 0;
    if (run >= 64) return true;
  }
  return false;
}

TConfigReading ReadConfigText(std::string_view text, int board_type) {
  TConfigReading r;
  const TConfigText ini = TConfigText::Parse(text);
  TReader read(ini, r);
  // The checksum first: nothing of a text that does not verify is looked at.
  const std::string* stored = ini.Find("end", "checksum_sha256");
  if (!stored || !HasDigest(*stored)) {
    read.Fail(fcChecksum, "checksum missing");
    return r;
  }
  // The hash covers the parsed text laid out with the checksum set to "0", and it is compared as
  // exact text with the stored value. A stored value with anything around its 64 characters
  // therefore never matches.
  if (platform::Sha256Hex(ini.Layout("0")) != *stored) {
    read.Fail(fcChecksum, "checksum differs");
    return r;
  }
  // A missing key and one that holds no integer both read as -1.
  const int64_t board = ini.Integer(kGlobal, "boardtype", -1);
  if (board < 0) {
    read.Fail(fcBoardType, "board type missing");
    return r;
  }
  if (board != board_type) {
    read.Fail(fcBoardType, "board type " + std::to_string(board) + " not supported (" + std::to_string(board_type) + " only)");
    return r;
  }
  if (const int64_t format = ini.Integer(kGlobal, "format", 1); format != 1) {
    read.Fail(fcUnreadable, "configuration unreadable: format " + std::to_string(format) + " not supported");
    return r;
  }
  // Contents fills every count, then References checks against R.signals; a failed reference ends
  // the reading with those counts already in it.
  read.Contents();
  if (!read.References()) return r;
  // Without a confignumber key the reading takes any module (254); a present key that holds no
  // integer, or exceeds int, reads as 0.
  r.module_id = ini.Find(kGlobal, "confignumber") ? ToInt(ini.Integer(kGlobal, "confignumber", 0), 0) : kModuleIdAny;
  // 254 passes, and any other value outside 0-15 is refused.
  if (r.module_id != kModuleIdAny && (r.module_id < 0 || r.module_id > kMaxModuleId)) {
    read.Fail(fcModuleId, "module ID " + std::to_string(r.module_id) + " not supported (0-" + std::to_string(kMaxModuleId) +
                              " or ANY)");
    return r;
  }
  if (!read.Bitrate()) return r;
  // Records a limits failure and returns a copy of the reading for the caller to return.
  auto over = [&](const char* what, int count, int limit) {
    read.Fail(fcLimits, std::to_string(count) + " " + what + " (at most " + std::to_string(limit) + ")");
    return r;
  };
  // Limits are checked in this order, and only the first one exceeded is reported.
  if (r.xmt_symbols > kMaxXmtSymbols) return over("transmit messages", r.xmt_symbols, kMaxXmtSymbols);
  if (r.rcv_symbols > kMaxRcvSymbols) return over("receive messages", r.rcv_symbols, kMaxRcvSymbols);
  if (r.signals > kMaxSignals) return over("signals", r.signals, kMaxSignals);
  if (r.variables > kMaxVariables) return over("CAN signals", r.variables, kMaxVariables);
  if (r.functions > kMaxFunctions) return over("functions", r.functions, kMaxFunctions);
  r.ok = true;
  return r;
}

}  // namespace kelo::sim
