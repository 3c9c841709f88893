#include "Monitor.Decoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace kelo::monitor {

bool SignalFits(const TDbSignal& s, int len) {
  if (s.length < 1 || s.length > 64 || s.start < 0 || len < 0) return false;
  const int64_t bits = static_cast<int64_t>(std::min(len, 64)) * 8;
  if (!s.motorola) return static_cast<int64_t>(s.start) + s.length <= bits;
  // From the most significant bit down to bit 0 of its byte, then on from bit 7 of the next.
  int64_t pos = s.start;
  int left = s.length;
  while (left > 0) {
    if (pos >= bits) return false;
    const int take = std::min(static_cast<int>(pos & 7) + 1, left);
    left -= take;
    pos = ((pos >> 3) + 1) * 8 + 7;
  }
  return true;
}

bool ExtractRaw(const uint8_t* data, int len, const TDbSignal& s, uint64_t* raw) {
  // Every bit read below lies inside the frame's first `len` bytes (at most 64).
  if (!SignalFits(s, len)) return false;
  uint64_t v = 0;
  if (!s.motorola) {
    // Upwards from the least significant bit.
    int pos = s.start, got = 0;
    while (got < s.length) {
      const int off = pos & 7;
      const int take = std::min(8 - off, s.length - got);
      v |= static_cast<uint64_t>((data[pos >> 3] >> off) & ((1u << take) - 1)) << got;
      got += take;
      pos += take;
    }
  } else {
    int pos = s.start, left = s.length;
    while (left > 0) {
      const int byte = pos >> 3;
      const int bit = pos & 7;
      const int take = std::min(bit + 1, left);
      const int shift = bit + 1 - take;
      v = (v << take) | ((data[byte] >> shift) & ((1u << take) - 1));
      left -= take;
      pos = (byte + 1) * 8 + 7;
    }
  }
  *raw = v;
  return true;
}

namespace {

// The physical value of a signal's raw bits.
TDecodedSignal FromBits(uint64_t bits, const TDbSignal& s) {
  TDecodedSignal d;
  d.present = true;
  switch (s.type) {
    case TValueType::vtFloat: {
      if (s.length != 32) return d.present = false, d;
      float f;
      const uint32_t b = static_cast<uint32_t>(bits);
      std::memcpy(&f, &b, 4);
      d.raw = static_cast<int64_t>(bits);
      d.value = static_cast<double>(f) * s.factor + s.offset;
      break;
    }
    case TValueType::vtDouble: {
      if (s.length != 64) return d.present = false, d;
      double f;
      std::memcpy(&f, &bits, 8);
      d.raw = static_cast<int64_t>(bits);
      d.value = f * s.factor + s.offset;
      break;
    }
    case TValueType::vtSigned:
      d.raw = s.length < 64 && (bits >> (s.length - 1)) & 1 ? static_cast<int64_t>(bits | (~0ULL << s.length))
                                                              : static_cast<int64_t>(bits);
      d.value = static_cast<double>(d.raw) * s.factor + s.offset;
      break;
    case TValueType::vtUnsigned:
      d.raw = static_cast<int64_t>(bits);
      d.value = static_cast<double>(bits) * s.factor + s.offset;
      break;
  }
  d.available = !(s.not_available && *s.not_available == d.raw);
  return d;
}

uint64_t LoadLittle(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

uint64_t LoadBig(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

TDecodedSignal DecodeSignal(const uint8_t* data, int len, const TDbSignal& s) {
  uint64_t bits = 0;
  if (!ExtractRaw(data, len, s, &bits)) return TDecodedSignal{};
  return FromBits(bits, s);
}

bool CodedRawRange(const TDbSignal& s, int64_t* low, int64_t* high) {
  if ((s.type != TValueType::vtSigned && s.type != TValueType::vtUnsigned) || s.length < 1 || s.length > 63) return false;
  if (s.type == TValueType::vtSigned) {
    *low = -(int64_t{1} << (s.length - 1));
    *high = (int64_t{1} << (s.length - 1)) - 1;
  } else {
    *low = 0;
    *high = static_cast<int64_t>((uint64_t{1} << s.length) - 1);
  }
  if (s.not_available && *s.not_available == *high) --*high;
  if (s.not_available && *s.not_available == *low) ++*low;
  return *low <= *high;
}

TSignalPlan PlanSignal(const TDbSignal& s) {
  TSignalPlan p;
  p.motorola = s.motorola;
  if (s.length >= 8 && !s.enumerated && CodedRawRange(s, &p.raw_low, &p.raw_high)) {
    p.limits = true;
    // An unsigned value at 0 is an ordinary zero: only its highest value is a limit.
    if (s.type == TValueType::vtUnsigned) p.raw_low = std::numeric_limits<int64_t>::min();
  }
  for (int len = 0; len <= 64; ++len)
    if (SignalFits(s, len)) {
      p.need = len;
      break;
    }
  if (p.need > 64) return p;
  p.mask = s.length >= 64 ? ~0ULL : (1ULL << s.length) - 1;
  const int first = s.start >> 3;  // the byte of the least (Intel) or most (Motorola) significant bit
  const int base = std::min(first, 56);
  if (!s.motorola) {
    // Bit b of byte k is bit (k - base) * 8 + b of the little-endian load.
    const int shift = s.start - base * 8;
    if (shift + s.length > 64) return p;
    p.shift = static_cast<uint8_t>(shift);
  } else {
    // Bit b of byte k is bit (7 - (k - base)) * 8 + b of the big-endian load; the signal runs
    // from its most significant bit down.
    const int msb = (7 - (first - base)) * 8 + (s.start & 7);
    const int lsb = msb - s.length + 1;
    if (lsb < 0) return p;
    p.shift = static_cast<uint8_t>(lsb);
  }
  p.base = static_cast<uint8_t>(base);
  p.single = true;
  p.integer = s.type == TValueType::vtSigned || s.type == TValueType::vtUnsigned;
  if (s.type == TValueType::vtSigned && s.length < 64) p.sign = 1ULL << (s.length - 1);
  return p;
}

TDecodedSignal DecodeSignal(const uint8_t* data, int len, const TDbSignal& s, const TSignalPlan& plan) {
  if (len < plan.need) return TDecodedSignal{};
  if (!plan.single) return DecodeSignal(data, len, s);
  // The load stays inside the 64 bytes of data; the bits past `len` it takes are masked off, as
  // the signal lies within the first `len` bytes.
  const uint64_t word = plan.motorola ? LoadBig(data + plan.base) : LoadLittle(data + plan.base);
  return FromBits((word >> plan.shift) & plan.mask, s);
}

namespace {

// As DecodeSignal through the plan, into `d`; integers read by a single load decoded right here.
inline void DecodeInto(const uint8_t* data, int len, const TDbSignal& s, const TSignalPlan& plan, TDecodedSignal& d) {
  if (len < plan.need) {
    d = TDecodedSignal{};
    return;
  }
  if (!plan.single || !plan.integer) {
    d = DecodeSignal(data, len, s, plan);
    return;
  }
  const uint64_t bits = ((plan.motorola ? LoadBig(data + plan.base) : LoadLittle(data + plan.base)) >> plan.shift) & plan.mask;
  if (s.type == TValueType::vtSigned) {
    d.raw = static_cast<int64_t>((bits & plan.sign) ? bits | ~plan.mask : bits);
    d.value = static_cast<double>(d.raw) * s.factor + s.offset;
  } else {
    d.raw = static_cast<int64_t>(bits);
    d.value = static_cast<double>(bits) * s.factor + s.offset;
  }
  d.present = true;
  d.available = !(s.not_available && *s.not_available == d.raw);
}

}  // namespace

TBusMonitor::TBusMonitor(const TBusDatabase& db) : FDb(db) { Reset(); }

void TBusMonitor::Plan() {
  const auto& messages = FDb.Messages();
  FPlans.assign(messages.size(), {});
  FStandardIndex.assign(0x800, -1);
  for (size_t i = 0; i < messages.size(); ++i) {
    for (const TDbSignal& s : messages[i].signals) FPlans[i].push_back(PlanSignal(s));
    if (!messages[i].extended && messages[i].id < 0x800) FStandardIndex[messages[i].id] = FDb.IndexOf(messages[i].id, false);
  }
}

void TBusMonitor::Reset() {
  Plan();
  FStats.assign(FDb.Messages().size(), TMessageStats{});
  for (size_t i = 0; i < FStats.size(); ++i) FStats[i].signals.resize(FDb.Messages()[i].signals.size());
  FUnknownIds.clear();
  FnFrames = FnUnknown = FnErrorFrames = FnLost = FnBackwards = FnNotDecoded = 0;
  FeMismatch = fmNone;
  FnFirst_us = FnLast_us = 0;
}

std::string MismatchText(TFrameMismatch mismatch, const TDbMessage& m, const drox::TFrame& f) {
  const std::string kind = m.fd ? "CAN FD" : "CAN 2.0";
  switch (mismatch) {
    case fmNone: return {};
    case fmFormat:
      return std::string((f.type & drox::mtExtended) ? "an extended" : "a standard") + " identifier where the database says " +
             (m.extended ? "extended" : "standard");
    case fmFdFrame: return "a CAN FD frame where the database says CAN 2.0";
    case fmClassicFrame: return "a CAN 2.0 frame where the database says CAN FD";
    case fmLength:
      return "a frame of " + std::to_string(f.len) + " bytes where the database says " + std::to_string(m.length) + " (" +
             kind + ")";
  }
  return {};
}

int TBusMonitor::Take(const drox::TFrame& f, int64_t time_us) {
  FeMismatch = fmNone;
  if (FnFrames++ == 0) FnFirst_us = FnLast_us = time_us;
  FnLast_us = std::max(FnLast_us, time_us);
  const bool extended = (f.type & drox::mtExtended) != 0;
  const auto indexOf = [&](bool ext) {
    return !ext && f.id < 0x800 ? FStandardIndex[f.id] : FDb.IndexOf(f.id, ext);
  };
  // A database changed since the plans were made (messages or signals added) is planned anew.
  if (FPlans.size() != FDb.Messages().size()) Plan();
  int index = indexOf(extended);
  bool formatWrong = false;
  if (index < 0) {
    // The identifier in the other format: the message is there, sent in the wrong format.
    index = indexOf(!extended);
    formatWrong = index >= 0;
  }
  if (index < 0) {
    ++FnUnknown;
    const uint32_t key = f.id | (extended ? 0x80000000u : 0);
    if (const auto it = FUnknownIds.find(key); it != FUnknownIds.end()) ++it->second;
    else if (FUnknownIds.size() < kUnknownKept) FUnknownIds.emplace(key, 1);
    FDecoded.clear();
    return -1;
  }
  const TDbMessage& m = FDb.Messages()[static_cast<size_t>(index)];
  TMessageStats& st = FStats[static_cast<size_t>(index)];
  if (f.type & drox::mtRtr) {
    // A remote frame asks for the message; it carries none of its data.
    ++st.remote;
    FDecoded.assign(m.signals.size(), TDecodedSignal{});
    return index;
  }
  if (FfStatistics) {
    if (st.count && time_us < st.last_us) {
      // A time stamp that goes backwards (a log put together from several) starts the intervals anew.
      ++st.backwards;
      ++FnBackwards;
    } else if (st.count) {
      const double interval = static_cast<double>(time_us - st.last_us);
      ++st.intervals;
      const double delta = interval - st.mean_us;
      st.mean_us += delta / static_cast<double>(st.intervals);
      st.m2 += delta * (interval - st.mean_us);
      if (st.intervals == 1 || interval < st.min_interval_us) st.min_interval_us = interval;
      if (st.intervals == 1 || interval > st.max_interval_us) {
        st.max_interval_us = interval;
        st.max_interval_end_us = time_us;
      }
      if (m.cycle_ms > 0) {
        // The interval as whole cycles: about k >= 2 cycles holds k - 1 missing frames.
        const double c = m.cycle_ms * 1000.0;
        double k = std::round(interval / c);
        if (k >= 2) {
          const auto lost = static_cast<uint64_t>(k - 1);
          for (uint64_t j = 0; j < lost && st.missing + j < TMessageStats::kMissingKept; ++j)
            st.missing_at_us[st.missing + j] = st.last_us + static_cast<int64_t>(static_cast<double>(j + 1) * c);
          st.missing += lost;
        } else {
          k = 1;
          ++st.one_cycle_intervals;
        }
        st.cycles += static_cast<uint64_t>(k);
        st.cycle_sum_us += interval;
        const double per_cycle = interval / k, delta_c = per_cycle - st.cycle_mean_us;
        st.cycle_mean_us += delta_c / static_cast<double>(st.intervals);
        st.cycle_m2 += delta_c * (per_cycle - st.cycle_mean_us);
        const int64_t cycle = static_cast<int64_t>(m.cycle_ms) * 1000;
        for (int k = 2; k <= TMessageStats::kMaxSenders && static_cast<uint64_t>(k) <= st.count; ++k) {
          const int64_t back = time_us - st.recent_us[(st.count - static_cast<uint64_t>(k)) % TMessageStats::kMaxSenders];
          ++st.phase_checks[static_cast<size_t>(k)];
          if (std::llabs(back - cycle) <= cycle * 15 / 100) ++st.phase_hits[static_cast<size_t>(k)];
        }
      }
    } else {
      st.first_us = time_us;
    }
    st.recent_us[st.count % TMessageStats::kMaxSenders] = time_us;
    ++st.count;
    st.last_us = time_us;
    st.last_length = f.len;
    st.last_type = f.type;
    if (formatWrong) ++st.wrong_format;
    if (m.length >= 0 && f.len != m.length) ++st.wrong_length;
    const bool fd = (f.type & drox::mtFd) != 0;
    if (m.frame_kind_known && fd != m.fd) ++st.wrong_fd;
    else if (m.frame_kind_known && fd && ((f.type & drox::mtBrs) != 0) != m.brs) ++st.wrong_brs;
  }
  // A frame of another kind (the other identifier format, CAN FD for a classic message or the
  // reverse) or of another length than its message is not that message's frame: its bytes mean
  // something else, and no value is read from them. The rules format, fd and length judge it.
  const bool fd = (f.type & drox::mtFd) != 0;
  FeMismatch = formatWrong                               ? fmFormat
               : m.frame_kind_known && fd != m.fd        ? (fd ? fmFdFrame : fmClassicFrame)
               : m.length >= 0 && f.len != m.length      ? fmLength
                                                         : fmNone;
  if (FeMismatch != fmNone) {
    ++FnNotDecoded;
    FDecoded.assign(m.signals.size(), TDecodedSignal{});
    return index;
  }

  const size_t n = m.signals.size();
  if (FPlans[static_cast<size_t>(index)].size() != n) Plan();
  const std::vector<TSignalPlan>& plans = FPlans[static_cast<size_t>(index)];
  FDecoded.resize(n);
  int64_t switchValue = -1;
  if (m.mux_switch >= 0) {
    FDecoded[static_cast<size_t>(m.mux_switch)] = DecodeSignal(f.data.data(), f.len, m.signals[static_cast<size_t>(m.mux_switch)],
                                                               plans[static_cast<size_t>(m.mux_switch)]);
    if (FDecoded[static_cast<size_t>(m.mux_switch)].present) switchValue = FDecoded[static_cast<size_t>(m.mux_switch)].raw;
  }
  for (size_t i = 0; i < n; ++i) {
    const TDbSignal& s = m.signals[i];
    TDecodedSignal& d = FDecoded[i];
    if (static_cast<int>(i) != m.mux_switch) {
      if (s.mux_value >= 0 && s.mux_value != switchValue) {
        d = TDecodedSignal{};
        continue;
      }
      DecodeInto(f.data.data(), f.len, s, plans[i], d);
    }
    if (!d.present || !FfStatistics) continue;
    TSignalStats& ss = st.signals[i];
    ++ss.count;
    ss.last_available = d.available;
    if (!d.available) {
      if (!ss.not_available) ss.first_not_available_us = time_us;
      ++ss.not_available;
      continue;
    }
    ss.last = d.value;
    if (const TSignalPlan& plan = plans[i]; plan.limits && (d.raw >= plan.raw_high || d.raw <= plan.raw_low)) {
      if (!ss.at_limit) ss.first_at_limit_raw = d.raw, ss.first_at_limit_us = time_us;
      ++ss.at_limit;
    }
    if (d.value < ss.min) ss.min = d.value;
    if (d.value > ss.max) ss.max = d.value;
    // Ranges compare with a little room for the rounding of factor and offset.
    if (s.HasRange()) {
      const double slack = std::abs(s.factor) * 1e-6 + 1e-9;
      if (d.value < s.min - slack || d.value > s.max + slack) {
        if (!ss.out_of_range) ss.first_out_of_range = d.value, ss.first_out_of_range_us = time_us;
        ++ss.out_of_range;
      }
    }
    if (s.enumerated && !s.ValueText(d.raw)) ++ss.not_in_table;
  }
  return index;
}

}  // namespace kelo::monitor
