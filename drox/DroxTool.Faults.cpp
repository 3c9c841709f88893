// drox faults: show or change the faults of a hardware.
#include "DroxTool.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Drox.FrameText.h"

namespace kelo::drox::tool {

namespace {

// Applies one checked option of faults to *f.
void SetFault(const std::string& a, const std::string& v, TFaults* f) {
  // The ParseU32 results are not checked here because ParseFaults already accepted each value. Any
  // option not listed leaves *f unchanged.
  if (a == "--drop") ParseU32(v, &f->drop_percent);
  else if (a == "--corrupt") ParseU32(v, &f->corrupt_percent);
  else if (a == "--corrupt-delivered") ParseU32(v, &f->corrupt_delivered_percent);
  else if (a == "--delay-us") ParseU32(v, &f->delay_us);
  else if (a == "--seed") ParseU32(v, &f->seed);
  else if (a == "--bus-off") f->bus_off = v == "on";
  else if (a == "--bus-time") f->bus_time = v == "on";
}

}  // namespace

// args[0] is the hardware number. The rest are option and value pairs, kept in their given order
// in o->sets so that Faults applies them left to right. For example, "3 --drop 10 --clear" ends
// with all faults at their defaults.
bool ParseFaults(const std::vector<std::string>& args, TFaultsOptions* o, std::string* why) {
  // Here the number is accepted from 0 to 255. It is cast to THandle only in Faults.
  if (args.empty() || !ParseU32(args[0], &o->hw) || o->hw > 255)
    return *why = "needs a hardware number" + (args.empty() ? std::string() : ", not " + Shown(args[0])), false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Any option after the number marks a change, --clear alone included. With the number only,
    // Faults reads and prints the faults.
    o->change = true;
    if (a == "--clear") {
      o->sets.emplace_back(a, "");
      continue;
    }
    const bool percent = a == "--drop" || a == "--corrupt" || a == "--corrupt-delivered";
    const bool number = a == "--delay-us" || a == "--seed";
    const bool onoff = a == "--bus-off" || a == "--bus-time";
    if (!percent && !number && !onoff) return *why = "unknown option " + QuotedExcerpt(a), false;
    if (i + 1 >= args.size()) return *why = a + " needs a value", false;
    const std::string& v = args[++i];
    uint32_t n = 0;
    // Percent options take 0 to 100, so "--drop 101" fails. The on/off options take exactly "on"
    // or "off".
    const bool ok = onoff ? v == "on" || v == "off" : ParseU32(v, &n) && (!percent || n <= 100);
    if (!ok) return *why = "bad value " + QuotedExcerpt(v) + " for " + a, false;
    o->sets.emplace_back(a, v);
  }
  return true;
}

int Faults(TDroxSession& s, const TFaultsOptions& o) {
  TFaults f;
  // The current faults are read first, so options that are not given keep their values.
  if (uint32_t r = s.GetFaults(static_cast<THandle>(o.hw), &f); r) return Fail("reading the faults", r);
  for (const auto& [a, v] : o.sets) {
    // --clear resets to the TFaults defaults, and any option after it still applies.
    if (a == "--clear") f = TFaults{};
    else SetFault(a, v, &f);
  }
  if (o.change)
    if (uint32_t r = s.SetFaults(static_cast<THandle>(o.hw), f); r)
      return Fail("setting the faults", r,
                  r == drIllMode ? "the faults are those of virtual hardware: a real bus has the faults it has" : "");
  // After a change, the line shows the values that were sent.
  std::printf("hardware %u: drop %u%%  corrupt %u%%  corrupt delivered %u%%  delay %u us  bus off %s  bus time %s  seed %u\n",
              o.hw, f.drop_percent, f.corrupt_percent, f.corrupt_delivered_percent, f.delay_us, f.bus_off ? "on" : "off",
              f.bus_time ? "on" : "off", f.seed);
  return 0;
}

}  // namespace kelo::drox::tool
