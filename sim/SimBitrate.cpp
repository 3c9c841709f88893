#include "SimBitrate.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Bitrates.Classes.h"

namespace kelo::sim {

using drox::TTiming;

namespace {

TTiming TimingOf(const bitrates::TCustomBitrate& b, uint32_t clock_hz) {
  return TTiming{clock_hz, b.brp, b.tseg1, b.tseg2, b.sjw};
}

// A data-phase timing with exactly the nominal bit rate, for FD nets without a data phase of their
// own (droxd wants one within the data limits): the smallest prescaler that gives 8..49 time quanta.
std::optional<TTiming> SameRateDataTiming(const TTiming& nominal) {
  const uint64_t bitrate = nominal.Bitrate();
  if (bitrate == 0) return std::nullopt;
  for (uint32_t brp = 1; brp <= 32; ++brp) {
    const uint64_t per_bit = uint64_t{brp} * bitrate;
    if (nominal.clock_hz % per_bit != 0) continue;
    const uint32_t quanta = static_cast<uint32_t>(nominal.clock_hz / per_bit);
    if (quanta < 8 || quanta > 49) continue;
    const uint32_t tseg2 = std::max(1u, std::min(16u, quanta / 5));
    const uint32_t tseg1 = quanta - 1 - tseg2;
    if (tseg1 > 32) continue;
    return TTiming{nominal.clock_hz, brp, tseg1, tseg2, std::min(tseg2, 16u)};
  }
  return std::nullopt;
}

bool ClockSupported(uint32_t clock_hz) {
  return clock_hz == 20000000 || clock_hz == 40000000 || clock_hz == 80000000;
}

}  // namespace

std::string BitrateText(uint32_t bps) {
  char buffer[48];
  if (bps >= 1000000 && bps % 1000000 == 0)
    std::snprintf(buffer, sizeof buffer, "%u Mbit/s", bps / 1000000);
  else if (bps % 1000 == 0)
    std::snprintf(buffer, sizeof buffer, "%u kbit/s", bps / 1000);
  else
    std::snprintf(buffer, sizeof buffer, "%u.%03u kbit/s", bps / 1000, bps % 1000);
  return buffer;
}

std::string TModuleBitrate::Text() const {
  if (!Brs()) return BitrateText(NominalBitrate());
  return BitrateText(NominalBitrate()) + " / " + BitrateText(DataBitrate());
}

std::optional<TModuleBitrate> ClassicBitrate(int classic_index) {
  const auto* row = bitrates::THardwareBitrates::Tables().FindClassic(classic_index);
  if (!row) return std::nullopt;
  TModuleBitrate b;
  b.fd = false;
  b.classic_index = classic_index;
  b.btr = row->FwBTROBTR1;
  // The same bit timing, counted at the module's clock: ten times the prescaler of 8 MHz.
  TTiming t = drox::TimingFromBtr(row->FwBTROBTR1);
  t.clock_hz = kModuleClock_Hz;
  t.brp *= kModuleClock_Hz / 8000000;
  b.nominal = t;
  return b;
}

std::optional<TModuleBitrate> ModuleBitrateOf(const model::TBusData& bus, std::string* why) {
  using model::TBitrateFdKind;
  auto fail = [&](std::string text) -> std::optional<TModuleBitrate> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  if (bus.CanProtocol() == platform::TCanProtocol::cpCanClassic) {
    if (bus.BitrateKind() != TBitrateFdKind::bfkNone)
      return fail("bit rate not supported: CAN 2.0 takes a classic bit-rate index only");
    auto b = ClassicBitrate(bus.FnBitrate);
    if (!b) return fail("bit rate not supported: no classic bit rate with index " + std::to_string(bus.FnBitrate));
    return b;
  }
  TModuleBitrate b;
  b.fd = true;
  if (bus.BitrateKind() == TBitrateFdKind::bfkSet) {
    const auto* set = bitrates::THardwareBitrates::Tables().FindSet(bus.FnBitrateSet);
    if (!set || !set->FNominal)
      return fail("bit rate not supported: no CAN FD bit-rate set with index " + std::to_string(bus.FnBitrateSet));
    b.set_index = bus.FnBitrateSet;
    b.nominal = TimingOf(*set->FNominal, set->FNominal->clock);
    if (set->FData) b.data = TimingOf(*set->FData, set->FData->clock);
  } else if (bus.BitrateKind() == TBitrateFdKind::bfkCustom) {
    const uint32_t clock = bus.GetClock(false);
    if (!ClockSupported(clock)) return fail("bit rate not supported: clock " + std::to_string(clock) + " Hz");
    const auto* nominal = bus.CustomNominal();
    if (!nominal || !nominal->IsValid()) return fail("bit rate not supported: nominal timing out of the module's limits");
    b.nominal = TimingOf(*nominal, clock);
    if (bus.CustomUseData()) {
      const auto* data = bus.CustomData();
      if (!data || !data->IsValid()) return fail("bit rate not supported: data timing out of the module's limits");
      b.data = TimingOf(*data, clock);
    }
  } else {
    return fail("bit rate not supported: CAN FD without a bit rate");
  }
  if (b.NominalBitrate() == 0 || (b.Brs() && b.data.Bitrate() == 0))
    return fail("bit rate not supported: timing gives no bit rate");
  if (!drox::TimingValid(b.nominal, drox::TTimingKind::tkNominal) ||
      (b.Brs() && !drox::TimingValid(b.data, drox::TTimingKind::tkData)))
    return fail("bit rate not supported: timing out of the controller's range");
  return b;
}

uint32_t JoinNetAt(drox::TDroxSession& session, drox::THandle hardware, const TModuleBitrate& bitrate,
                   std::string* net_name, bool* registered) {
  *registered = false;
  std::vector<drox::TNetInfo> nets;
  if (const uint32_t r = session.ListNets(&nets); r != drox::drOk) return r;
  for (const auto& n : nets) {
    if (n.hardware != hardware || n.fd != bitrate.fd || n.nominal_bitrate != bitrate.NominalBitrate()) continue;
    if (bitrate.fd && n.data_bitrate != bitrate.DataBitrate()) continue;
    *net_name = n.name;
    return drox::drOk;
  }
  drox::TNetSpec net_spec;
  net_spec.hardware = hardware;
  net_spec.fd = bitrate.fd;
  if (bitrate.fd) {
    net_spec.use_btr = false;
    net_spec.nominal = bitrate.nominal;
    if (bitrate.Brs()) {
      net_spec.data = bitrate.data;
    } else {
      const auto data = SameRateDataTiming(bitrate.nominal);
      if (!data) return drox::drIllParamVal;
      net_spec.data = *data;
    }
  } else {
    net_spec.use_btr = true;
    net_spec.btr = bitrate.btr;
  }
  // "Sim1 500k", "Sim1 500k/2000k"; a number is added when another net holds the name.
  char base[64];
  const uint32_t nom_k = bitrate.NominalBitrate() / 1000;
  if (bitrate.fd)
    std::snprintf(base, sizeof base, "Sim%u %uk/%uk", unsigned{hardware}, nom_k, bitrate.DataBitrate() / 1000);
  else
    std::snprintf(base, sizeof base, "Sim%u %uk", unsigned{hardware}, nom_k);
  uint32_t r = drox::drIllParamVal;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = std::string(base).substr(0, 20);
    if (attempt > 0) name = name.substr(0, 17) + "#" + std::to_string(attempt);
    drox::THandle handle = 0;
    net_spec.name = name;
    r = session.RegisterNet(net_spec, &handle);
    if (r == drox::drOk) {
      *net_name = name;
      *registered = true;
      return r;
    }
    if (r != drox::drIllParamVal) return r;  // names clash with drIllParamVal: try another
  }
  return r;
}

void RemoveNetWhenUnused(drox::TDroxSession& session, const std::string& net_name) {
  std::vector<drox::TNetInfo> nets;
  if (session.ListNets(&nets) != drox::drOk) return;
  for (const auto& n : nets)
    if (n.name == net_name && n.client_count == 0) session.RemoveNet(n.handle);
}

}  // namespace kelo::sim
