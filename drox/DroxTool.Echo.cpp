// drox echo: every frame of a net sent back with its identifier plus one.
#include "DroxTool.h"

#include <csignal>
#include <string>
#include <vector>

#include "Drox.FrameText.h"

namespace kelo::drox::tool {

bool ParseEcho(const std::vector<std::string>& args, TEchoOptions* o, std::string* why) {
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t v = 0;
    if (args[i] == "-n") {
      if (i + 1 >= args.size() || !ParseU32(args[i + 1], &v))
        return *why = "-n takes a number of frames, not " + (i + 1 < args.size() ? Shown(args[i + 1]) : "nothing"), false;
      o->count = v, ++i;
    } else if (o->key.empty() && !args[i].empty() && args[i][0] != '-') {
      o->key = args[i];
    } else {
      return *why = "bad argument " + QuotedExcerpt(args[i]), false;
    }
  }
  return true;
}

// Sends every frame of a net back at once with its identifier plus one (a link check and the
// far end of round-trip measurements), until SIGINT, SIGTERM or -n COUNT frames.
int Echo(TDroxSession& s, const TEchoOptions& o) {
  TNetInfo net;
  if (std::string why; !FindNet(s, o.key, &net, &why)) return NetError("echo", why);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  THandle client = 0, nh = 0;
  uint32_t r = Listen(s, "drox echo", net, &client, &nh);
  if (r) return Fail("connecting", r);
  std::vector<TRxFrame> frames;
  long seen = 0;
  while ((o.count < 0 || seen < o.count) && !StopSignal()) {
    r = s.ReadMany(client, &frames, kMaxReadBatch, 200);
    if (frames.empty() && (r & drIllMask)) break;
    if (frames.empty() && (r & drNoDriver)) return Fail("reading the frames", r, "droxd went away");
    for (const TRxFrame& rx : frames) {
      if (rx.frame.type & mtStatus) continue;
      TFrame back = rx.frame;
      back.id = (back.id + 1) & ((back.type & mtExtended) ? 0x1FFFFFFFu : 0x7FFu);
      s.Write(client, nh, back, 1000);
      ++seen;
    }
  }
  s.RemoveClient(client);
  return 0;
}

}  // namespace kelo::drox::tool
