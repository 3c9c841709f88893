/*
 * Turns the simulator's command-line arguments into TSimOptions and prints its usage text.
 * ParseSimOptions walks the arguments once, accepting "--name value" or "--name=value". It
 * range-checks each value as it goes and stops with a message at the first bad one. After the loop
 * it checks the options against one another: modules against --empty, faults and temperatures
 * against the module IDs given, and --log against --daemon. ApplyFaults then turns the parsed
 * fault list into the fault flags of one module's node.
 */
#include "SimOptions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace kelo::sim {

namespace {

// The fault kinds --fault accepts, with underscores; the parser turns dashes into underscores
// before it looks a kind up here.
constexpr const char* kFaultKinds[] = {"silent", "no_answer_after_identify", "wrong_crc", "busy", "refuse_transfers"};

// A whole decimal number within [lo, hi].
std::optional<long> Number(const std::string& text, long lo, long hi) {
  // from_chars takes no leading whitespace or '+', and ptr must reach the end, so "7x" and " 7"
  // fail while "07" gives 7. The empty check covers callers that pass value_or("").
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi) return std::nullopt;
  return value;
}

// Gregorian rule: 2000 is a leap year through the 400 test, and 2100 would not be.
bool LeapYear(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string SimUsage() {
  // Describes the options that ParseSimOptions reads, with their ranges and defaults.
  return "usage: kalvo-module-sim [--runtime-dir DIR] [--hardware N] --module ID [--module ID ...] | --empty\n"
         "                        [--state-dir DIR] [--firmware-date YYYY-MM-DD] [--firmware-version MAJOR.MINOR]\n"
         "                        [--fault KIND[:ID]] [--reset-ms MS] [--driver-wait MS] [--daemon [--log FILE]]\n"
         "                        [--temperature M:CH=CELSIUS] [--profile M:CH=KIND:...] [--broken M:CH]\n"
         "                        [--truth FILE] [--quiet]\n"
         "       kalvo-module-sim control [--runtime-dir DIR] [--hardware N] set M:CH=PROFILE | leds [M] | show [M]\n"
         "                        | plug ID [serial=S] [scenario=KIND] [board=N] [family=N] | pull ID\n"
         "  --module ID          a temperature module with that module ID (0-15); repeat for more\n"
         "  --empty              no module at the start: they come with control plug (a station's bus)\n"
         "  --hardware N         droxd hardware channel (1-32, default 1)\n"
         "  --runtime-dir DIR    droxd's runtime folder (default: $DROX_RUNTIME_DIR or $XDG_RUNTIME_DIR/drox)\n"
         "  --state-dir DIR      keep each module's configurations in DIR/module-<ID> (default: nothing kept)\n"
         "  --firmware-date D    firmware date, 2000-01-01 to 2099-12-31 (default 2024-01-01)\n"
         "  --firmware-version V firmware version MAJOR.MINOR, 0-7 . 0-31 (default 1.1)\n"
         "  --board-type N       the board type the modules report and take, 1-255 (default 16)\n"
         "  --fault KIND[:ID]    silent, no_answer_after_identify, wrong_crc, busy, refuse_transfers;\n"
         "                       for the module with that ID, or for every module\n"
         "  --reset-ms MS        how long a module is silent while it restarts (0-2900, default 1000)\n"
         "  --driver-wait MS     when droxd goes away, how long to wait for it to come back before\n"
         "                       ending with exit code 1 (0-3600000, default 30000)\n"
         "  --daemon             detach once every module is on the bus\n"
         "  --log FILE           with --daemon: append the event lines to FILE\n"
         "  --quiet              print no event lines\n"
         "  --temperature M:CH=C the true temperature of channel CH (1A, 1B, 1Ref ... 4Ref) of the module\n"
         "                       given with --module M, in °C (default 20 for every channel)\n"
         "  --profile M:CH=P     a temperature profile: const:C, ramp:FROM:TO:DURATION,\n"
         "                       sine:MEAN:AMPLITUDE:PERIOD, step:BEFORE:AFTER:AT, noise:MEAN:SIGMA[:SEED],\n"
         "                       broken (durations 60s, 500ms, 2m; temperatures within -273.15..1400 °C)\n"
         "  --broken M:CH        the sensor channel is broken: the module sends \"Not Available\"\n"
         "  --truth FILE         append one JSON line per frame the modules send to FILE\n"
         "control: talks to the running simulator of the hardware: set a channel's profile, print the\n"
         "LEDs or the profiles of every module (or of module M), plug a new module in (factory state; a\n"
         "scenario broken-sensor, refuse-bitrate or stop-sending[:MS]; another board type or family) or\n"
         "pull one out\n";
}

std::optional<TSimOptions> ParseSimOptions(const std::vector<std::string>& args, std::string* error) {
  TSimOptions o;
  auto fail = [&](std::string text) -> std::optional<TSimOptions> {
    *error = std::move(text);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    // Only arguments starting with "--" are split at '=', so "--hardware=3" gives the name
    // "--hardware" and the value "3"; "-h" is never split.
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    // With no inline value, the next argument is consumed as the value and i advances past it; at
    // the end of the list there is no value.
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // A switch is used correctly only when no "=value" was attached to it.
    auto flag = [&]() { return !inline_value; };

    if (arg == "--help" || arg == "-h") {
      // --help only marks the request; parsing goes on, so an unknown argument still fails, but
      // the checks after the loop are skipped.
      o.help = true;
    } else if (arg == "--daemon") {
      if (!flag()) return fail("--daemon takes no value");
      o.daemon = true;
    } else if (arg == "--empty") {
      if (!flag()) return fail("--empty takes no value");
      o.empty = true;
    } else if (arg == "--quiet") {
      if (!flag()) return fail("--quiet takes no value");
      o.quiet = true;
    } else if (arg == "--runtime-dir" || arg == "--state-dir" || arg == "--log") {
      const auto v = value();
      if (!v || v->empty()) return fail(arg + " needs a folder or file name");
      (arg == "--runtime-dir" ? o.runtime_dir : arg == "--state-dir" ? o.state_dir : o.log_file) = *v;
    } else if (arg == "--hardware") {
      const auto v = value();
      const auto n = v ? Number(*v, 1, 32) : std::nullopt;
      if (!n) return fail("--hardware needs a hardware channel from 1 to 32, not '" + v.value_or("") + "'");
      o.hardware = static_cast<int>(*n);
    } else if (arg == "--module") {
      const auto v = value();
      const auto n = v ? Number(*v, 0, kMaxModuleId) : std::nullopt;
      if (!n) return fail("--module needs a module ID from 0 to " + std::to_string(kMaxModuleId) + ", not '" + v.value_or("") + "'");
      const auto id = static_cast<uint8_t>(*n);
      // The same module ID given twice is refused, so each module appears once.
      if (std::find(o.modules.begin(), o.modules.end(), id) != o.modules.end())
        return fail("module ID " + std::to_string(id) + " given twice");
      o.modules.push_back(id);
    } else if (arg == "--firmware-date") {
      const auto v = value();
      const std::string t = v.value_or("");
      std::optional<long> y, m, d;
      // Only the exact shape YYYY-MM-DD is read; otherwise y, m and d stay empty and the check
      // below fails.
      if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
        y = Number(t.substr(0, 4), 2000, 2099);
        m = Number(t.substr(5, 2), 1, 12);
        d = Number(t.substr(8, 2), 1, 31);
      }
      static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // The day limit comes from the month table, plus one for February in a leap year:
      // "2024-02-29" passes, while "2023-02-29" and "2024-04-31" fail. Short-circuiting keeps
      // kDays from being indexed when m is empty.
      if (!y || !m || !d || *d > kDays[*m - 1] + (*m == 2 && LeapYear(*y) ? 1 : 0))
        return fail("--firmware-date needs a date YYYY-MM-DD from 2000-01-01 to 2099-12-31, not '" + t + "'");
      o.firmware.year = static_cast<uint16_t>(*y);
      o.firmware.month = static_cast<uint8_t>(*m);
      o.firmware.day = static_cast<uint8_t>(*d);
    } else if (arg == "--firmware-version") {
      const auto v = value();
      const std::string t = v.value_or("");
      const auto dot = t.find('.');
      // Both parts must be whole numbers: "1." fails because the empty minor is refused, and with
      // no dot both stay empty.
      const auto major = dot == std::string::npos ? std::nullopt : Number(t.substr(0, dot), 0, 7);
      const auto minor = dot == std::string::npos ? std::nullopt : Number(t.substr(dot + 1), 0, 31);
      if (!major || !minor) return fail("--firmware-version needs MAJOR.MINOR with MAJOR 0-7 and MINOR 0-31, not '" + t + "'");
      o.firmware.major = static_cast<uint8_t>(*major);
      o.firmware.minor = static_cast<uint8_t>(*minor);
    } else if (arg == "--board-type") {
      const auto v = value();
      const auto b = Number(v.value_or(""), 1, 255);
      if (!b) return fail("--board-type needs a board type 1-255, not '" + v.value_or("") + "'");
      o.firmware.board_type = int(*b);
    } else if (arg == "--fault") {
      const auto v = value();
      std::string t = v.value_or("");
      TSimFault f;
      const auto colon = t.find(':');
      // With no colon, substr takes the whole text as the kind and f.module stays empty, which
      // means every module.
      f.kind = t.substr(0, colon);
      // Dashes become underscores, so "refuse-transfers:3" is read as refuse_transfers for module
      // 3.
      std::replace(f.kind.begin(), f.kind.end(), '-', '_');
      if (std::find(std::begin(kFaultKinds), std::end(kFaultKinds), f.kind) == std::end(kFaultKinds))
        return fail("--fault needs one of silent, no_answer_after_identify, wrong_crc, busy, refuse_transfers, not '" + t + "'");
      if (colon != std::string::npos) {
        const auto id = Number(t.substr(colon + 1), 0, kMaxModuleId);
        if (!id) return fail("--fault " + f.kind + ": needs a module ID from 0 to " + std::to_string(kMaxModuleId) + " after ':'");
        f.module = static_cast<uint8_t>(*id);
      }
      o.faults.push_back(f);
    } else if (arg == "--temperature" || arg == "--profile" || arg == "--broken") {
      const auto v = value();
      if (!v || v->empty()) return fail(arg + " needs MODULE:CHANNEL" + (arg == "--broken" ? "" : "=VALUE"));
      // --broken takes only MODULE:CHANNEL and the profile "broken"; the other two split "2:1A=25"
      // into the reference "2:1A" and the text "25".
      std::string ref_text = *v, profile_text = "broken";
      if (arg != "--broken") {
        const auto eq = v->find('=');
        if (eq == std::string::npos) return fail(arg + " '" + *v + "': needs MODULE:CHANNEL=" + (arg == "--temperature" ? "CELSIUS" : "KIND:..."));
        ref_text = v->substr(0, eq);
        profile_text = v->substr(eq + 1);
      }
      std::string why;
      const auto ref = ParseChannelRef(ref_text, &why);
      if (!ref) return fail(arg + " " + why);
      if (arg == "--temperature") {
        char* end = nullptr;
        // strtod must use the whole text, so "25" and "-3.5" pass but "25C" fails before the
        // profile parser sees it.
        std::strtod(profile_text.c_str(), &end);
        if (profile_text.empty() || end != profile_text.c_str() + profile_text.size())
          return fail("--temperature " + *v + ": '" + profile_text + "' is no temperature in °C");
      }
      const auto profile = TProfile::Parse(profile_text, &why);
      if (!profile) return fail(arg + " " + ref_text + ": " + why);
      o.profiles.emplace_back(*ref, *profile);
    } else if (arg == "--truth") {
      const auto v = value();
      if (!v || v->empty()) return fail("--truth needs a file name");
      o.truth_file = *v;
    } else if (arg == "--reset-ms") {
      const auto v = value();
      const auto n = v ? Number(*v, 0, 2900) : std::nullopt;
      if (!n) return fail("--reset-ms needs a time from 0 to 2900 ms, not '" + v.value_or("") + "'");
      o.reset_ms = static_cast<uint32_t>(*n);
    } else if (arg == "--driver-wait") {
      const auto v = value();
      const auto n = v ? Number(*v, 0, 3600000) : std::nullopt;
      if (!n) return fail("--driver-wait needs a time from 0 to 3600000 ms, not '" + v.value_or("") + "'");
      o.driver_wait_ms = static_cast<uint32_t>(*n);
    } else {
      return fail("unknown argument '" + args[i] + "'");
    }
  }
  if (o.help) return o;
  // --empty and --module exclude each other, and one of them must be given.
  if (o.empty && !o.modules.empty()) return fail("--empty starts no module: it excludes --module");
  if (o.modules.empty() && !o.empty) return fail("at least one --module ID is needed");
  // A fault with a module ID must name a module given with --module; with --empty there are none,
  // so any such fault fails.
  for (const auto& f : o.faults)
    if (f.module && std::find(o.modules.begin(), o.modules.end(), *f.module) == o.modules.end())
      return fail("--fault " + f.kind + ":" + std::to_string(*f.module) + " names no module of this run");
  // Temperatures, profiles and broken channels must likewise name a module of this run.
  for (const auto& [ref, profile] : o.profiles)
    if (std::find(o.modules.begin(), o.modules.end(), ref.module) == o.modules.end())
      return fail("temperature of " + std::to_string(ref.module) + ":" + ChannelName(ref.channel) + ": module " +
                  std::to_string(ref.module) + " is no module of this run");
  // --log is accepted only together with --daemon.
  if (!o.log_file.empty() && !o.daemon) return fail("--log is for --daemon; without it the events go to standard output");
  return o;
}

void ApplyFaults(const std::vector<TSimFault>& faults, uint8_t slot_id, TNodeFaults* out) {
  for (const auto& f : faults) {
    // A fault without a module ID applies to every slot, and one with an ID only to that slot.
    if (f.module && *f.module != slot_id) continue;
    // Flags are only ever set, never cleared, so several faults for one module add up, and flags
    // already in *out stay set.
    if (f.kind == "silent") out->silent = true;
    if (f.kind == "no_answer_after_identify") out->no_answer_after_identify = true;
    if (f.kind == "wrong_crc") out->wrong_crc = true;
    if (f.kind == "busy") out->busy = true;
    if (f.kind == "refuse_transfers") out->refuse_transfers = true;
  }
}

}  // namespace kelo::sim
