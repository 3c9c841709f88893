// drox status: hardware, nets, clients and SocketCAN interfaces, as lines or one JSON document.
#include "DroxTool.h"

#include <optional>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Drox.BusStatistics.h"
#include "Drox.Socketcand.h"

namespace kelo::drox::tool {

namespace {

// Text as a JSON string: quotes, backslashes and control characters escaped; a byte that is not
// part of valid UTF-8 as U+FFFD.
std::string JsonString(const std::string& text) {
  // Bytes are scanned one sequence at a time. ASCII passes through unless it must be escaped.
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      out += hex;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The lead byte gives the sequence length. 0xC2–0xDF take two bytes and 0xF0–0xF4 take four.
      // Any other byte from 0xE0 takes three, and 0x80–0xC1 take none, so they are replaced.
      const size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool valid = n > 0 && i + n <= text.size();
      for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(text, i, n);
        i += n;
      } else {
        // Each bad byte gets one replacement, and the scan resumes at the byte after it.
        out += "\\uFFFD";
        ++i;
      }
    }
  }
  return out + "\"";
}

// This formats a fixed-point number with the given decimals, so Fixed(12.3456, 3) gives "12.346".
std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The bus statistics as a JSON object.
std::string StatisticsJson(const TBusStatistics& st) {
  // A net of 0 is written as null. Elapsed nanoseconds become seconds with three decimals, and
  // busy nanoseconds become whole microseconds.
  std::string o = "{\"net\":" + (st.net ? std::to_string(st.net) : "null") +
                  ",\"nominal_bitrate\":" + std::to_string(st.nominal_bitrate) +
                  ",\"data_bitrate\":" + std::to_string(st.data_bitrate) +
                  ",\"elapsed_s\":" + Fixed(st.elapsed_ns / 1e9, 3) +
                  ",\"load_percent\":" + Fixed(st.LoadPercent(), 3) +
                  ",\"mean_load_percent\":" + Fixed(st.MeanLoadPercent(), 3) +
                  ",\"frames_per_second\":" + std::to_string(st.frames_last_second) +
                  ",\"mean_frames_per_second\":" + Fixed(st.MeanFramesPerSecond(), 3) +
                  ",\"frames\":" + std::to_string(st.frames) + ",\"wire_bits\":" + std::to_string(st.wire_bits) +
                  ",\"bus_time_us\":" + std::to_string(st.busy_ns / 1000) +
                  ",\"error_frames_last_second\":" + std::to_string(st.error_frames_last_second) +
                  ",\"error_frames\":{";
  // Each error kind gets a key followed by a comma. The closing "total" key means no comma
  // dangles.
  for (int k = 0; k < bkKindCount; ++k)
    o += std::string("\"") + BusErrorKindName(static_cast<TBusErrorKind>(k)) + "\":" + std::to_string(st.error_frames[k]) + ",";
  o += "\"total\":" + std::to_string(st.ErrorFrames()) + "},\"overruns\":{\"controller\":" +
       std::to_string(st.controller_overruns) + ",\"queue\":" + std::to_string(st.queue_overruns) + "},\"nodes\":[";
  // Nodes are separated by commas that are written before each node but the first.
  for (size_t i = 0; i < st.nodes.size(); ++i) {
    const TNodeStatistics& n = st.nodes[i];
    o += std::string(i ? "," : "") + "{\"client\":" + std::to_string(n.client) + ",\"name\":" + JsonString(n.name) +
         ",\"net\":" + std::to_string(n.net) + ",\"state\":" + JsonString(NodeStateName(n.state)) +
         ",\"transmit_errors\":" + std::to_string(n.tec) + ",\"receive_errors\":" + std::to_string(n.rec) +
         ",\"lost\":" + std::to_string(n.lost) + "}";
  }
  return o + "]}";
}

// The bus statistics as two indented lines under their hardware's.
std::string StatisticsText(const TBusStatistics& st) {
  // This produces two lines indented six spaces, so they sit under the hardware line they belong
  // to.
  std::string o = "      bus: load " + Fixed(st.LoadPercent(), 2) + " % (mean " + Fixed(st.MeanLoadPercent(), 2) + " %), " +
                  std::to_string(st.frames_last_second) + " frames/s (mean " + Fixed(st.MeanFramesPerSecond(), 1) +
                  "), " + std::to_string(st.frames) + " frames, " + std::to_string(st.wire_bits) + " bits on the wire\n" +
                  "      error frames " + std::to_string(st.ErrorFrames()) + " (";
  // Error kinds are listed in order of their enum values, from 0 up to bkKindCount.
  for (int k = 0; k < bkKindCount; ++k)
    o += std::string(k ? ", " : "") + BusErrorKindName(static_cast<TBusErrorKind>(k)) + " " + std::to_string(st.error_frames[k]);
  o += "), " + std::to_string(st.error_frames_last_second) + " in the last second; overruns: controller " +
       std::to_string(st.controller_overruns) + ", queue " + std::to_string(st.queue_overruns) + "\n";
  return o;
}

}  // namespace

// The status of droxd: hardware, nets, clients, SocketCAN; as lines, or as one JSON document.
int Status(TDroxSession& s, bool json) {
  std::vector<THardwareInfo> hws;
  std::vector<TNetInfo> nets;
  std::vector<TClientInfo> clients;
  // If any of the four listings fails, status ends through Fail and prints nothing.
  if (uint32_t r = s.ListHardware(&hws); r) return Fail("listing hardware", r);
  if (uint32_t r = s.ListNets(&nets); r) return Fail("listing nets", r);
  if (uint32_t r = s.ListClients(&clients); r) return Fail("listing clients", r);
  TSocketCanStatus can;
  if (uint32_t r = s.SocketCanStatus(&can); r) return Fail("reading the SocketCAN status", r);
  // These are the figures of one virtual hardware, gathered before any output so that the JSON and
  // text paths share them.
  struct THwFigures {
    TFaults faults;
    uint32_t error_frames = 0, error_us = 0, load = 0;  // load: per mille
  };
  // SocketCAN hardware is skipped, so only virtual hardware gets an entry here.
  std::map<THandle, THwFigures> figures;  // of the virtual hardware
  for (const auto& h : hws) {
    if (h.kind == hkSocketCan) continue;
    THwFigures& f = figures[h.handle];
    s.GetFaults(h.handle, &f.faults);
    s.GetParam(poHardware, h.handle, hpErrorFrames, &f.error_frames);
    s.GetParam(poHardware, h.handle, hpErrorBusTime, &f.error_us);
    s.GetParam(poHardware, h.handle, hpBusLoad, &f.load);
  }
  // The bus statistics of every hardware (none from a droxd of before).
  std::map<THandle, TBusStatistics> stats;
  // When BusStatistics fails, no entry is made, and the output simply leaves out that hardware's
  // statistics.
  for (const auto& h : hws)
    if (TBusStatistics st; s.BusStatistics(poHardware, h.handle, &st) == drOk) stats[h.handle] = std::move(st);
  // A net carries the load of its hardware's bus while the hardware runs it.
  auto net_load = [&](const TNetInfo& n) -> std::optional<uint32_t> {
    for (const auto& h : hws)
      if (h.handle == n.hardware && h.net == n.handle && figures.count(h.handle)) return figures[h.handle].load;
    return std::nullopt;
  };
  struct TClientFigures {
    uint32_t state = 0, tec = 0, rec = 0;
  };
  // There is one entry per client, at the same index as in clients.
  std::vector<TClientFigures> client_figures(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    s.GetParam(poClient, clients[i].handle, cpBusState, &client_figures[i].state);
    s.GetParam(poClient, clients[i].handle, cpTxErrorCount, &client_figures[i].tec);
    s.GetParam(poClient, clients[i].handle, cpRxErrorCount, &client_figures[i].rec);
  }
  // A state of 0 shows the given word, such as "ok" or "error active". Any other state shows its
  // result text.
  const auto state_text = [](uint32_t state, const char* ok) { return state ? ResultText(state) : std::string(ok); };
  // Per mille becomes a percent with one decimal, so 347 gives "34.7" and 5 gives "0.5".
  const auto percent = [](uint32_t per_mille) {
    return std::to_string(per_mille / 10) + "." + std::to_string(per_mille % 10);
  };
  if (json) {
    // The whole JSON document is built in one string and written with a single fputs.
    std::string o = "{\"runtime_dir\":" + JsonString(s.RuntimeDir()) + ",\"hardware\":[";
    for (size_t i = 0; i < hws.size(); ++i) {
      const THardwareInfo& h = hws[i];
      o += std::string(i ? "," : "") + "{\"handle\":" + std::to_string(h.handle) + ",\"name\":" + JsonString(h.name) +
           ",\"kind\":\"" + (h.kind == hkSocketCan ? "socketcan" : "virtual") + "\",\"channel\":" +
           std::to_string(h.channel) + ",\"channel_count\":" + std::to_string(h.channel_count) +
           ",\"net\":" + (h.net ? std::to_string(h.net) : "null") + ",\"bus_state\":" +
           JsonString(state_text(h.bus_state, "ok")) + ",\"bitrate_fixed\":" + (h.bitrate_fixed ? "true" : "false");
      // The "statistics" key appears only where BusStatistics succeeded. The load, error and fault
      // keys appear only for virtual hardware.
      if (const auto it = stats.find(h.handle); it != stats.end()) o += ",\"statistics\":" + StatisticsJson(it->second);
      if (const auto it = figures.find(h.handle); it != figures.end()) {
        const THwFigures& f = it->second;
        o += ",\"load_percent\":" + percent(f.load) + ",\"error_frames\":" + std::to_string(f.error_frames) +
             ",\"error_bus_time_us\":" + std::to_string(f.error_us) + ",\"faults\":{\"drop_percent\":" +
             std::to_string(f.faults.drop_percent) + ",\"corrupt_percent\":" + std::to_string(f.faults.corrupt_percent) +
             ",\"corrupt_delivered_percent\":" + std::to_string(f.faults.corrupt_delivered_percent) +
             ",\"delay_us\":" + std::to_string(f.faults.delay_us) + ",\"bus_off\":" +
             (f.faults.bus_off ? "true" : "false") + ",\"bus_time\":" + (f.faults.bus_time ? "true" : "false") +
             ",\"seed\":" + std::to_string(f.faults.seed) + "}";
      }
      o += "}";
    }
    o += "],\"nets\":[";
    for (size_t i = 0; i < nets.size(); ++i) {
      const TNetInfo& n = nets[i];
      const auto load = net_load(n);
      o += std::string(i ? "," : "") + "{\"handle\":" + std::to_string(n.handle) + ",\"name\":" + JsonString(n.name) +
           ",\"hardware\":" + std::to_string(n.hardware) + ",\"fd\":" + (n.fd ? "true" : "false") +
           ",\"nominal_bitrate\":" + std::to_string(n.nominal_bitrate) +
           ",\"data_bitrate\":" + (n.fd ? std::to_string(n.data_bitrate) : "null") +
           ",\"load_percent\":" + (load ? percent(*load) : "null") +
           ",\"clients\":" + std::to_string(n.client_count) + ",\"socketcand_bus\":" +
           JsonString(SocketcandBusName(n.name)) + ",\"log_channel\":" + JsonString(LogChannelOfNet(n)) +
           ",\"stays\":" + (n.persistent ? "true" : "false") + "}";
    }
    o += "],\"clients\":[";
    for (size_t i = 0; i < clients.size(); ++i) {
      const TClientInfo& c = clients[i];
      const TClientFigures& f = client_figures[i];
      o += std::string(i ? "," : "") + "{\"handle\":" + std::to_string(c.handle) + ",\"name\":" + JsonString(c.name) +
           ",\"pid\":" + std::to_string(c.pid) + ",\"net\":" + (c.net ? std::to_string(c.net) : "null") +
           ",\"queued\":" + std::to_string(c.queued) + ",\"lost\":" + std::to_string(c.lost) +
           ",\"bus_state\":" + JsonString(state_text(f.state, "error active")) +
           ",\"transmit_errors\":" + std::to_string(f.tec) + ",\"receive_errors\":" + std::to_string(f.rec) + "}";
    }
    o += "],\"socketcan\":{\"availability\":\"";
    // Any availability other than saOn or saUnavailable is written as "off".
    o += can.availability == saOn ? "on" : can.availability == saUnavailable ? "unavailable" : "off";
    o += "\",\"reason\":" + JsonString(can.reason) + ",\"may_configure\":" + (can.may_configure ? "true" : "false") +
         ",\"interfaces\":[";
    for (size_t i = 0; i < can.interfaces.size(); ++i) {
      const TSocketCanInterface& x = can.interfaces[i];
      // An interface with an empty kind is written as "can".
      o += std::string(i ? "," : "") + "{\"name\":" + JsonString(x.link.name) + ",\"kind\":" +
           JsonString(x.link.kind.empty() ? "can" : x.link.kind) +
           ",\"hardware\":" + (x.hardware ? std::to_string(x.hardware) : "null") + ",\"up\":" +
           (x.link.up ? "true" : "false") + ",\"state\":" + JsonString(CanLinkStateText(x.link.state)) +
           ",\"bitrate\":" + (x.link.bitrate ? std::to_string(x.link.bitrate) : "null") +
           ",\"data_bitrate\":" + (x.link.fd_mode ? std::to_string(x.link.data_bitrate) : "null") +
           ",\"fd_frames\":" + (x.link.CarriesFd() ? "true" : "false") + ",\"in_use\":" +
           (x.in_use ? "true" : "false") + ",\"note\":" + JsonString(x.note) + "}";
    }
    // These close the interfaces array, the socketcan object and the outer object.
    o += "]}}\n";
    std::fputs(o.c_str(), stdout);
    return 0;
  }
  std::printf("droxd at %s\nhardware:\n", Shown(s.RuntimeDir()).c_str());
  for (const auto& h : hws) {
    if (h.kind == hkSocketCan) {  // a real bus: its details follow under SocketCAN
      std::printf("  %u  %s  net %u  %s%s\n", h.handle, h.name.c_str(), h.net, state_text(h.bus_state, "ok").c_str(),
                  h.bitrate_fixed ? "  bit rate fixed" : "");
      if (const auto it = stats.find(h.handle); it != stats.end()) std::fputs(StatisticsText(it->second).c_str(), stdout);
      continue;
    }
    // This lookup always finds an entry, because the loop above inserted one for every hardware
    // that is not SocketCAN.
    const THwFigures& f = figures[h.handle];
    std::printf("  %u  %s, channel %u of %u  net %u  %s  load %s %%  drop %u%%  corrupt %u%%  corrupt delivered %u%%"
                "  delay %u us  bus time %s  error frames %u (%u us of bus time)\n",
                h.handle, h.name.c_str(), h.channel, h.channel_count, h.net, state_text(h.bus_state, "ok").c_str(),
                percent(f.load).c_str(), f.faults.drop_percent, f.faults.corrupt_percent,
                f.faults.corrupt_delivered_percent, f.faults.delay_us, f.faults.bus_time ? "on" : "off", f.error_frames,
                f.error_us);
    if (const auto it = stats.find(h.handle); it != stats.end()) std::fputs(StatisticsText(it->second).c_str(), stdout);
  }
  std::printf("nets:\n");
  for (const auto& n : nets) {
    // A net with no load prints "-" and leaves out the percent sign.
    const auto load = net_load(n);
    // The bus name under which droxd's socketcand server (droxd --socketcand) offers the net.
    std::printf("  %-3u %-20s hw %u  %s %u bit/s%s%s  clients %u  load %s%s  socketcand bus %s%s\n", n.handle,
                n.name.c_str(), n.hardware, n.fd ? "FD" : "classic", n.nominal_bitrate, n.fd ? " / data " : "",
                n.fd ? std::to_string(n.data_bitrate).c_str() : "", n.client_count,
                load ? percent(*load).c_str() : "-", load ? " %" : "", SocketcandBusName(n.name).c_str(),
                n.persistent ? "  (stays)" : "");
  }
  std::printf("clients:\n");
  for (size_t i = 0; i < clients.size(); ++i) {
    const TClientInfo& c = clients[i];
    const TClientFigures& f = client_figures[i];
    // The bus state and error counts come from client_figures, which is read by the same index.
    std::printf("  %-3u %-24s pid %d  net %u  queued %u  lost %u  %s (errors: transmit %u, receive %u)\n", c.handle,
                c.name.c_str(), c.pid, c.net, c.queued, c.lost, state_text(f.state, "error active").c_str(), f.tec,
                f.rec);
  }
  // The SocketCAN section is the text of SocketCanStatusText and ends the output.
  std::fputs(SocketCanStatusText(can).c_str(), stdout);
  return 0;
}

}  // namespace kelo::drox::tool
