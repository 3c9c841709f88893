// drox net: register a net that stays, or remove one.
#include "DroxTool.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Drox.FrameText.h"

namespace kelo::drox::tool {

// There are two forms. One is "remove NET" with exactly two arguments. The other is "add NAME HW"
// followed by option and value pairs, and the added net is marked to stay.
bool ParseNet(const std::vector<std::string>& args, TNetOptions* o, std::string* why) {
  if (!args.empty() && args[0] == "remove") {
    if (args.size() != 2) return *why = args.size() < 2 ? "remove needs a net" : "remove takes one net, not more", false;
    o->remove = true;
    o->key = args[1];
    return true;
  }
  if (args.size() < 3 || args[0] != "add") return *why = "add NAME HW ... or remove NET", false;
  o->net.name = args[1];
  o->net.persistent = true;
  uint32_t hw = 0;
  // The hardware is taken from 1 to 255, and 0 is refused.
  if (!ParseU32(args[2], &hw) || hw == 0 || hw > 255) return *why = "add: bad hardware " + QuotedExcerpt(args[2]), false;
  o->net.hardware = static_cast<THandle>(hw);
  bool have_rate = false;
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--btr" && a != "--fd" && a != "--handle") return *why = "add: unknown option " + QuotedExcerpt(a), false;
    if (i + 1 >= args.size()) return *why = "add: " + a + " needs a value", false;
    const std::string& v = args[++i];
    uint32_t n = 0;
    if (a == "--btr") {
      // The word is read in base 16, with a leading "0x" stripped first, so "0x1C" and "1C" both
      // give 0x1C. It must fit in 16 bits.
      if (!ParseU32(v.rfind("0x", 0) == 0 ? v.substr(2) : v, &n, 16) || n > 0xFFFF)
        return *why = "add: bad --btr " + QuotedExcerpt(v) + " (a register word in hex)", false;
      o->net.btr = static_cast<uint16_t>(n);
      o->net.use_btr = true;
      have_rate = true;
    } else if (a == "--fd") {
      std::string error;
      if (!ParseFdBitrateText(v, &o->net.nominal, &o->net.data, &error)) return *why = "add: " + error, false;
      o->net.fd = true;
      // Both --btr and --fd may be given. use_btr ends as the last of them set it.
      o->net.use_btr = false;
      have_rate = true;
    } else {
      // --handle accepts values up to 64.
      if (!ParseU32(v, &n) || n > 64) return *why = "add: bad --handle " + QuotedExcerpt(v) + " (1 to 64)", false;
      o->net.handle = static_cast<THandle>(n);
    }
  }
  // A net needs a timing, either from --btr or from --fd.
  if (!have_rate) return *why = "add: needs --btr or --fd", false;
  return true;
}

int Net(TDroxSession& s, const TNetOptions& o) {
  if (o.remove) {
    TNetInfo net;
    if (std::string why; !FindNet(s, o.key, &net, &why)) return NetError("net remove", why);
    const uint32_t r = s.RemoveNet(net.handle);
    return r ? Fail("removing the net", r) : 0;
  }
  THandle h = 0;
  // The text droxd reports is preferred. Only when it is empty does drIllParamVal get the generic
  // hint.
  if (uint32_t r = s.RegisterNet(o.net, &h); r) {
    const std::string told = s.LastErrorText();
    return Fail("registering the net", r,
                !told.empty() ? told
                : r == drIllParamVal ? "the name is taken or not valid (1 to 20 printable characters), or a timing "
                                       "is out of range"
                                     : "");
  }
  // This prints the handle droxd assigned to the new net.
  std::printf("net %u \"%s\"\n", h, o.net.name.c_str());
  return 0;
}

}  // namespace kelo::drox::tool
