/*
 * Builds and reads CAN error frames in the SocketCAN layout: class bits in the identifier, details
 * and counters in the eight data bytes. The three builders start from Empty and fill the bytes
 * that their classes use. BusErrorKindOf reads a disturbance kind back out of such a frame.
 * ErrorFrameWords renders any error frame in candump's wording, using the tables below, which are
 * indexed by bit position or by location code.
 */
#include "Drox.ErrorFrames.h"

#include <algorithm>
#include <iterator>

namespace kelo::drox {

namespace {

// candump's words, by bit of the class, of data[1] and of data[2], and by location code.
const char* const kClasses[] = {"tx-timeout",         "lost-arbitration", "controller-problem",
                                "protocol-violation", "transceiver-status", "no-acknowledgement-on-tx",
                                "bus-off",            "bus-error",        "restarted-after-bus-off",
                                "error-counter-tx-rx"};
// Entry i names bit i of data[1], and kViolations entry i names bit i of data[2], because Bits
// looks words up by bit position.
const char* const kProblems[] = {"rx-overflow",      "tx-overflow",      "rx-error-warning", "tx-error-warning",
                                 "rx-error-passive", "tx-error-passive", "back-to-error-active"};
const char* const kViolations[] = {"single-bit-error",      "frame-format-error",     "bit-stuffing-error",
                                   "tx-dominant-bit-error", "tx-recessive-bit-error", "bus-overload",
                                   "active-error",          "error-on-tx"};
// Indexed by the location code in data[3]. ErrorFrameWords prints a word only for codes 1 to 31,
// so code 0 gives empty braces rather than "unspecified".
const char* const kLocations[32] = {
    "unspecified",     "unspecified",        "id.28-to-id.21",        "start-of-frame",
    "bit-srtr",        "bit-ide",            "id.20-to-id.18",        "id.17-to-id.13",
    "crc-sequence",    "reserved-bit-0",     "data-field",            "data-length-code",
    "bit-rtr",         "reserved-bit-1",     "id.4-to-id.0",          "id.12-to-id.5",
    "unspecified",     "active-error-flag",  "intermission",          "tolerate-dominant-bits",
    "unspecified",     "unspecified",        "passive-error-flag",    "error-delimiter",
    "crc-delimiter",   "acknowledge-slot",   "end-of-frame",          "acknowledge-delimiter",
    "overload-flag",   "unspecified",        "unspecified",           "unspecified"};

// The words of the bits set in `bits`, separated by commas.
template <size_t N>
std::string Bits(uint32_t bits, const char* const (&words)[N]) {
  std::string out;
  // Only the lowest N bits have words, and higher bits are ignored. For example, Bits(0x05,
  // kProblems) gives "rx-overflow,rx-error-warning".
  for (size_t i = 0; i < N; ++i)
    if (bits & (1u << i)) out += (out.empty() ? "" : ",") + std::string(words[i]);
  return out;
}

// Error counters can exceed a byte, so they are clamped: 300 becomes 255.
uint8_t Counter(uint32_t n) { return static_cast<uint8_t>(std::min<uint32_t>(n, 255)); }

TFrame Empty(uint32_t classes) {
  TFrame f;
  f.type = mtError;
  f.id = classes;
  f.len = 8;
  return f;
}

}  // namespace

const char* BusErrorKindName(TBusErrorKind kind) {
  // A kind outside the table is named "other" rather than read past its end.
  static const char* const kNames[bkKindCount] = {"bit", "stuff", "form", "crc", "ack", "other"};
  return kind < bkKindCount ? kNames[kind] : "other";
}

TFrame BusErrorFrame(const TDisturbance& d, bool sender, uint32_t tec, uint32_t rec) {
  // The counter class is always set, and an acknowledgement disturbance is the only kind marked
  // with kErrAck rather than kErrProt.
  TFrame f = Empty(kErrBusError | kErrCnt | (d.kind == bkAck ? kErrAck : kErrProt));
  // Only bit, stuff and form errors have a violation bit. For crc and other disturbances only the
  // location byte tells them apart, which is how BusErrorKindOf finds crc.
  const uint8_t kinds[bkKindCount] = {kProtBit, kProtStuff, kProtForm, 0, 0, 0};
  if (d.kind != bkAck) {
    // A kind out of range is treated as bkOther. When this node was sending, kProtTx is added to
    // the violation bits.
    f.data[2] = static_cast<uint8_t>(kinds[d.kind < bkKindCount ? d.kind : bkOther] | (sender ? kProtTx : 0));
    f.data[3] = d.location;
  }
  f.data[6] = Counter(tec);
  f.data[7] = Counter(rec);
  return f;
}

TFrame ControllerErrorFrame(uint32_t classes, uint8_t problems, uint32_t tec, uint32_t rec) {
  TFrame f = Empty(classes | kErrCnt);
  f.data[1] = problems;
  f.data[6] = Counter(tec);
  f.data[7] = Counter(rec);
  return f;
}

// Carries the bus-error class alone, with no kErrCnt, so no counters are claimed.
TFrame PlainErrorFrame() { return Empty(kErrBusError); }

// The checks run in order: acknowledgement first, then bit (including bit0 and bit1), stuff and
// form violations, then crc by location. Any other bus error, including a protocol error with none
// of these bits, is bkOther.
std::optional<TBusErrorKind> BusErrorKindOf(const TFrame& f) {
  if (!IsBusErrorFrame(f)) return std::nullopt;
  if (f.id & kErrAck) return bkAck;
  if (f.id & kErrProt) {
    const uint8_t type = f.data[2];
    if (type & (kProtBit | kProtBit0 | kProtBit1)) return bkBit;
    if (type & kProtStuff) return bkStuff;
    if (type & kProtForm) return bkForm;
    if (f.data[3] == kLocCrcSequence) return bkCrc;
  }
  return bkOther;
}

std::string ErrorFrameWords(const TFrame& f, const char* separator) {
  std::string out;
  // Only the class bits of the identifier are read, in bit order, so the words always come out in
  // kClasses order whatever order the frame was built in.
  const uint32_t classes = f.id & kErrClassMask;
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    const uint32_t bit = 1u << i;
    if (!(classes & bit)) continue;
    if (!out.empty()) out += separator;
    out += kClasses[i];
    if (bit == kErrLostArbitration) out += "{at bit " + std::to_string(f.data[0]) + "}";
    if (bit == kErrCtrl) out += "{" + Bits(f.data[1], kProblems) + "}";
    if (bit == kErrProt)
      out += "{{" + Bits(f.data[2], kViolations) + "}{" + (f.data[3] > 0 && f.data[3] < 32 ? kLocations[f.data[3]] : "") + "}}";
    if (bit == kErrCnt) out += "{{" + std::to_string(f.data[6]) + "}{" + std::to_string(f.data[7]) + "}}";
  }
  // Counters given without their class are still said, as candump does.
  if (!(classes & kErrCnt) && (f.data[6] || f.data[7]))
    out += (out.empty() ? "" : separator) + std::string("error-counter-tx-rx{{") + std::to_string(f.data[6]) + "}{" +
           std::to_string(f.data[7]) + "}}";
  return out;
}

}  // namespace kelo::drox
