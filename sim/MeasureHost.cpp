/*
 * Plays one module on the bus. Start launches a thread running Run, which sends each periodic
 * message of the module's program on its own schedule. Each turn it evaluates the scenario's
 * temperatures through the program and reports LED changes at least every 50 ms. SendMessage packs
 * a message and writes it through the session without waiting; when a truth log is open, it
 * appends one JSON line with the raw bytes and each signal's packed, meant and true values. A
 * bus-off answer pauses sending until the controller's bus state clears, and LED state is shared
 * with LedReport under FLock.
 */
#include "MeasureHost.h"

#include <time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelo::sim {

namespace {

constexpr int64_t kLedTick_ns = 50'000'000;     // LEDs follow the temperatures at least this often
constexpr int64_t kBusOffProbe_ns = 250'000'000;

// CLOCK_MONOTONIC keeps the schedule from jumping when the wall clock is set.
int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(int64_t deadline_ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline_ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(deadline_ns % 1'000'000'000);
  // An absolute deadline keeps the schedule from drifting by the time spent sending. An
  // interrupting signal only restarts the sleep toward the same deadline.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// JSON number; null for NaN or infinity.
std::string JsonNumber(double v) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(v)) return "null";
  char text[40];
  // %.10g keeps ten significant digits: 23.456 stays 23.456, and 1e-12 keeps its exponent.
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string TemperatureText(double value, const std::string& unit) {
  // A missing value arrives as NaN. Otherwise one decimal is kept, so 21.84 with unit "C" reads
  // "21.8 C".
  if (std::isnan(value)) return "not available";
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", value);
  return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}

bool TTruthLog::Open(const std::string& path, std::string* error) {
  // "a" appends, so an existing log is continued; "e" opens the file close-on-exec (glibc).
  FFile = std::fopen(path.c_str(), "ae");
  if (!FFile) {
    *error = "cannot open the truth log " + path + ": " + std::strerror(errno);
    return false;
  }
  FsPath = path;
  return true;
}

void TTruthLog::Write(const std::string& line) {
  // After the first failure the log goes silent: later lines are dropped, and FsError keeps the
  // first reason. OnFailure is copied under the lock and called after the lock is released, so the
  // callback can call Error() without deadlocking.
  std::function<void()> failed;
  {
    std::lock_guard g(FLock);
    if (!FFile || !FsError.empty()) return;
    // errno is cleared so that a failure which sets none is reported as EIO. Flushing each line
    // gets it into the file when its frame is sent.
    errno = 0;
    const bool ok = std::fwrite(line.data(), 1, line.size(), FFile) == line.size() && std::fputc('\n', FFile) != EOF &&
                    std::fflush(FFile) == 0;
    if (ok) return;
    FsError = "cannot write the truth log " + FsPath + ": " + std::strerror(errno ? errno : EIO);
    failed = OnFailure;
  }
  if (failed) failed();
}

std::string TTruthLog::Error() const {
  std::lock_guard g(FLock);
  return FsError;
}

TTruthLog::~TTruthLog() {
  if (FFile) std::fclose(FFile);
}

TMeasureHost::TMeasureHost(TSetup setup) : F(std::move(setup)) {}

TMeasureHost::~TMeasureHost() { Stop(); }

void TMeasureHost::Start() {
  // A second Start while the thread runs does nothing. FfStop is reset so that a host stopped
  // before can start again.
  if (FThread.joinable()) return;
  FfStop = false;
  FThread = std::thread([this] { Run(); });
}

void TMeasureHost::Stop() {
  // Stop is also called from the destructor, so the thread never outlives the host whose members
  // it uses.
  FfStop = true;
  if (FThread.joinable()) FThread.join();
}

std::string TMeasureHost::LedReport() const {
  std::lock_guard g(FLock);
  std::string out;
  // Until Measure has run once, each LED reads "not yet measured". LEDs the program lacks are left
  // out.
  for (int led = 0; led < kLeds; ++led) {
    if (!F.program->LedPresent(led)) continue;
    out += "module " + std::to_string(F.slot) + ": LED " + LedName(led) + " " +
           (FfLedsKnown ? LedModeText(FLeds[static_cast<size_t>(led)]) + " at " +
                              TemperatureText(FLedInput[static_cast<size_t>(led)], F.program->UnitText())
                        : std::string("not yet measured")) +
           "\n";
  }
  return out;
}

void TMeasureHost::Measure(const TMeasurementState& st, bool report_all) {
  std::vector<std::string> changes;
  {
    std::lock_guard g(FLock);
    for (int led = 0; led < kLeds; ++led) {
      if (!F.program->LedPresent(led)) continue;
      const auto i = static_cast<size_t>(led);
      const bool changed = !FfLedsKnown || FLeds[i] != st.leds[i];
      // The input temperature is stored for every LED, changed or not, so LedReport shows the
      // latest value.
      FLedInput[i] = st.led_input[i];
      if (!changed) continue;
      FLeds[i] = st.leds[i];
      if (!report_all)
        changes.push_back("module " + std::to_string(F.slot) + ": LED " + LedName(led) + " " + LedModeText(st.leds[i]) +
                          " at " + TemperatureText(st.led_input[i], F.program->UnitText()));
    }
    if (report_all && F.log) {
      std::string line = "module " + std::to_string(F.slot) + ": LEDs";
      for (int led = 0; led < kLeds; ++led)
        if (F.program->LedPresent(led))
          line += " " + LedName(led) + " " + LedModeText(st.leds[static_cast<size_t>(led)]) + ",";
      // This drops the trailing comma; with no LED present the line ends in "LEDs".
      if (line.back() == ',') line.pop_back();
      changes.push_back(line);
    }
    FfLedsKnown = true;
  }
  if (F.log)
    for (const auto& c : changes) F.log(c);
}

bool TMeasureHost::SendMessage(size_t index, const TMeasurementState& state,
                               const std::array<std::optional<double>, kChannels>& truth) {
  const TPackedMessage& m = F.program->Messages()[index];
  std::vector<TPackedValue> values;
  // The truth line reads m.variables at the same index as each packed value in `values`.
  const std::vector<uint8_t> data = TModuleProgram::Pack(m, state.signals, &values);
  drox::TFrame f;
  f.id = m.id;
  f.type = static_cast<uint8_t>((m.extended ? drox::mtExtended : 0) | (m.fd ? drox::mtFd : 0) |
                                (m.fd && m.brs ? drox::mtBrs : 0));
  f.len = static_cast<uint8_t>(m.length);
  std::copy(data.begin(), data.end(), f.data.begin());
  // The controller's transmit buffer: a frame that finds it full is lost, not waited for.
  const uint32_t r = F.session->Write(F.client, F.net, f, 0);
  const uint64_t t_us = drox::DroxNowUs();
  // Bus off is announced only once, since exchange returns the old flag. Returning false with
  // FfBusOff set makes Run wait for the bus instead of ending.
  if (r & drox::drBusOff) {
    if (!FfBusOff.exchange(true) && F.log)
      F.log("module " + std::to_string(F.slot) + ": the controller is bus off; the module stops sending");
    return false;
  }
  // Any other refusal loses this frame and counts it. Run ends only when DriverOrHandleGone says
  // the driver or handle is gone.
  if (r != drox::drOk) {
    ++FnDropped;
    return !drox::DriverOrHandleGone(r);
  }
  ++FnSent;
  if (!F.truth || !F.truth->IsOpen()) return true;
  char head[160];
  std::snprintf(head, sizeof head, "{\"t_us\":%" PRIu64 ",\"module\":%u,\"module_id\":%u,\"id\":%u,\"extended\":%s,\"fd\":%s,\"brs\":%s,\"len\":%u,",
                t_us, unsigned{F.slot}, unsigned{F.module_id}, m.id, m.extended ? "true" : "false",
                m.fd ? "true" : "false", m.fd && m.brs ? "true" : "false", unsigned{f.len});
  std::string line = head;
  line += "\"message\":" + JsonString(m.name) + ",\"data\":\"";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const uint8_t b : data) {
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  line += "\",\"signals\":[";
  for (size_t k = 0; k < values.size(); ++k) {
    const TPackedValue& v = values[k];
    const TPackedVariable& pv = m.variables[k];
    const int channel = F.program->ChannelOfSignal(v.signal);
    double true_c = NAN;
    // true_c stays NaN, written as null, for a signal with no channel or a channel with no true
    // temperature.
    if (channel >= 0 && truth[static_cast<size_t>(channel)]) true_c = *truth[static_cast<size_t>(channel)];
    static constexpr const char* kTypes[] = {"unsigned", "signed", "float", "double"};
    char raw[32];
    std::snprintf(raw, sizeof raw, "%" PRId64, v.raw_int);
    line += std::string(k ? "," : "") + "{\"name\":" + JsonString(v.name) +
            ",\"type\":\"" + kTypes[static_cast<int>(pv.type)] + "\",\"raw\":" + raw +
            ",\"value\":" + JsonNumber(v.physical) + ",\"not_available\":" + (v.not_available ? "true" : "false") +
            ",\"true_value\":" + JsonNumber(v.meant) + ",\"saturated\":" + (v.saturated ? "true" : "false") +
            ",\"true_c\":" + JsonNumber(true_c) +
            ",\"channel\":" + (channel >= 0 ? "\"" + ChannelName(channel) + "\"" : std::string("null")) + "}";
  }
  line += "]}";
  F.truth->Write(line);
  return true;
}

void TMeasureHost::Run() {
  const auto& messages = F.program->Messages();
  const int64_t start = NowNs();
  // -1 marks a message that is not sent: one without a period, or every message once the
  // scenario's stop has come.
  std::vector<int64_t> next(messages.size(), -1);
  for (size_t i = 0; i < messages.size(); ++i)
    if (messages[i].period_us > 0) next[i] = start;
  int64_t next_led = start;
  bool first = true;
  bool stopped = false;
  while (!FfStop) {
    const int64_t now = NowNs();
    // A negative stop_after_ms means the module never stops sending.
    if (!stopped && F.stop_after_ms >= 0 && now - start >= F.stop_after_ms * 1000000) {
      // The module stops sending and stays silent on the bus (it still answers the protocol).
      stopped = true;
      for (auto& n : next) n = -1;
      if (F.log) F.log("module " + std::to_string(F.slot) + ": stops sending (its scenario)");
    }
    // While the controller is bus off, its state is probed every 250 ms. Once it clears, every
    // scheduled message becomes due at once, and continue starts a fresh turn.
    if (FfBusOff) {
      uint32_t state = 0;
      const uint32_t r = F.session->GetParam(drox::poClient, F.client, drox::cpBusState, &state);
      if (r == drox::drOk && !(state & drox::drBusOff)) {
        FfBusOff = false;
        if (F.log) F.log("module " + std::to_string(F.slot) + ": the controller is back on the bus; sending again");
        for (size_t i = 0; i < messages.size(); ++i)
          if (next[i] >= 0) next[i] = now;
        continue;
      }
      if (drox::DriverOrHandleGone(r)) return;
      SleepUntil(now + kBusOffProbe_ns);
      continue;
    }
    // Due messages, in configuration order.
    std::vector<size_t> due;
    int64_t wake = next_led;
    for (size_t i = 0; i < messages.size(); ++i) {
      if (next[i] < 0) continue;
      if (next[i] <= now) due.push_back(i);
    }
    // The scenario and the program are evaluated at most once per turn, so every message sent in
    // one turn carries the same state.
    if (!due.empty() || now >= next_led || first) {
      const auto truth = F.scenario->Temperatures(F.slot);
      const TMeasurementState st = F.program->Evaluate(truth);
      if (now >= next_led || first) {
        // first is passed as report_all, so the first measurement logs every LED.
        Measure(st, first);
        first = false;
        next_led = now + kLedTick_ns;
      }
      for (const size_t i : due) {
        if (!SendMessage(i, st, truth)) {
          // Bus off ends this turn's sending; the next turn starts probing the bus.
          if (FfBusOff) break;
          return;  // droxd or the client went away: the node host reports it
        }
        const int64_t period = messages[i].period_us * 1000;
        next[i] += period;
        // A stall longer than a period: skip what was missed rather than send a burst.
        if (next[i] <= now) next[i] += ((now - next[i]) / period + 1) * period;
      }
      if (FfBusOff) continue;
      wake = next_led;
    }
    // The loop sleeps until the earlier of the next LED tick and the next due message. Stop is
    // noticed only after the sleep, so it waits at most one LED tick of 50 ms.
    for (size_t i = 0; i < messages.size(); ++i)
      if (next[i] >= 0) wake = std::min(wake, next[i]);
    SleepUntil(wake);
  }
}

}  // namespace kelo::sim
