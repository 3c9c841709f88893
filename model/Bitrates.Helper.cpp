#include "Bitrates.Helper.h"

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
  std::string s = text;
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.erase(0, 1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.erase(0, 2);
  }
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (const char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  return v;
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
