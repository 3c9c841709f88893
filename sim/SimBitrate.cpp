/*
 * Turns module bit-rate settings into text and droxd timings, and finds or registers the droxd net
 * that a simulated module uses. JoinNetAt first reuses any net of the same hardware whose FD flag
 * and bit rates match. Only when none matches does it build a net spec and register it under a
 * generated name. RemoveNetWhenUnused is the counterpart for nets that this process registered.
 */
#include "SimBitrate.h"

#include <algorithm>
#include <cstdio>
#include <vector>


namespace kelo::sim {

using drox::TTiming;

namespace {

// A data-phase timing with exactly the nominal bit rate, for FD nets without a data phase of their
// own (droxd wants one within the data limits): the smallest prescaler that gives 8..49 time quanta.
std::optional<TTiming> SameRateDataTiming(const TTiming& nominal) {
  const uint64_t bitrate = nominal.Bitrate();
  // A zero bit rate would make per_bit zero, and the modulo below would then divide by zero.
  if (bitrate == 0) return std::nullopt;
  for (uint32_t brp = 1; brp <= 32; ++brp) {
    const uint64_t per_bit = uint64_t{brp} * bitrate;
    // At 80 MHz and 500 kbit/s, brp 1 and 2 give 160 and 80 quanta, and brp 3 does not divide
    // evenly. brp 4 gives 40 quanta, so tseg2 = 8 and tseg1 = 31, putting the sample point at
    // 32/40 = 80%.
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

}  // namespace

std::string BitrateText(uint32_t bps) { return bitrates::TBitrate::RateTextOf(bps, true); }

std::string TModuleBitrate::Text() const {
  if (!Brs()) return BitrateText(NominalBitrate());
  return BitrateText(NominalBitrate()) + " / " + BitrateText(DataBitrate());
}

// btr keeps the classic register word, while nominal holds the same bit timing counted at the
// module clock.
std::optional<TModuleBitrate> ClassicBitrate(int classic_index) {
  const auto row = bitrates::TBitrate::OfClassicIndex(classic_index);
  if (!row) return std::nullopt;
  TModuleBitrate b;
  b.fd = false;
  b.classic_index = classic_index;
  b.btr = *row->Btr();
  // The same bit timing, counted at the module's clock.
  b.nominal = row->NominalTimingAt(kModuleClock_Hz);
  return b;
}

uint32_t JoinNetAt(drox::TDroxSession& session, drox::THandle hardware, const TModuleBitrate& bitrate,
                   std::string* net_name, bool* registered) {
  *registered = false;
  std::vector<drox::TNetInfo> nets;
  // If listing fails, its code is returned and *registered stays false.
  if (const uint32_t r = session.ListNets(&nets); r != drox::drOk) return r;
  for (const auto& n : nets) {
    // A matching net is reused, and *registered stays false, so the caller does not count it as
    // its own.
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
      // When no prescaler gives 8..49 quanta, this reports drIllParamVal.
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
    // Names are cut to 20 characters. Later attempts cut the name to 17 characters and append "#"
    // and the attempt number, for example "Sim1 500k#1".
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
    // At most ten names are tried; after that, the last drIllParamVal is returned.
    if (r != drox::drIllParamVal) return r;  // names clash with drIllParamVal: try another
  }
  return r;
}

void RemoveNetWhenUnused(drox::TDroxSession& session, const std::string& net_name) {
  std::vector<drox::TNetInfo> nets;
  // If listing fails, nothing is removed. A net that still has clients, or a name with no net, is
  // left alone.
  if (session.ListNets(&nets) != drox::drOk) return;
  for (const auto& n : nets)
    if (n.name == net_name && n.client_count == 0) session.RemoveNet(n.handle);
}

}  // namespace kelo::sim
