/*
 * Turns one bus's frames and error frames into totals and per-second figures. AddFrame and
 * AddErrorFrame compute a bus time from the bit rates unless the caller passes one, then both go
 * through Add. Add keeps running totals plus a ring of four one-second slots, counted in whole
 * seconds from the first frame's end. Fill copies the totals and reads the slot of the last
 * finished second.
 */
#include "Drox.BusStatistics.h"

#include <algorithm>
#include <numeric>

#include "Drox.BusErrors.h"
#include "Drox.BusTime.h"

namespace kelo::drox {

namespace {
constexpr uint64_t kSecond_ns = 1000000000ull;
}  // namespace

// Checks the bits from most to least severe, so a state with several bits set reports the worst
// one.
const char* NodeStateName(uint32_t state) {
  if (state & drBusOff) return "bus off";
  if (state & drBusPassive) return "error passive";
  if (state & drBusHeavy) return "warning";
  return "error active";
}

// Zero elapsed time (no frame yet) gives 0 instead of dividing by zero.
double TBusStatistics::MeanLoadPercent() const {
  return elapsed_ns ? static_cast<double>(busy_ns) * 100.0 / static_cast<double>(elapsed_ns) : 0.0;
}

double TBusStatistics::MeanFramesPerSecond() const {
  return elapsed_ns ? static_cast<double>(frames) * 1e9 / static_cast<double>(elapsed_ns) : 0.0;
}

uint64_t TBusStatistics::ErrorFrames() const { return std::accumulate(error_frames.begin(), error_frames.end(), uint64_t{0}); }

void TBusLoadMeter::AddFrame(const TFrame& frame, uint64_t end_ns, std::optional<uint64_t> busy_ns) {
  // The frame's bits once: its bits on the wire and, at the bit rates, its bus time.
  const TFrameBits bits = FrameBits(frame);
  FnWireBits += bits.nominal_bits + bits.data_bits;
  uint64_t own = 0;
  // With no nominal rate the bus time is 0. Example: 111 nominal bits at 500000 bit/s give 111 *
  // 1e9 / 500000 = 222000 ns.
  if (FnNominal)
    own = bits.nominal_bits * kSecond_ns / FnNominal + bits.data_bits * kSecond_ns / (FnData ? FnData : FnNominal);
  Add(end_ns, busy_ns ? *busy_ns : own, 1, false, bkOther);
}

void TBusLoadMeter::AddErrorFrame(TBusErrorKind kind, uint64_t end_ns, std::optional<uint64_t> busy_ns) {
  const uint64_t own = FnNominal ? kErrorFrameBits * kSecond_ns / FnNominal : 0;
  Add(end_ns, busy_ns ? *busy_ns : own, 0, true, kind);
}

void TBusLoadMeter::Add(uint64_t end_ns, uint64_t busy_ns, uint32_t frames, bool error, TBusErrorKind kind) {
  if (!FnStart_ns) FnStart_ns = end_ns;
  FnFrames += frames;
  FnBusy_ns += busy_ns;
  if (error) ++FErrors[kind < bkKindCount ? kind : bkOther];
  if (end_ns < *FnStart_ns) return;  // before the first (a log whose times step back): in the totals only
  // Example: start at 1.2e9 ns and end at 3.5e9 ns give index 2. A slot holding another index is
  // four or more seconds old and is reset.
  const uint64_t index = (end_ns - *FnStart_ns) / kSecond_ns;
  TSecond& s = FSeconds[index % FSeconds.size()];
  if (s.index != index) s = TSecond{index};
  s.busy_ns += busy_ns;
  s.frames += frames;
  s.error_frames += error ? 1 : 0;
}

void TBusLoadMeter::Fill(uint64_t now_ns, TBusStatistics* out) const {
  out->frames = FnFrames;
  out->busy_ns = FnBusy_ns;
  out->wire_bits = FnWireBits;
  out->error_frames = FErrors;
  out->controller_overruns = FnControllerOverruns;
  out->queue_overruns = FnQueueOverruns;
  out->elapsed_ns = 0;
  out->busy_ns_last_second = 0;
  out->frames_last_second = out->error_frames_last_second = 0;
  if (!FnStart_ns || now_ns < *FnStart_ns) return;
  out->elapsed_ns = now_ns - *FnStart_ns;
  const uint64_t index = out->elapsed_ns / kSecond_ns;
  if (index == 0) return;  // no second is over yet
  // At now - start = 2.3 s, index is 2, so second 1 is read.
  const TSecond& s = FSeconds[(index - 1) % FSeconds.size()];
  if (s.index != index - 1) return;  // a second without a frame
  // Capped because the summed or caller-given busy times can exceed a second.
  out->busy_ns_last_second = std::min(s.busy_ns, kSecond_ns);
  out->frames_last_second = s.frames;
  out->error_frames_last_second = s.error_frames;
}

}  // namespace kelo::drox
