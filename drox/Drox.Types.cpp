#include "Drox.Types.h"

#include "CanLengths.h"

#include <cctype>
#include <charconv>
#include <map>

namespace kelo::drox {

int DeviceTypeByName(const std::string& name) {
  for (int i = 1; i < kDeviceTypeCount; ++i) {
    const std::string ref = kDeviceNames[i];
    if (ref.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < ref.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(ref[k])) == std::tolower(static_cast<unsigned char>(name[k]));
    if (same) return i;
  }
  return 0;
}

uint8_t FdDlcToLength(uint8_t dlc) { return platform::FdDlcToLength(dlc); }

uint8_t FdLengthToDlc(uint8_t len) { return platform::FdLengthToDlc(len); }

bool IsValidFdLength(uint8_t len) { return platform::IsValidFdLength(len); }

uint32_t CheckFrame(const TFrame& f) {
  if (f.type & mtStatus) return drIllParamVal;  // only the driver makes status messages
  const uint32_t max_id = (f.type & mtExtended) ? 0x1FFFFFFFu : 0x7FFu;
  if (f.id > max_id) return drIllParamVal;
  if (f.type & mtFd) {
    if (f.type & mtRtr) return drIllParamVal;  // FD has no remote frames
    if (!IsValidFdLength(f.len)) return drIllParamVal;
  } else {
    if (f.type & (mtBrs | mtEsi)) return drIllParamVal;
    if (f.len > 8) return drIllParamVal;  // classic frames carry at most 8 bytes
  }
  return drOk;
}

bool IsTextParam(uint32_t n) {
  switch (n) {
    case 3: case 31: case 57: case 97: case 128: case 130: case 138: case 139: case 140: case 141: return true;
    default: return n >= 4112 && n <= 4121;
  }
}

uint32_t TTiming::Bitrate() const {
  const uint64_t nq = 1ull + tseg1 + tseg2;
  if (brp == 0 || tseg1 == 0 || tseg2 == 0) return 0;
  return static_cast<uint32_t>(clock_hz / (static_cast<uint64_t>(brp) * nq));
}

bool TimingValid(const TTiming& t, TTimingKind kind) {
  struct TLimits { uint32_t brp, tseg1, tseg2, sjw; };
  TLimits lim{};
  switch (kind) {
    case TTimingKind::tkSja1000:
      if (t.clock_hz != 8000000) return false;
      lim = {64, 16, 8, 4};
      break;
    case TTimingKind::tkNominal:
    case TTimingKind::tkData: {
      static constexpr uint32_t clocks[] = {20000000, 24000000, 30000000, 40000000, 60000000, 80000000};
      bool ok = false;
      for (const uint32_t c : clocks) ok = ok || c == t.clock_hz;
      if (!ok) return false;
      lim = kind == TTimingKind::tkNominal ? TLimits{1024, 256, 128, 128} : TLimits{1024, 32, 16, 16};
      break;
    }
  }
  return t.brp >= 1 && t.brp <= lim.brp && t.tseg1 >= 1 && t.tseg1 <= lim.tseg1 && t.tseg2 >= 1 &&
         t.tseg2 <= lim.tseg2 && t.sjw >= 1 && t.sjw <= lim.sjw;
}

TTiming TimingFromBtr(uint16_t btr) {
  const uint8_t btr0 = static_cast<uint8_t>(btr >> 8);
  const uint8_t btr1 = static_cast<uint8_t>(btr & 0xFF);
  TTiming t;
  t.clock_hz = 8000000;
  t.brp = (btr0 & 0x3Fu) + 1;
  t.sjw = ((btr0 >> 6) & 0x3u) + 1;
  t.tseg1 = (btr1 & 0x0Fu) + 1;
  t.tseg2 = ((btr1 >> 4) & 0x7u) + 1;
  return t;
}

static std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

bool ParseFdBitrateText(const std::string& text, TTiming* nominal, TTiming* data, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::map<std::string, uint32_t> values;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t comma = text.find(',', pos);
    const std::string item = Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return fail("missing '=' in \"" + item + "\"");
    const std::string key = Trim(item.substr(0, eq));
    const std::string val = Trim(item.substr(eq + 1));
    uint32_t v = 0;
    const auto [p, ec] = std::from_chars(val.data(), val.data() + val.size(), v);
    if (ec != std::errc() || p != val.data() + val.size() || val.empty())
      return fail("bad number \"" + val + "\" for " + key);
    static const char* const known[] = {"f_clock", "f_clock_mhz", "nom_brp", "nom_tseg1", "nom_tseg2", "nom_sjw",
                                        "data_brp", "data_tseg1", "data_tseg2", "data_sjw"};
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) return fail("unknown key \"" + key + "\"");
    values[key] = v;
  }
  uint64_t clock = 0;
  if (values.count("f_clock")) clock = values["f_clock"];
  else if (values.count("f_clock_mhz")) clock = static_cast<uint64_t>(values["f_clock_mhz"]) * 1000000u;
  else return fail("missing f_clock or f_clock_mhz");
  if (clock > 0xFFFFFFFFull) return fail("clock out of range");
  for (const char* k : {"nom_brp", "nom_tseg1", "nom_tseg2", "nom_sjw", "data_brp", "data_tseg1", "data_tseg2", "data_sjw"})
    if (!values.count(k)) return fail(std::string("missing ") + k);
  *nominal = {static_cast<uint32_t>(clock), values["nom_brp"], values["nom_tseg1"], values["nom_tseg2"], values["nom_sjw"]};
  *data = {static_cast<uint32_t>(clock), values["data_brp"], values["data_tseg1"], values["data_tseg2"], values["data_sjw"]};
  if (!TimingValid(*nominal, TTimingKind::tkNominal)) return fail("nominal timing out of range");
  if (!TimingValid(*data, TTimingKind::tkData)) return fail("data timing out of range");
  return true;
}

std::string ResultText(uint32_t r) {
  if (r == 0) return "OK";
  std::string s;
  auto add = [&](bool cond, const char* name) {
    if (cond) s += (s.empty() ? "" : " ") + std::string(name);
  };
  add(r & drBusOff, "BUSOFF");
  add(r & drBusPassive, "BUSPASSIVE");
  add(r & drBusHeavy, "BUSHEAVY");
  add(r & drBusLight, "BUSLIGHT");
  add(r & drXmtFull, "XMTFULL");
  add(r & drOverrun, "OVERRUN");
  add(r & drQRcvEmpty, "QRCVEMPTY");
  add(r & drQOverrun, "QOVERRUN");
  add(r & drQXmtFull, "QXMTFULL");
  add(r & drRegTest, "REGTEST");
  add(r & drNoDriver, "NODRIVER");
  const uint32_t ill = r & drIllMask;
  add(ill == drHwInUse, "HWINUSE");
  add(ill == drNetInUse, "NETINUSE");
  add(ill == drIllHw, "ILLHW");
  add(ill == drIllNet, "ILLNET");
  add(ill == drIllClient, "ILLCLIENT");
  add(r & drResource, "RESOURCE");
  add(r & drIllParamType, "ILLPARAMTYPE");
  add(r & drIllParamVal, "ILLPARAMVAL");
  add(r & drUnknown, "UNKNOWN");
  add(r & drIllFunction, "ILLFUNCTION");
  add(r & drIllMode, "ILLMODE");
  return s.empty() ? "UNKNOWN" : s;
}

}  // namespace kelo::drox
