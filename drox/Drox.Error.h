// The one error value of the drox layer: a kind from one enum and the text a user reads, as a
// return value (never a global or thread-local last error). The droxd wire and libDROXBasic keep
// their numeric result codes (TDroxResult, DROXBASIC_ERROR_*); ErrorOf turns such a code into the
// value at that edge, and the value keeps the code for the edges that hand it on.
#pragma once

#include <cstdint>
#include <string>

#include "Drox.Types.h"

namespace kelo::drox {

enum class TDroxErrorKind {
  dekNone,
  dekNoDaemon,       // droxd cannot be reached or started
  dekRefusedDaemon,  // a daemon answers that is not to be trusted (another user's), or its folder is not private
  dekNoSuchObject,   // the hardware, net or client named does not exist (any more)
  dekInUse,          // the hardware or net is taken
  dekBus,            // the bus or the controller: bus off, error passive, frames lost
  dekQueue,          // a queue: empty, full or overflowed
  dekResource,       // droxd is out of handles or memory
  dekBadRequest,     // a request, parameter or value droxd does not take, or one that does not fit the mode
  dekUnknown,
};

struct TDroxError {
  TDroxErrorKind kind = TDroxErrorKind::dekNone;
  uint32_t result = drOk;  // the wire's result code it stands for (drNoDriver for a daemon not reached)
  std::string text;        // what the user reads

  explicit operator bool() const { return kind != TDroxErrorKind::dekNone; }
  const std::string& Text() const { return text; }
};

// The kind of a wire result code (dekNone for drOk).
TDroxErrorKind ErrorKindOf(uint32_t result);
// The error value of a wire result code, with `text` or else the code's words (ResultWords).
TDroxError ErrorOf(uint32_t result, std::string text = {});
// What a result code says, in words, for messages: "the hardware is bus off (drox reset HW ends
// it)"; the code's name (ResultText, "BUSOFF") tells a user nothing. Several bits: "; " between.
std::string ResultWords(uint32_t result);

}  // namespace kelo::drox
