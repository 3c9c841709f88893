// Error frames as the drivers of Linux (SocketCAN) hand them out, which is how droxd hands them to
// a client that asks for them (cpErrorMask) and how drox dump, candump and the log forms show them:
// a TFrame of type mtError whose identifier holds the error classes (kErr...: 0x08 protocol
// violation, 0x80 bus error, ...) and whose eight data bytes say more:
//   data[1]  controller problems (kCtrl...: warning, error passive, back to error active, overflow)
//   data[2]  the kind of protocol violation (kProt...: bit, form, stuff error; 0x80 on transmission)
//   data[3]  where in the frame it happened (kLoc...: the segment codes of an SJA1000's error code
//            capture, which SocketCAN took over)
//   data[6]  the node's transmit error counter, data[7] its receive error counter (class kErrCnt)
//
// droxd makes an error frame for every disturbed transmission (drox faults --corrupt). Its kind
// follows from the bit that was disturbed (DisturbanceAt, Drox.BusTime.h): a stuff bit gives a stuff
// error, a bit from the start of frame to the end of the data a bit error, a bit of the CRC
// sequence a CRC error, the CRC delimiter, ACK delimiter and end of frame a form error, the ACK slot
// an ACK error. Each node gets it with its own counters; the sender's copy says "on transmission".
// A node also hears of its own controller: warning, error passive, back to error active, bus off,
// restarted after a reset, and frames its controller lost (an overrun).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Drox.Types.h"

namespace kelo::drox {

// Error classes: the identifier of an error frame.
enum TErrorClass : uint32_t {
  kErrTxTimeout = 0x001,
  kErrLostArbitration = 0x002,
  kErrCtrl = 0x004,        // controller problems, data[1]
  kErrProt = 0x008,        // protocol violation, data[2] and data[3]
  kErrTransceiver = 0x010,
  kErrAck = 0x020,         // no acknowledgement of a transmission
  kErrBusOff = 0x040,
  kErrBusError = 0x080,    // a disturbance on the bus (an error frame on the wire)
  kErrRestarted = 0x100,   // the controller was restarted after bus off
  kErrCnt = 0x200,         // data[6] and data[7] hold the error counters
  kErrClassMask = 0x1FFFFFFF,  // every class: what candump -e asks for
};
// data[1]
enum TCtrlProblem : uint8_t {
  kCtrlRxOverflow = 0x01, kCtrlTxOverflow = 0x02, kCtrlRxWarning = 0x04, kCtrlTxWarning = 0x08,
  kCtrlRxPassive = 0x10, kCtrlTxPassive = 0x20, kCtrlActive = 0x40,
};
// data[2]
enum TProtViolation : uint8_t {
  kProtBit = 0x01, kProtForm = 0x02, kProtStuff = 0x04, kProtBit0 = 0x08, kProtBit1 = 0x10,
  kProtOverload = 0x20, kProtActive = 0x40, kProtTx = 0x80,
};
// data[3]
enum TProtLocation : uint8_t {
  kLocUnspecified = 0x00, kLocSof = 0x03, kLocId28To21 = 0x02, kLocId20To18 = 0x06, kLocSrtr = 0x04,
  kLocIde = 0x05, kLocId17To13 = 0x07, kLocId12To05 = 0x0F, kLocId04To00 = 0x0E, kLocRtr = 0x0C,
  kLocRes1 = 0x0D, kLocRes0 = 0x09, kLocDlc = 0x0B, kLocData = 0x0A, kLocCrcSequence = 0x08,
  kLocCrcDelimiter = 0x18, kLocAck = 0x19, kLocAckDelimiter = 0x1B, kLocEof = 0x1A, kLocIntermission = 0x12,
};

// The kinds of error frame that the bus statistics count: the five errors of CAN, and "other" for
// an error frame that says none of them (a log's error frame without details).
enum TBusErrorKind : uint8_t { bkBit, bkStuff, bkForm, bkCrc, bkAck, bkOther, bkKindCount };
// "bit", "stuff", "form", "crc", "ack", "other".
const char* BusErrorKindName(TBusErrorKind kind);

// A disturbance of a transmission: what the nodes find and where.
struct TDisturbance {
  TBusErrorKind kind = bkOther;
  uint8_t location = kLocUnspecified;
  bool operator==(const TDisturbance&) const = default;
};

inline bool IsErrorFrame(const TFrame& f) { return (f.type & mtError) != 0; }

// The error frame of a disturbance as one node gets it: `sender` for the node whose transmission
// it was; tec and rec its counters after the error (above 255 as 255).
TFrame BusErrorFrame(const TDisturbance& d, bool sender, uint32_t tec, uint32_t rec);
// An error frame of the node's own controller: `classes` (kErrCtrl, kErrBusOff, kErrRestarted),
// `problems` its data[1].
TFrame ControllerErrorFrame(uint32_t classes, uint8_t problems, uint32_t tec, uint32_t rec);
// The error frame that carries only a disturbance on the bus without details (a log's
// "ErrorFrame" line, python-can's error frames): bus error, nothing else.
TFrame PlainErrorFrame();

// The kind of a disturbance that an error frame reports; nothing for an error frame of the
// controller alone (no bus error, protocol violation or missing acknowledgement).
std::optional<TBusErrorKind> BusErrorKindOf(const TFrame& error_frame);
// True for an error frame that reports a disturbance on the bus (what logs call an error frame).
inline bool IsBusErrorFrame(const TFrame& f) {
  return IsErrorFrame(f) && (f.id & (kErrBusError | kErrProt | kErrAck)) != 0;
}

// What candump -e prints under an error frame: its classes in words, one after the other with
// `separator` between them, e.g. "protocol-violation{{single-bit-error}{data-field}}", "bus-error",
// "error-counter-tx-rx{{0}{5}}", "controller-problem{rx-error-warning}".
std::string ErrorFrameWords(const TFrame& error_frame, const char* separator = ",");

}  // namespace kelo::drox
