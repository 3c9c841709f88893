#include "Bitrates.Helper.h"

#include "NumberReaders.h"

namespace kelo::model {

using namespace kelo::bitrates;

bool TBitratesHelper::GetHardwareCustomFdBitrates(const TBusData& data, TFdBitrates& r) {
  THardwareBitrates::Initialize();
  r = {};
  if (data.FeBitrateKind == TBitrateFdKind::bfkSet) {
    if (const auto* set = THardwareBitrates::Instance().FindSet(data.FnBitrateSet)) {
      r.Nominal = set->FNominal.get();
      r.Data = set->FData.get();
      r.UseData = set->UseData();
    }
  } else {
    r.Nominal = data.CustomNominal();
    r.Data = data.CustomData();
    r.UseData = data.CustomUseData();
  }
  return r.Nominal != nullptr && (!r.UseData || r.Data != nullptr);
}

std::string TBitratesHelper::GetDisplayText(const TBusData& data) {
  THardwareBitrates::Initialize();
  if (data.FeCanProtocol == TCanProtocol::cpCanClassic && data.FeBitrateKind == TBitrateFdKind::bfkNone) {
    const auto* row = THardwareBitrates::Instance().FindClassic(data.FnBitrate);
    if (!row) return {};
    TDroxBitrateInfo info;
    info.Initialize(row->FwBTROBTR1);
    return info.BitrateText();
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
  if (is_fd) {
    TDroxBitrateInfo nominal, data;
    nominal.Initialize(connected, btNominal);
    data.Initialize(connected, btData);
    return nominal.BitrateText() + " / " + data.BitrateText();
  }
  const auto v = ParseIntegerText(connected);
  if (!v) return {};
  TDroxBitrateInfo info;
  info.Initialize(static_cast<uint16_t>(*v & 0xFFFF));
  return info.BitrateText();
}

std::optional<uint32_t> TBitratesHelper::ParseIntegerText(const std::string& text) {
  // Decimal, or hexadecimal as "$1C" or "0x1C".
  const auto v = platform::ReadUnsigned(text, platform::hfDollar | platform::hfPrefix0x, 0xFFFFFFFFu);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

int TBitratesHelper::GetClassicHardwareIndex(const TDroxBitrate& bitrate) {
  THardwareBitrates::Initialize();
  return THardwareBitrates::Instance().IndexOf(bitrate);
}

int TBitratesHelper::GetFdHardwareIndexCANopen(const TDroxBitrate& nominal, const TDroxBitrate& data) {
  THardwareBitrates::Initialize();
  return THardwareBitrates::Instance().IndexOf(nominal, data);
}

void TBitratesHelper::RemoveNotSupportedClassic(std::vector<std::pair<std::string, const TDroxBitrate*>>& items) {
  THardwareBitrates::Initialize();
  std::erase_if(items, [](const auto& item) {
    return item.second && item.second->m_type == btSJA1000 &&
           THardwareBitrates::Instance().IndexOf(item.second->BTR0BTR1()) < 0;
  });
}

}  // namespace kelo::model
