/*
 * Derives a bus's CAN FD timings either from the module's hardware set table or from its own
 * custom timing set, and turns them, or a connection's parameter text, into display text.
 * GetDisplayText and TBusData's validation both go through GetHardwareCustomFdBitrates, and its
 * true result guarantees a non-null nominal timing. The index lookups and the SJA1000 filter ask
 * the shared hardware tables whether a bit rate has a module index.
 */
#include "Bitrates.Helper.h"

#include "Bitrate.h"

namespace kelo::model {

using namespace kelo::bitrates;

bool TBitratesHelper::GetHardwareCustomFdBitrates(const TBusData& data, TFdBitrates& r) {
  // The result is reset first, so a set index the table lacks leaves both pointers null and the
  // function returns false.
  r = {};
  if (data.FeBitrateKind == TBitrateFdKind::bfkSet) {
    if (const auto* set = THardwareBitrates::Tables().FindSet(data.FnBitrateSet)) {
      r.Nominal = set->FNominal.get();
      r.Data = set->FData.get();
      r.UseData = set->UseData();
    }
  } else {
    r.Nominal = data.CustomNominal();
    r.Data = data.CustomData();
    r.UseData = data.CustomUseData();
  }
  // With UseData false a missing data timing is accepted; for example, a nominal-only timing with
  // UseData false gives true.
  return r.Nominal != nullptr && (!r.UseData || r.Data != nullptr);
}

std::string TBitratesHelper::GetDisplayText(const TBusData& data) {
  // Classic text is shown only when no FD kind is chosen; any other pairing falls through to the
  // empty string.
  if (data.FeCanProtocol == TCanProtocol::cpCanClassic && data.FeBitrateKind == TBitrateFdKind::bfkNone) {
    const auto b = TBitrate::OfClassicIndex(data.FnBitrate);
    return b ? b->AsString() : std::string();
  }
  if (data.FeCanProtocol == TCanProtocol::cpCanFD &&
      (data.FeBitrateKind == TBitrateFdKind::bfkSet || data.FeBitrateKind == TBitrateFdKind::bfkCustom)) {
    TFdBitrates fd;
    if (!GetHardwareCustomFdBitrates(data, fd)) return {};
    if (fd.UseData && fd.Data) return fd.Nominal->BitrateText() + " / " + fd.Data->BitrateText();
    return fd.Nominal->BitrateText();
  }
  return {};
}

std::string TBitratesHelper::GetDisplayText(const std::string& connected, bool is_fd) {
  const auto b = TBitrate::ParseConnected(connected, is_fd);
  if (!b) return {};
  if (is_fd) return b->m_nominalBitrate.BitrateText() + " / " + b->m_dataBitrate.BitrateText();
  return b->Btr() ? b->m_SJA1000Bitrate.BitrateText() : std::string();
}

int TBitratesHelper::GetClassicHardwareIndex(const TDroxBitrate& bitrate) {
  return THardwareBitrates::Tables().IndexOf(bitrate);
}

int TBitratesHelper::GetFdHardwareIndexCANopen(const TDroxBitrate& nominal, const TDroxBitrate& data) {
  return THardwareBitrates::Tables().IndexOf(nominal, data);
}

void TBitratesHelper::RemoveNotSupportedClassic(std::vector<std::pair<std::string, const TDroxBitrate*>>& items) {
  std::erase_if(items, [](const auto& item) {
    // Entries without a bit rate and non-SJA1000 rates stay; only an SJA1000 rate whose BTR0/BTR1
    // word has no index (IndexOf below 0) is erased.
    return item.second && item.second->m_type == btSJA1000 &&
           THardwareBitrates::Tables().IndexOf(item.second->BTR0BTR1()) < 0;
  });
}

}  // namespace kelo::model
