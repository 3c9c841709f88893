/*
 * Compares two bus databases and returns a flat list of differences, each value given as text.
 * Messages are paired first by identifier and format, then the leftovers by name. Each pair is
 * compared field by field through one lambda that records a change only where the two texts
 * differ, and the signals of a pair are matched by name. A messages with no partner come out as
 * removed, inside the loop over A; the B messages no pass took come out as added, at the end.
 */
#include "Monitor.Diff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "NumberWriters.h"

namespace kelo::monitor {

namespace {

std::string Text(double v) { return platform::ShortestNumber(v); }
// A negative number reads "none" rather than a figure.
std::string Text(int v) { return v < 0 ? std::string("none") : std::to_string(v); }

// Allows a relative difference of 1e-9 of the larger magnitude: 1000 and 1000.0000005 differ by
// 5e-7, which is under 1e-6, so they count as equal. The exact test first also covers two zeros
// and two equal infinities.
bool Same(double a, double b) {
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

const char* TypeText(TValueType t) {
  switch (t) {
    case TValueType::vtUnsigned: return "unsigned";
    case TValueType::vtSigned: return "signed";
    case TValueType::vtFloat: return "float";
    case TValueType::vtDouble: return "double";
  }
  return "?";
}

std::string KindText(const TDbMessage& m) {
  if (!m.frame_kind_known) return "not given";
  return m.fd ? (m.brs ? "CAN FD with bit-rate switch" : "CAN FD") : "CAN 2.0";
}

std::string SendersText(const TDbMessage& m) {
  std::string s;
  for (const auto& n : m.senders) s += (s.empty() ? "" : ", ") + n;
  return s;
}

std::string ValuesText(const TDbSignal& s) {
  std::string t;
  for (const auto& [raw, text] : s.values) t += (t.empty() ? "" : ", ") + std::to_string(raw) + " \"" + text + "\"";
  return t.empty() ? "none" : t;
}

std::string IdText(const TDbMessage& m) {
  char b[16];
  // Extended identifiers print as eight hex digits and standard ones as three, both with an h
  // suffix; 16 bytes hold the longest of these with its terminator.
  std::snprintf(b, sizeof b, m.extended ? "%08Xh" : "%03Xh", m.id);
  return b;
}

}  // namespace

const char* DifferenceKindName(TDbDifference::TKind kind) {
  switch (kind) {
    case TDbDifference::dkAdded: return "added";
    case TDbDifference::dkRemoved: return "removed";
    case TDbDifference::dkChanged: return "changed";
  }
  return "?";
}

std::vector<TDbDifference> DiffDatabases(const TBusDatabase& a, const TBusDatabase& b) {
  std::vector<TDbDifference> out;
  const auto& am = a.Messages();
  const auto& bm = b.Messages();
  // Pairs: by identifier and format, then the rest by name.
  std::vector<int> partner(am.size(), -1);
  std::vector<bool> taken(bm.size(), false);
  // First pass: each A message takes the B message with its identifier and format, unless an
  // earlier A message already took it.
  for (size_t i = 0; i < am.size(); ++i) {
    const int k = b.IndexOf(am[i].id, am[i].extended);
    if (k >= 0 && !taken[static_cast<size_t>(k)]) partner[i] = k, taken[static_cast<size_t>(k)] = true;
  }
  // Second pass: the B messages still free, keyed by name. The multimap keeps repeated names, and
  // each match is erased so no B message pairs twice.
  std::multimap<std::string, size_t> by_name;
  for (size_t k = 0; k < bm.size(); ++k)
    if (!taken[k]) by_name.emplace(bm[k].name, k);
  for (size_t i = 0; i < am.size(); ++i) {
    if (partner[i] >= 0) continue;
    const auto it = by_name.find(am[i].name);
    if (it == by_name.end()) continue;
    partner[i] = static_cast<int>(it->second);
    taken[it->second] = true;
    by_name.erase(it);
  }
  for (size_t i = 0; i < am.size(); ++i) {
    const TDbMessage& x = am[i];
    if (partner[i] < 0) {
      // A removed message carries its identifier text in `a`; an added one carries it in `b`.
      out.push_back({TDbDifference::dkRemoved, x.name, x.id, x.extended, {}, {}, IdText(x), {}});
      continue;
    }
    const TDbMessage& y = bm[static_cast<size_t>(partner[i])];
    // Compares by text, so two values that print alike never count as changed.
    const auto change = [&](const std::string& signal, const std::string& field, const std::string& va, const std::string& vb) {
      if (va != vb) out.push_back({TDbDifference::dkChanged, x.name, x.id, x.extended, signal, field, va, vb});
    };
    change({}, "name", x.name, y.name);
    change({}, "identifier", IdText(x), IdText(y));
    change({}, "format", x.extended ? "extended" : "standard", y.extended ? "extended" : "standard");
    // Frame kind and senders are compared only where both sides state them, so a database that
    // leaves them out shows no change there.
    if (x.frame_kind_known && y.frame_kind_known) change({}, "frame kind", KindText(x), KindText(y));
    change({}, "length", Text(x.length), Text(y.length));
    change({}, "cycle time", Text(x.cycle_ms), Text(y.cycle_ms));
    if (!x.senders.empty() && !y.senders.empty()) change({}, "senders", SendersText(x), SendersText(y));
    // Signals by name.
    std::map<std::string, const TDbSignal*> ys;
    // With a name repeated in B, emplace keeps only the first signal of that name.
    for (const auto& s : y.signals) ys.emplace(s.name, &s);
    for (const auto& s : x.signals) {
      const auto it = ys.find(s.name);
      if (it == ys.end()) {
        out.push_back({TDbDifference::dkRemoved, x.name, x.id, x.extended, s.name, {}, {}, {}});
        continue;
      }
      const TDbSignal& t = *it->second;
      // Matched signals leave the map, so whatever remains afterwards is what B adds.
      ys.erase(it);
      change(s.name, "start bit", Text(s.start), Text(t.start));
      change(s.name, "length", Text(s.length), Text(t.length));
      change(s.name, "byte order", s.motorola ? "Motorola" : "Intel", t.motorola ? "Motorola" : "Intel");
      change(s.name, "type", TypeText(s.type), TypeText(t.type));
      // Numbers are tested with Same first, so differences within the tolerance are not reported.
      // A difference beyond it is still dropped if both values print the same.
      if (!Same(s.factor, t.factor)) change(s.name, "factor", Text(s.factor), Text(t.factor));
      if (!Same(s.offset, t.offset)) change(s.name, "offset", Text(s.offset), Text(t.offset));
      if (!Same(s.min, t.min) || !Same(s.max, t.max))
        change(s.name, "range", s.HasRange() ? Text(s.min) + " .. " + Text(s.max) : "none",
               t.HasRange() ? Text(t.min) + " .. " + Text(t.max) : "none");
      change(s.name, "unit", s.unit, t.unit);
      change(s.name, "value table", ValuesText(s), ValuesText(t));
      change(s.name, "multiplexed by", Text(s.mux_value), Text(t.mux_value));
    }
    // Walks B's signal list rather than the map, so added signals come out in B's order.
    for (const auto& s : y.signals)
      if (ys.count(s.name)) out.push_back({TDbDifference::dkAdded, x.name, x.id, x.extended, s.name, {}, {}, {}});
  }
  for (size_t k = 0; k < bm.size(); ++k)
    if (!taken[k]) out.push_back({TDbDifference::dkAdded, bm[k].name, bm[k].id, bm[k].extended, {}, {}, {}, IdText(bm[k])});
  return out;
}

}  // namespace kelo::monitor
