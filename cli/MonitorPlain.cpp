/*
 * Renders the monitor's state as text. PlainLine writes one frame per line on stdout. SummaryLines
 * builds the table shown at the end of a plain run and in the full-screen view, one row per
 * message with its signals under it. Both read the database, the decoded signals and the
 * statistics from the TBusMonitor they are given, while ValueText and Fit shape single values and
 * names. Texts that come from database files pass through TerminalSafe before they reach the
 * terminal.
 */
#include "MonitorPlain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MonitorCommand.h"
#include "NumberWriters.h"
#include "Utf8.h"

namespace kelo::cli {

using monitor::TBusDatabase;
using monitor::TBusMonitor;
using monitor::TDbMessage;
using monitor::TDbSignal;
using platform::AppendTime;

namespace {

constexpr const char* kNotAvailable = "Not Available";

}  // namespace

// The value of a decoded signal in words: the table's text, "Not Available", or the number and unit.
std::string ValueText(const TDbSignal& s, const monitor::TDecodedSignal& d) {
  // Not Available comes first: the raw value is not looked up in the table when the signal is
  // unavailable.
  if (!d.available) return kNotAvailable;
  // An enumerated signal whose raw value has no entry in its table falls through to the number and
  // unit.
  if (const std::string* text = s.enumerated ? s.ValueText(d.raw) : nullptr) return *text;
  return Number(d.value) + (s.unit.empty() ? "" : " " + s.unit);
}

void PlainLine(int index, const TBusMonitor& mon, const TTrafficFrame& t) {
  std::string line;
  AppendTime(line, t.time_us);
  line += "  ";
  if (t.error_frame) {
    line += "error frame";
  } else if (t.frame->type & drox::mtRtr) {
    const bool extended = (t.frame->type & drox::mtExtended) != 0;
    // A remote frame shows the frame's own identifier and the length it asks for, with the
    // message's name when the identifier is known.
    line += (index < 0 ? "unknown " + IdText(t.frame->id, extended)
                       : mon.Database().Messages()[static_cast<size_t>(index)].name + " (" + IdText(t.frame->id, extended) + ")") +
            " remote frame [" + std::to_string(t.frame->len) + "]";
  } else if (index < 0) {
    line += "unknown " + IdText(t.frame->id, (t.frame->type & drox::mtExtended) != 0) + " [" +
            std::to_string(t.frame->len) + "]";
    // Four bytes hold a space, two hex digits and the terminator.
    char b[4];
    for (int i = 0; i < t.frame->len; ++i) {
      std::snprintf(b, sizeof b, " %02X", t.frame->data[static_cast<size_t>(i)]);
      line += b;
    }
  } else {
    const TDbMessage& m = mon.Database().Messages()[static_cast<size_t>(index)];
    // The identifier shown here is the database message's, not the frame's.
    line += m.name + " (" + IdText(m.id, m.extended) + ")";
    if (mon.Mismatch() != monitor::fmNone) {
      // On a mismatch the raw bytes follow; the signal loop below still runs and shows only the
      // entries Decoded marks present.
      line += " not decoded: " + monitor::MismatchText(mon.Mismatch(), m, *t.frame) + " [" + std::to_string(t.frame->len) + "]";
      char b[4];
      for (int i = 0; i < t.frame->len; ++i) {
        std::snprintf(b, sizeof b, " %02X", t.frame->data[static_cast<size_t>(i)]);
        line += b;
      }
    }
    for (size_t k = 0; k < m.signals.size(); ++k) {
      const auto& d = mon.Decoded()[k];
      if (d.present) line += "  " + m.signals[k].name + " " + ValueText(m.signals[k], d);
    }
  }
  line += '\n';
  // Names come from the database files: a terminal never gets their control bytes.
  std::fputs(platform::TerminalSafe(line, line.size(), true).c_str(), stdout);
}

// Text cut to `width` bytes of display, ending in "~" when cut (whole UTF-8 characters only).
std::string Fit(const std::string& text, size_t width) {
  // Below a width of 2 there is no room for a character and the tilde, so the text is returned
  // whole.
  if (text.size() <= width || width < 2) return text;
  size_t end = width - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "~";
}

// One row per message (count, period, jitter, cycle time, age), its signals under it. `columns`:
// the width to fit (a terminal's), 0 for none; the message names give way first, so that the age
// column stays on a line of 80 columns.
std::vector<std::string> SummaryLines(const TBusMonitor& mon, int64_t now_us, const std::string& filter,
                                      int columns) {
  constexpr int kFigures = 62;  // the columns after the name
  // E.g. an 80-column terminal gives 80 - 62 - 1 = 17 for the names; with no width they get 28,
  // and the clamp keeps them between 10 and 28.
  const int name_width = columns > 0 ? std::clamp(columns - kFigures - 1, 10, 28) : 28;
  std::vector<std::string> lines;
  char b[256];
  std::snprintf(b, sizeof b, "%-*s %-10s %9s %10s %9s %9s %9s", name_width, "message", "id", "count", "period ms",
                "jitter ms", "cycle ms", "age s");
  lines.emplace_back(b);
  const auto& msgs = mon.Database().Messages();
  for (size_t i = 0; i < msgs.size(); ++i) {
    const TDbMessage& m = msgs[i];
    if (!filter.empty() && m.name.find(filter) == std::string::npos) continue;
    const monitor::TMessageStats& st = mon.Stats(i);
    // The age is the time since the message's last frame, in seconds; a message never seen shows a
    // dash.
    const std::string age = st.count ? Number(static_cast<double>(now_us - st.last_us) / 1e6, 3) : "-";
    std::snprintf(b, sizeof b, "%-*s %-10s %9llu %10s %9s %9s %9s", name_width,
                  Fit(platform::TerminalSafe(m.name), static_cast<size_t>(name_width)).c_str(), IdText(m.id, m.extended).c_str(),
                  static_cast<unsigned long long>(st.count), Number(st.PeriodMs(), 5).c_str(),
                  Number(st.JitterMs(), 3).c_str(), m.cycle_ms > 0 ? std::to_string(m.cycle_ms).c_str() : "-",
                  age.c_str());
    lines.emplace_back(b);
    for (size_t k = 0; k < m.signals.size(); ++k) {
      const TDbSignal& s = m.signals[k];
      const monitor::TSignalStats& ss = st.signals[k];
      std::string value = !ss.count ? "-" : !ss.last_available ? kNotAvailable : Number(ss.last);
      // The table is looked up by the raw value recovered from the last physical value, (last -
      // offset) / factor rounded; e.g. last 5, offset 1, factor 2 gives raw 2.
      if (ss.count && ss.last_available && s.enumerated)
        if (const std::string* text = s.ValueText(static_cast<int64_t>(std::llround((ss.last - s.offset) / s.factor))))
          value = *text;
      // The unit is shown only when the value shown is the number itself, not a table text or Not
      // Available.
      const bool number = ss.count && ss.last_available && value == Number(ss.last);
      // min and max show a dash when every sample was Not Available, and a count of Not Available
      // samples follows when there was any.
      std::snprintf(b, sizeof b, "    %-24s %14s %-6s min %-10s max %-10s%s", platform::TerminalSafe(s.name).c_str(),
                    platform::TerminalSafe(value, 64).c_str(), number ? platform::TerminalSafe(s.unit, 32).c_str() : "", ss.count > ss.not_available ? Number(ss.min).c_str() : "-",
                    ss.count > ss.not_available ? Number(ss.max).c_str() : "-",
                    ss.not_available ? ("  " + std::to_string(ss.not_available) + " x Not Available").c_str() : "");
      lines.emplace_back(b);
    }
  }
  // The last row holds the totals over all frames, including those of unknown identifiers.
  std::snprintf(b, sizeof b, "frames %llu   unknown identifiers %llu   error frames %llu   lost %llu",
                static_cast<unsigned long long>(mon.Frames()), static_cast<unsigned long long>(mon.Unknown()),
                static_cast<unsigned long long>(mon.ErrorFrames()), static_cast<unsigned long long>(mon.LostFrames()));
  lines.emplace_back(b);
  return lines;
}

}  // namespace kelo::cli
