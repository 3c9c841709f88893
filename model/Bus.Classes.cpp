/*
 * Implements the bus settings record: a protocol, a classic table index, an FD set index and an
 * owned custom timing set, plus the text conversions used to store them. Clear restores the
 * indexes and replaces the custom set with a fresh default one, and Copy relies on that allocation
 * before copying values in. Info text is held with LF line breaks and converted on input and
 * output. ValidateTargetBitrate and ConnectionBitrate compare the chosen rate with a connection's,
 * or express it as one, using TBitratesHelper for FD timings.
 */
#include "Bus.Classes.h"
#include "TextHelpers.h"

#include "Bitrate.h"
#include "Bitrates.Helper.h"

namespace kelo::model {

using namespace kelo::bitrates;

namespace {

std::unique_ptr<TBitrateSet> DefaultCustomSet() {
  // The default custom set runs on the module's FD clock, so GetClock reports that clock until
  // SetClock changes it.
  return TBitrateSet::CreateFromParams(-1, kModuleFdClock_Hz, 10, 12, 3, 1, 4, 7, 2, 1);
}

}  // namespace

TBusData::TBusData(TCanProtocol protocol, TBitrateFdKind kind) : FeBitrateKind(kind), FeCanProtocol(protocol) {
  // Clear creates FBitrateCustom, so every constructed record owns a custom set; the accessors
  // dereference it without a check.
  Clear();
}

TBusData::TBusData(const TBusData& data) : FeBitrateKind(data.FeBitrateKind), FeCanProtocol(data.FeCanProtocol) {
  // Copy calls Clear, which allocates this record's custom set before the other's values are
  // copied into it.
  Copy(data);
}

void TBusData::Clear() {
  FsInfoText.clear();
  FnBitrate = 1;
  FnBitrateSet = 0;
  FBitrateCustom = DefaultCustomSet();
}

void TBusData::Copy(const TBusData& data) {
  // Self-assignment returns at once; otherwise Clear would reset this record's own values before
  // they were read back.
  if (this == &data) return;
  Clear();
  FsInfoText = data.FsInfoText;
  FeCanProtocol = data.FeCanProtocol;
  FeBitrateKind = data.FeBitrateKind;
  FnBitrate = data.FnBitrate;
  FnBitrateSet = data.FnBitrateSet;
  // Values go into this record's own set object, so the two records keep separate custom sets.
  FBitrateCustom->Copy(*data.FBitrateCustom);
}

void TBusData::ChangeInfo(const std::string& text) {
  std::string t;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR directly before an LF is dropped, so "a\r\nb" is stored as "a\nb"; a lone CR is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    t.push_back(text[i]);
  }
  if (t != FsInfoText) FsInfoText = t;
}

std::string TBusData::GetInfoText(bool multi_line) const {
  std::string out;
  for (const char c : FsInfoText) {
    if (c == '\n')
      out += multi_line ? "\r\n" : " ";
    else
      out.push_back(c);
  }
  return out;
}

std::string TBusData::BitrateKindAsString() const {
  switch (FeBitrateKind) {
    case TBitrateFdKind::bfkNone: return "None";
    case TBitrateFdKind::bfkSet: return "Set";
    case TBitrateFdKind::bfkCustom: return "Custom";
  }
  // Reached only for a value outside the three enumerators.
  return "None";
}

void TBusData::SetBitrateKindAsString(const std::string& text) {
  // Matching ignores ASCII case; an unknown word leaves the kind unchanged.
  const std::string l = platform::AsciiLower(text);
  if (l == "none")
    FeBitrateKind = TBitrateFdKind::bfkNone;
  else if (l == "set")
    FeBitrateKind = TBitrateFdKind::bfkSet;
  else if (l == "custom")
    FeBitrateKind = TBitrateFdKind::bfkCustom;
}

void TBusData::SetCanProtocolAsString(const std::string& text) {
  // Matching ignores ASCII case; an unknown word leaves the protocol unchanged.
  const std::string l = platform::AsciiLower(text);
  if (l == "can 2.0")
    FeCanProtocol = TCanProtocol::cpCanClassic;
  else if (l == "can fd")
    FeCanProtocol = TCanProtocol::cpCanFD;
}

std::string TBusData::CustomNominalAsString() const {
  // "none" marks a missing nominal timing in the stored text.
  return CustomNominal() ? CustomNominal()->GetAsText() : std::string("none");
}

std::string TBusData::CustomDataAsString() const { return CustomData() ? CustomData()->GetAsText() : std::string("none"); }

void TBusData::SetCustomNominalAsString(const std::string& text) { FBitrateCustom->SetAsText(btNominal, text); }

void TBusData::SetCustomDataAsString(const std::string& text) { FBitrateCustom->SetAsText(btData, text); }

uint32_t TBusData::GetClock(bool as_MHz) const {
  const uint32_t hz = FBitrateCustom->Clock();
  return as_MHz ? hz / 1000000u : hz;
}

void TBusData::SetClock(bool as_MHz, uint32_t value) {
  // A value in Hz is truncated to whole MHz first, so 40000000 and 40500000 both set 40 MHz.
  const uint32_t mhz = as_MHz ? value : value / 1000000u;
  if (mhz != 20 && mhz != 40 && mhz != 80) return;
  FBitrateCustom->SetClock(mhz * 1000000u);
}

std::optional<TBitrate> TBusData::ConnectionBitrate() const {
  // A classic protocol always uses the classic index, whatever the FD kind; for FD only a set
  // gives a rate, and a custom kind gives nothing.
  if (FeCanProtocol == TCanProtocol::cpCanClassic) return TBitrate::OfClassicIndex(FnBitrate);
  if (FeBitrateKind == TBitrateFdKind::bfkSet) return TBitrate::OfFdSet(FnBitrateSet);
  return std::nullopt;
}

bool TBusData::ValidateTargetBitrate(const std::string& connected, bool is_fd, bool check_data) const {
  // The connection's text: a CAN FD parameter text, or a classic register word ("$" and "0x"
  // hexadecimal allowed) or SJA1000 parameter text.
  const auto bus = TBitrate::ParseConnected(connected, is_fd);
  if (!bus) return true;  // nothing to compare
  const TDroxBitrateInfo& nominal = is_fd ? bus->m_nominalBitrate : bus->m_SJA1000Bitrate;
  const TDroxBitrateInfo& data = bus->m_dataBitrate;
  // An unreadable connection rate counts as a match, so only a known difference fails.
  if (!nominal.isValid) return true;
  // A negative classic index skips this branch and ends in false at the bottom.
  if (FeCanProtocol == TCanProtocol::cpCanClassic && FeBitrateKind == TBitrateFdKind::bfkNone && FnBitrate >= 0) {
    const auto row = TBitrate::OfClassicIndex(FnBitrate);
    if (!row) return false;
    // Only the bit rates are compared, not the timing parameters behind them.
    return row->m_SJA1000Bitrate.bitrate == nominal.bitrate;
  }
  if (FeCanProtocol == TCanProtocol::cpCanFD &&
      (FeBitrateKind == TBitrateFdKind::bfkSet || FeBitrateKind == TBitrateFdKind::bfkCustom)) {
    TBitratesHelper::TFdBitrates fd;
    if (!TBitratesHelper::GetHardwareCustomFdBitrates(*this, fd)) return false;
    if (fd.Nominal->Bitrate() != nominal.bitrate) return false;
    // The data phase counts only when asked for and used; a set without a data phase passes on its
    // nominal rate alone.
    if (check_data && fd.UseData) return data.isValid && fd.Data->Bitrate() == data.bitrate;
    return true;
  }
  // Any other combination, such as classic with an FD kind chosen, does not match.
  return false;
}

}  // namespace kelo::model
