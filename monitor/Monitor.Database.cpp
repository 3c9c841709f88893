/*
 * Builds a TBusDatabase from a CANdb model and keeps its messages findable by identifier and
 * format. FromCandb first gathers each message's senders from the nodes' send links, then builds
 * each message with its switch signal first, its always-present signals next and each
 * multiplexer's signals last, and hands it to Add. Add computes each signal's enumerated flag and
 * replaces a message whose key is already there. SelectSignals and Merge both refill the index
 * through Add, so FIndex maps each key to the message's position in FMessages.
 */
#include "Monitor.Database.h"

#include <fnmatch.h>

#include "CANdb.Defines.h"

namespace kelo::monitor {

namespace {

// Matched through candb::SameText; it sets not_available and keeps such entries from making a
// signal enumerated.
bool IsNotAvailableText(std::string_view text) { return candb::SameText(text, "Not Available"); }

TDbSignal SignalOf(const candb::TSymObject& model, const candb::TSymbol& message, const candb::TVariable& v,
                   int mux_value) {
  TDbSignal s;
  s.name = std::string(v.sName);
  s.unit = std::string(v.sUnit);
  s.motorola = v.fMotorola;
  // The model numbers Motorola start bits mirrored within their byte; the file's numbering is the
  // bit of the most significant bit.
  s.start = v.fMotorola ? candb::MirrorInByte(v.nStart) : v.nStart;
  s.length = v.nLength;
  s.type = v.dDataType == candb::TDataType::dtFloat    ? TValueType::vtFloat
           : v.dDataType == candb::TDataType::dtDouble ? TValueType::vtDouble
           : v.fSigned                                 ? TValueType::vtSigned
                                                       : TValueType::vtUnsigned;
  s.factor = v.dFactor;
  s.offset = v.dOffset;
  s.min = v.dMin;
  s.max = v.dMax;
  s.mux_value = mux_value;
  // The signal's values: those given for this message and signal, else its named table.
  const candb::TEnumLink* table = nullptr;
  // An enum entry can name this message by its plain identifier or, for an extended message, by
  // the identifier with bit 31 set: extended 0x18FF0001 also matches 0x98FF0001.
  const int64_t flagged = message.nCanID | (message.fExtended ? 0x80000000LL : 0);
  for (const auto& e : model.Enums)
    if ((e.nCanId == message.nCanID || e.nCanId == flagged) && !e.sVarName.empty() &&
        candb::SameText(e.sVarName, v.sName)) {
      table = &e;
      break;
    }
  // A table given for this message and signal takes precedence; the named table is only the
  // fallback.
  if (!table && !v.sEnumName.empty()) table = model.FindEnum(v.sEnumName);
  if (table)
    for (const auto& value : table->Values) {
      s.values.emplace_back(value.nOrdinal, std::string(value.sValue));
      // Where several entries read "Not Available", the last one read is kept.
      if (IsNotAvailableText(value.sValue)) s.not_available = value.nOrdinal;
    }
  return s;
}

}  // namespace

bool TDbSignal::Enumerated() const {
  // A table that is empty or holds only "Not Available" entries does not count as enumerated.
  for (const auto& [raw, text] : values)
    if (!IsNotAvailableText(text)) return true;
  return false;
}

const std::string* TDbSignal::ValueText(int64_t raw) const {
  // Linear search; with duplicate raw values, the first entry wins.
  for (const auto& v : values)
    if (v.first == raw) return &v.second;
  return nullptr;
}

void TBusDatabase::Add(TDbMessage message, std::string* replaced) {
  // Computing the flag here keeps it in step with the values for every message added, whichever
  // reader built it.
  for (auto& s : message.signals) s.enumerated = s.Enumerated();
  const uint64_t key = Key(message.id, message.extended);
  const auto it = FIndex.find(key);
  if (it != FIndex.end()) {
    // *replaced is left untouched when nothing is replaced, so Merge reads an empty name as no
    // replacement.
    if (replaced) *replaced = FMessages[it->second].name;
    FMessages[it->second] = std::move(message);
    return;
  }
  FIndex.emplace(key, FMessages.size());
  FMessages.push_back(std::move(message));
}

bool TBusDatabase::SelectSignals(const std::vector<std::string>& patterns, std::string* error) {
  const auto matches = [](const std::string& pattern, const TDbMessage& m, const TDbSignal& s) {
    const std::string qualified = m.name + "." + s.name;
    // A pattern without a dot is matched against the signal name alone, so "Speed*" takes
    // "SpeedFront" from any message; with a dot it is matched against "MESSAGE.SIGNAL".
    return fnmatch(pattern.c_str(), pattern.find('.') == std::string::npos ? s.name.c_str() : qualified.c_str(), 0) == 0;
  };
  std::vector<bool> used(patterns.size(), false);
  std::vector<TDbMessage> kept;
  for (TDbMessage& m : FMessages) {
    std::vector<bool> take(m.signals.size(), false);
    bool any = false, muxed = false;
    for (size_t k = 0; k < m.signals.size(); ++k)
      for (size_t p = 0; p < patterns.size(); ++p)
        if (static_cast<int>(k) != m.mux_switch && matches(patterns[p], m, m.signals[k])) {
          take[k] = any = used[p] = true;
          muxed = muxed || m.signals[k].mux_value >= 0;
        }
    if (!any) continue;
    // Multiplexed signals cannot be decoded without the switch value, so the switch is kept for
    // them.
    if (m.mux_switch >= 0 && muxed) take[static_cast<size_t>(m.mux_switch)] = true;
    TDbMessage out = std::move(m);
    std::vector<TDbSignal> signals;
    int mux_switch = -1;
    for (size_t k = 0; k < take.size(); ++k) {
      if (!take[k]) continue;
      // The switch's index is renumbered to its place among the kept signals.
      if (static_cast<int>(k) == out.mux_switch) mux_switch = static_cast<int>(signals.size());
      signals.push_back(std::move(out.signals[k]));
    }
    out.signals = std::move(signals);
    out.mux_switch = mux_switch;
    kept.push_back(std::move(out));
  }
  for (size_t p = 0; p < patterns.size(); ++p)
    if (!used[p]) {
      // The error names the first pattern, in the given order, that matched nothing.
      if (error) *error = "'" + patterns[p] + "' names no signal of the database";
      return false;
    }
  // Positions change when messages are dropped, so the index is rebuilt from scratch through Add.
  FMessages.clear();
  FIndex.clear();
  for (auto& m : kept) Add(std::move(m));
  return true;
}

void TBusDatabase::Merge(TBusDatabase&& other, std::vector<std::string>* replaced) {
  if (FMessages.empty()) {
    // Nothing to replace: the other database as it is.
    FMessages = std::move(other.FMessages);
    FIndex = std::move(other.FIndex);
    other.FMessages.clear();
    other.FIndex.clear();
    return;
  }
  // Reserving for every incoming message avoids rehashing while they are added.
  FIndex.reserve(FIndex.size() + other.FMessages.size());
  for (auto& m : other.FMessages) {
    std::string name;
    Add(std::move(m), &name);
    if (!name.empty() && replaced) replaced->push_back(name);
  }
  other.FMessages.clear();
  other.FIndex.clear();
}

TBusDatabase TBusDatabase::FromCandb(const candb::TSymObject& model, const std::string& source,
                                     const std::vector<candb::TNetwork>* nodes) {
  // Senders are collected by GlSyms position; links whose nIdx falls outside it are ignored.
  std::vector<std::vector<std::string>> senders(model.GlSyms.size());
  if (nodes)
    for (const candb::TNetwork& n : *nodes)
      for (const candb::TSymLink& link : n.SymLnks)
        if ((link.xfDirect == candb::TDirection::xfSend || link.xfDirect == candb::TDirection::xfBidirectional) &&
            link.nIdx >= 0 && static_cast<size_t>(link.nIdx) < senders.size())
          senders[static_cast<size_t>(link.nIdx)].emplace_back(n.sName);
  TBusDatabase db;
  db.FMessages.reserve(model.GlSyms.size());
  db.FIndex.reserve(model.GlSyms.size());
  for (size_t k = 0; k < model.GlSyms.size(); ++k) {
    const candb::TSymbol& m = model.GlSyms[k];
    TDbMessage msg;
    msg.senders = std::move(senders[k]);
    msg.name = std::string(m.sName);
    // Only the 29 identifier bits are kept; the format lives in `extended` and in the key.
    msg.id = static_cast<uint32_t>(m.nCanID & 0x1FFFFFFF);
    msg.extended = m.fExtended;
    msg.frame_kind_known = m.Type_ != candb::TCanDBFrameType::ftNone;
    msg.fd = candb::IsFDFrameType(m.Type_);
    msg.brs = msg.fd && m.fBRS;
    msg.length = m.nDLC;
    // The message's own cycle time wins over the model's; an undefined or non-positive time
    // becomes -1.
    const candb::TCycleTime& cycle = m.Mux.CycleTime.IsDefined ? m.Mux.CycleTime : model.CycleTime;
    msg.cycle_ms = cycle.IsDefined && cycle.nValue > 0 ? cycle.nValue : -1;
    msg.source = source;
    // With no signals added yet, the switch lands at index 0, unsigned with factor 1 and offset 0.
    if (m.Mux.MuxType != candb::TMuxType::mtNone && m.Mux.nLength > 0) {
      TDbSignal sw;
      sw.name = std::string(m.Mux.sName);
      sw.motorola = m.Mux.fMotorola;
      sw.start = m.Mux.fMotorola ? candb::MirrorInByte(m.Mux.nStart) : m.Mux.nStart;
      sw.length = m.Mux.nLength;
      msg.mux_switch = static_cast<int>(msg.signals.size());
      msg.signals.push_back(std::move(sw));
    }
    for (const auto& v : m.Mux.GlVars) msg.signals.push_back(SignalOf(model, m, v, -1));
    for (const auto& mux : m.Mux.Muxs)
      for (const auto& v : mux.Vars) msg.signals.push_back(SignalOf(model, m, v, mux.nValue));
    // A later symbol with the same identifier and format replaces an earlier one.
    db.Add(std::move(msg));
  }
  return db;
}

}  // namespace kelo::monitor
