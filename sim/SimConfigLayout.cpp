// The measuring layout of a configuration text, as the module reads it (SimConfigText.h).
#include "SimConfigText.h"

#include <algorithm>
#include <deque>
#include <map>

#include "NumberText.h"

namespace kelo::sim {

namespace {

constexpr std::string_view kGlobal = "global";
constexpr int kCurveDefinitions = 8, kCurves = 8, kSensorCount = 4, kSensorChannelCount = 5, kMaxCurvePoints = 32;
constexpr int64_t kMaxCycle_us = 300000000;

bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

bool NoneText(std::string_view s) {
  return s.size() == 4 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'o' && (s[2] | 0x20) == 'n' && (s[3] | 0x20) == 'e';
}

// The parts between ";".
std::vector<std::string_view> Parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t semicolon = text.find(';', start);
    parts.push_back(text.substr(start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
    if (semicolon == std::string_view::npos) return parts;
    start = semicolon + 1;
  }
}

// A number as the program writes it; the default when it does not read.
double NumberOr(std::string_view text, double fallback) { return platform::ReadNumber(Trim(text)).value_or(fallback); }


// A start bit in sequence numbering and back (the same mapping both ways): Motorola counts the bits
// of a byte from its highest.
int Sequence(int bit, bool motorola) { return motorola && bit >= 0 ? (bit / 8) * 8 + (7 - bit % 8) : bit; }

std::string Numbered(std::string_view prefix, int64_t n) { return std::string(prefix) + std::to_string(n); }

class TLayoutReader {
 public:
  explicit TLayoutReader(const TConfigText& ini) : Ini(ini) {}

  std::optional<TConfigLayout> Read(std::string* error) {
    FError = error;
    Signals();
    Messages();
    if (!Sensors() || !Curves()) return std::nullopt;
    return std::move(L);
  }

 private:
  bool Fail(std::string why) {
    *FError = std::move(why);
    return false;
  }

  // "none", a negative number or no integer: no signal (-1). An integer naming no signal: -2, which
  // a strict reference refuses and a loose one takes as none.
  int Reference(std::string_view text) const {
    text = Trim(text);
    if (NoneText(text)) return -1;
    const auto n = ConfigInteger(text);
    if (!n || *n < 0) return -1;
    return *n < static_cast<int64_t>(L.signals.size()) ? static_cast<int>(*n) : -2;
  }

  // An item without a name of its own is called prefix + k, the first k no earlier item's name has.
  template <class Items, class NameOf>
  static std::string FreeName(const std::string& prefix, const Items& items, NameOf name_of) {
    for (int k = 0;; ++k) {
      const std::string name = prefix + std::to_string(k);
      bool taken = false;
      for (const auto& item : items) {
        const std::string& other = name_of(item);
        taken = taken || (other.size() == name.size() &&
                          std::equal(other.begin(), other.end(), name.begin(),
                                     [](char a, char b) { return (a | 0x20) == (b | 0x20); }));
      }
      if (!taken) return name;
    }
  }

  void Signals() {
    for (const int64_t n : Ini.Numbered("signal_", Ini.Integer(kGlobal, "signals", 100))) {
      const std::string s = Numbered("signal_", n);
      TLayoutSignal sig;
      if (const std::string* name = Ini.Find(s, "name"); name && !Trim(*name).empty()) sig.name = std::string(Trim(*name));
      else sig.name = FreeName("Signal", L.signals, [](const TLayoutSignal& x) -> const std::string& { return x.name; });
      if (const std::string* unit = Ini.Find(s, "unit")) sig.unit = *unit;
      if (const std::string* startup = Ini.Find(s, "startup")) sig.startup = NumberOr(*startup, sig.startup);
      L.signals.push_back(std::move(sig));
    }
  }

  void Messages() {
    // The transmit variables by message, in section order.
    std::map<int64_t, std::deque<std::string>> pending;
    for (const int64_t n : Ini.Numbered("cansignal_", Ini.Integer(kGlobal, "cansignals", 100))) {
      const std::string s = Numbered("cansignal_", n);
      const int64_t msg = Ini.Integer(s, "msgid_idx", -1), dir = Ini.Integer(s, "direction", -1);
      if (msg >= 0 && dir == 0) pending[msg].push_back(s);
    }
    for (const int64_t n : Ini.Numbered("message_t_", Ini.Integer(kGlobal, "messages_t", 20))) {
      const std::string s = Numbered("message_t_", n);
      TLayoutMessage m;
      m.enabled = Ini.Bool(s, "enable", true);
      if (const std::string* name = Ini.Find(s, "name"); name && !Trim(*name).empty()) m.name = std::string(Trim(*name));
      else m.name = FreeName("Symbol", L.transmit, [](const TLayoutMessage& x) -> const std::string& { return x.name; });
      m.extended = Ini.Bool(s, "format", false);
      m.fd = Ini.Bool(s, "proto", false);
      if (const std::string* id = Ini.Find(s, "id"))
        if (const auto v = platform::ReadNumber(Trim(*id)); v && *v >= 0 && *v <= 0x1FFFFFFF) {
          m.id = static_cast<uint32_t>(*v);
          if (m.id > 0x7FF) m.extended = true;  // a standard identifier cannot hold it
        }
      const int64_t cycle = Ini.Find(s, "cycletime") ? Ini.Integer(s, "cycletime", 0) : Ini.Integer(s, "period", 0);
      if (cycle >= 0 && cycle <= kMaxCycle_us) m.cycle_us = cycle;
      m.brs = m.fd && Ini.Bool(s, "brs", false);
      const int64_t len = Ini.Integer(s, "len", m.length);
      if (ValidLength(len, m.fd)) m.length = static_cast<int>(len);
      const int64_t count = Ini.Integer(s, "num_cansig", 0);
      auto it = pending.find(n);
      for (int64_t k = 0; k < count && it != pending.end() && !it->second.empty(); ++k) {
        Variables(m, it->second.front());
        it->second.pop_front();
      }
      L.transmit.push_back(std::move(m));
    }
  }

  static bool ValidLength(int64_t len, bool fd) {
    if (len < 0) return false;
    if (!fd) return len <= 8;
    return len <= 8 || len == 12 || len == 16 || len == 20 || len == 24 || len == 32 || len == 48 || len == 64;
  }

  void Variables(TLayoutMessage& m, const std::string& s) {
    TLayoutVariable v;
    v.enabled = Ini.Bool(s, "enable", true);
    const bool motorola = Ini.Bool(s, "bitorder", false);
    const int64_t pos = Ini.Integer(s, "bitpos", 0), len = Ini.Integer(s, "bitlen", v.length);
    const int bits = m.length * 8;
    if (pos >= 0 && pos <= 4096 && len >= 1 && len <= 4096 && len <= bits) {
      // Sequence numbering; a variable that would end beyond the message is moved back.
      int seq = static_cast<int>(pos);
      if (seq + len > bits) seq = bits - static_cast<int>(len);
      v.motorola = motorola;
      v.length = static_cast<int>(len);
      v.start_bit = Sequence(seq, motorola);
    }
    // The data type brings its length (unsigned at most 32 bits, signed 2 to 32, float 32, double
    // 64), moved back to fit where it would end beyond the message; one that cannot fit is not taken.
    if (const int64_t type = Ini.Integer(s, "datatype", v.data_type); type >= 0 && type <= 3) {
      const int len = type == 0 ? std::min(v.length, 32) : type == 1 ? std::clamp(v.length, 2, 32) : type == 2 ? 32 : 64;
      int seq = Sequence(v.start_bit, v.motorola);
      if (seq + len > bits) seq = bits - len;
      if (seq >= 0 && seq + len <= bits) {
        v.data_type = static_cast<int>(type);
        v.length = len;
        v.start_bit = Sequence(seq, v.motorola);
      }
    }
    // The first "factor;offset;signal" that names a signal is the variable's; each further one is a
    // variable of its own with the same bits, after it.
    std::vector<TLayoutVariable> further;
    bool first = true;
    for (const auto& [k, text] : Ini.NumberedKeys(s, "sig_", Ini.Integer(s, "num_signals", 1))) {
      const auto parts = Parts(text);
      if (parts.size() != 3) continue;
      const int signal = Reference(parts[2]);
      if (signal < 0) continue;
      TLayoutVariable target = v;
      target.scaled = {1.0, 0.0, signal};
      target.scaled.factor = NumberOr(parts[0], target.scaled.factor);
      target.scaled.offset = NumberOr(parts[1], target.scaled.offset);
      if (first) v = target;
      else further.push_back(target);
      first = false;
    }
    m.variables.push_back(v);
    m.variables.insert(m.variables.end(), further.begin(), further.end());
  }

  bool Sensors() {
    for (int n = 0; n < kSensorCount; ++n) {
      const std::string s = Numbered("ko_sensor_", n);
      // A sensor's references are read (and must name signals) whether it is enabled or not.
      if (!Ini.HasSection(s)) continue;
      std::array<TLayoutScaled, 5> channels{};
      for (int c = 0; c < kSensorChannelCount; ++c) {
        const std::string key = Numbered("sig_", c);
        const std::string* text = Ini.Find(s, key);
        if (!text) continue;
        const auto parts = Parts(*text);
        if (parts.size() != 3) continue;
        TLayoutScaled& ch = channels[static_cast<size_t>(c)];
        ch.factor = NumberOr(parts[0], ch.factor);
        ch.offset = NumberOr(parts[1], ch.offset);
        ch.signal = Reference(parts[2]);
        if (ch.signal == -2) return Fail("[" + s + "] " + key + " refers to no signal");
      }
      if (Ini.Bool(s, "enable", true)) L.sensors[static_cast<size_t>(n)] = channels;
    }
    return true;
  }

  bool Curves() {
    // A definition holds one point (0, 0) until its section says otherwise.
    std::array<std::vector<std::pair<double, double>>, kCurveDefinitions> definitions;
    definitions.fill({{0.0, 0.0}});
    for (int n = 0; n < kCurveDefinitions; ++n) {
      const std::string s = Numbered("curvedef_", n);
      if (!Ini.HasSection(s)) continue;
      auto& points = definitions[static_cast<size_t>(n)];
      const int64_t count = Ini.Integer(s, "datapoints", static_cast<int64_t>(points.size()));
      if (count >= 0 && count <= kMaxCurvePoints) points.resize(static_cast<size_t>(count), {0.0, 0.0});
      for (size_t k = 0; k < points.size(); ++k) {
        const std::string* text = Ini.Find(s, Numbered("point_", static_cast<int64_t>(k)));
        if (!text) continue;
        const auto parts = Parts(*text);
        if (parts.size() != 2) continue;
        points[k].first = NumberOr(parts[0], points[k].first);
        points[k].second = NumberOr(parts[1], points[k].second);
      }
    }
    for (int n = 0; n < kCurves; ++n) {
      const std::string s = Numbered("curve_", n);
      int definition = -1;
      if (const std::string* text = Ini.Find(s, "curve_idx"))
        if (const auto i = ConfigInteger(*text); i && *i >= 0) {
          if (*i >= kCurveDefinitions) return Fail("[" + s + "] curve_idx refers to no curve definition");
          definition = static_cast<int>(*i);
        }
      if (!Ini.HasSection(s)) continue;
      TLayoutCurve c;
      for (const auto& [key, target] : {std::pair{"input", &c.input}, std::pair{"output", &c.output}})
        if (const std::string* text = Ini.Find(s, key)) {
          *target = Reference(*text);
          if (*target == -2) return Fail("[" + s + "] " + key + " refers to no signal");
        }
      if (definition < 0 || !Ini.Bool(s, "enable", false)) continue;
      c.points = definitions[static_cast<size_t>(definition)];
      L.curves.push_back(std::move(c));
    }
    return true;
  }

  const TConfigText& Ini;
  TConfigLayout L;
  std::string* FError = nullptr;
};

}  // namespace

std::optional<TConfigLayout> ReadConfigLayout(std::string_view text, std::string* error) {
  const TConfigText ini = TConfigText::Parse(text);
  return TLayoutReader(ini).Read(error);
}

}  // namespace kelo::sim
