// drox send: frames onto a net.
#include "DroxTool.h"

#include <string>
#include <vector>

#include "Drox.FrameText.h"

namespace kelo::drox::tool {

// args[0] is the net and each later argument is one frame. Any argument longer than "-" that
// starts with '-' is refused before any frame is parsed. The first frame that fails to parse stops
// parsing, with why set by ParseFrameText.
bool ParseSend(const std::vector<std::string>& args, TSendOptions* o, std::string* why) {
  if (args.size() < 2) return *why = "needs a net and at least one frame", false;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].size() > 1 && args[i][0] == '-') return *why = "unknown option " + QuotedExcerpt(args[i]), false;
  o->key = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    TFrame f;
    if (!ParseFrameText(args[i], &f, why)) return false;
    o->frames.push_back(f);
  }
  return true;
}

int Send(TDroxSession& s, const TSendOptions& o) {
  TNetInfo net;
  if (std::string why; !FindNet(s, o.key, &net, &why)) return NetError("send", why);
  THandle client = 0, nh = 0;
  if (uint32_t r = s.RegisterClient("drox send", &client); r) return Fail("registering the client", r);
  uint32_t r = s.Connect(client, net.name, &nh);
  size_t i = 0;
  // Frames are written in order and the loop stops at the first failure. On a failure, i is one
  // past the failing frame.
  for (; i < o.frames.size() && !r; ++i) r = s.Write(client, nh, o.frames[i], -1);
  // The client is removed whether the send succeeded or failed.
  s.RemoveClient(client);
  if (!r) return 0;
  // For example, if the third frame fails, i is 3 and frames[2] is described. If Connect failed, i
  // is 0 and the first frame is used.
  const TFrame& f = o.frames[i ? i - 1 : 0];
  std::string words;
  if (r == drIllMode && (f.type & mtFd) && !net.fd) words = "a CAN FD frame on a classic net (" + net.name + ")";
  else if (r == drIllMode) words = "the net does not take this frame in its mode (an interface of classic frames only)";
  else if (r == drIllParamVal) words = "the frame is not valid (identifier or length)";
  return Fail("sending", r, words);
}

}  // namespace kelo::drox::tool
