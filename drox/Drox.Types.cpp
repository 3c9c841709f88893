/*
 * Shared helpers on droxd's types: device-name lookup, frame checks, text-parameter numbers,
 * parsing of the FD bit-timing text and result-code text. The DLC helpers only forward to the
 * platform's CAN length functions.
 */
#include "Drox.Types.h"

#include "CanLengths.h"

#include <cctype>

namespace kelo::drox {

// Starts at 1 so that index 0 never matches and 0 can mean unknown; sizes are compared before
// characters, so "DROX_VIRTUAL" gives 7 and "drox" gives 0.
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

// Stops at the first failed check; e.g. id 0x800 passes with mtExtended but is refused without it,
// and a classic frame of 9 bytes is refused.
uint32_t CheckFrame(const TFrame& f) {
  if (f.type & (mtStatus | mtError)) return drIllParamVal;  // only the driver makes status messages and error frames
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

// Must agree with the text parameters of Drox.Types.h: 3 is the name of hardware, net and client
// alike.
bool IsTextParam(uint32_t n) {
  switch (n) {
    case 3: case 31: case 57: case 97: case 128: case 130: case 138: case 139: case 140: case 141: return true;
    default: return n >= 4112 && n <= 4121;
  }
}

// Maps each refusal of the strict reader to one message, then insists on a 32-bit clock and all
// four nominal and four data fields; e.g. without data_sjw it fails with "missing data_sjw".
bool ParseFdBitrateText(const std::string& text, TTiming* nominal, TTiming* data, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  platform::TTimingTextError refused;
  const auto r = platform::ReadTimingText(text, platform::TTimingTextRule::trStrict, &refused);
  if (!r) {
    switch (refused.kind) {
      case platform::TTimingTextError::teNoValue: return fail("missing '=' in \"" + refused.field + "\"");
      case platform::TTimingTextError::teUnknownKey: return fail("unknown key \"" + refused.key + "\"");
      case platform::TTimingTextError::teNotDecimal: return fail("bad number \"" + refused.value + "\" for " + refused.key);
      default: return fail(refused.Text() + " in \"" + text + "\"");
    }
  }
  // An FD net has no plain timing and no triple sampling.
  if (r->plain.Any() || r->nominal.sam) return fail("unknown key \"" + std::string(r->plain.Any() ? "brp" : "nom_sam") + "\"");
  if (!r->clock_hz) return fail("missing f_clock or f_clock_mhz");
  if (*r->clock_hz > 0xFFFFFFFFull) return fail("clock out of range");
  const char* const names[] = {"brp", "tseg1", "tseg2", "sjw"};
  for (const auto* f : {&r->nominal, &r->data}) {
    const std::optional<uint32_t> values[] = {f->brp, f->tseg1, f->tseg2, f->sjw};
    for (int k = 0; k < 4; ++k)
      if (!values[k]) return fail(std::string("missing ") + (f == &r->nominal ? "nom_" : "data_") + names[k]);
  }
  *nominal = r->Of(r->nominal);
  *data = r->Of(r->data);
  // *nominal and *data are already written here, so a caller sees the out-of-range values even
  // when false is returned.
  if (!TimingValid(*nominal, TTimingKind::tkNominal)) return fail("nominal timing out of range");
  if (!TimingValid(*data, TTimingKind::tkData)) return fail("data timing out of range");
  return true;
}

// Each status bit adds its name, space-separated, so 0x0030 gives "BUSOFF QRCVEMPTY".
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
  // The three illegal-handle codes share bits with HWINUSE and NETINUSE, so the whole 0x1C00 field
  // is compared: 0x1400 yields only "ILLHW".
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
  // A nonzero result with only bits that have no name here also gives "UNKNOWN".
  return s.empty() ? "UNKNOWN" : s;
}

}  // namespace kelo::drox
