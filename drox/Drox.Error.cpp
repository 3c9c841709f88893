/*
 * Turns the numeric result codes of the droxd wire into the layer's one error value. ErrorKindOf
 * picks a single kind by testing the code in a fixed order, ResultWords spells out every part of
 * the code that is set, and ErrorOf joins both with the code itself.
 */
#include "Drox.Error.h"

namespace kelo::drox {

// The first test that matches decides, so a code with several bits set gets the earliest kind:
// drNoDriver outranks everything, and the drIllMask field outranks the resource, request, queue
// and bus bits.
TDroxErrorKind ErrorKindOf(uint32_t r) {
  if (r == drOk) return TDroxErrorKind::dekNone;
  if (r & drNoDriver) return TDroxErrorKind::dekNoDaemon;
  // The field under drIllMask is compared for equality rather than tested bit by bit, so exactly
  // one of its values can match.
  const uint32_t ill = r & drIllMask;
  if (ill == drIllHw || ill == drIllNet || ill == drIllClient) return TDroxErrorKind::dekNoSuchObject;
  if (ill == drHwInUse || ill == drNetInUse) return TDroxErrorKind::dekInUse;
  if (r & drResource) return TDroxErrorKind::dekResource;
  if (r & (drIllParamType | drIllParamVal | drIllFunction | drIllMode)) return TDroxErrorKind::dekBadRequest;
  if (r & (drQRcvEmpty | drQOverrun | drQXmtFull | drXmtFull)) return TDroxErrorKind::dekQueue;
  if (r & (drBusOff | drBusPassive | drBusHeavy | drBusLight | drOverrun | drRegTest)) return TDroxErrorKind::dekBus;
  return TDroxErrorKind::dekUnknown;
}

TDroxError ErrorOf(uint32_t result, std::string text) {
  TDroxError e;
  e.kind = ErrorKindOf(result);
  e.result = result;
  // Words from ResultWords fill in only a missing text on a failing code: drOk with an empty text
  // stays empty, and a given text is kept even for drOk.
  e.text = text.empty() && result != drOk ? ResultWords(result) : std::move(text);
  return e;
}

std::string ResultWords(uint32_t r) {
  std::string s;
  // Every phrase whose condition holds is appended, joined by "; ". For example, drBusOff together
  // with drQOverrun reads "the hardware is bus off (drox reset HW ends it); the receive queue
  // overflowed: frames were lost".
  auto add = [&](bool cond, const char* words) {
    if (cond) s += (s.empty() ? "" : "; ") + std::string(words);
  };
  add(r & drNoDriver, "droxd cannot be reached");
  const uint32_t ill = r & drIllMask;
  add(ill == drHwInUse, "the hardware is in use by another net");
  add(ill == drNetInUse, "the net is in use (a client is on it, or its number is taken)");
  add(ill == drIllHw, "no such hardware");
  add(ill == drIllNet, "no such net");
  add(ill == drIllClient, "no such client (it was removed)");
  add(r & drBusOff, "the hardware is bus off (drox reset HW ends it)");
  add(r & drBusPassive, "the controller is error passive");
  add(r & drBusHeavy, "the error counters passed the warning level");
  add(r & drBusLight, "errors on the bus");
  add(r & drXmtFull, "the controller's transmit buffer is full");
  add(r & drOverrun, "the controller lost frames");
  add(r & drQRcvEmpty, "no frame was waiting");
  add(r & drQOverrun, "the receive queue overflowed: frames were lost");
  add(r & drQXmtFull, "the transmit queue is full: the bus takes the frames slower than they come");
  add(r & drRegTest, "the controller failed its register test");
  add(r & drResource, "droxd is out of handles or memory");
  add(r & drIllParamType, "droxd does not know this request or parameter");
  add(r & drIllParamVal, "a value droxd does not take");
  add(r & drUnknown, "an unexpected error");
  add(r & drIllFunction, "droxd does not know this request");
  add(r & drIllMode, "the request does not fit the mode of the net or the hardware");
  return s;
}

}  // namespace kelo::drox
