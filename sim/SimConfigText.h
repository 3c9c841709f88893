// The simulated module's own reading of a configuration text, as the module's firmware reads it:
// written from the format's rules, not with the program's reader, so that a fault the program's
// writer and reader share does not pass unseen.
//
// The text: UTF-8 with an optional byte-order mark; lines end at CR, LF or CR LF; every line is
// trimmed of blanks and control characters; empty lines, lines starting with ";" and lines before
// the first "[section]" are passed over; "key=value" with blanks around the first "=" dropped, a
// line without "=" is a line of its own. Section and key names are matched without regard to
// (ASCII) case, a repeated section header continues the earlier section, and the first line of a
// key counts. [end] checksum_sha256 holds the SHA-256 (lower-case hex) of the text in the writer's
// layout (byte-order mark, "[name]" lines, key lines, an empty line after each section, CR LF),
// with that value set to "0".
//
// What the module takes from it ([global] unless named otherwise):
//   format        1 (a key that holds no integer counts as 1); any other is refused as unreadable
//   boardtype     the module's own board type; missing or negative: refused
//   confignumber  the module ID (a value beyond 32 bits or no integer counts as 0); no key: any module
//   canprotocol   0 CAN 2.0, 1 CAN FD; other values: CAN 2.0 for a classic index, CAN FD otherwise
//   bitrate       a classic bit-rate index, or else bitrateset an FD set index, or else a custom timing:
//                 bitrate_clock (MHz: 20, 40 or 80) and bitrate_nom, bitrate_data ("brp;tseg1;tseg2;sjw")
//   signals, messages_t, messages_r, cansignals  how many [signal_N], [message_t_N], [message_r_N],
//                 [cansignal_N] sections count (N below it; defaults 100, 20, 20, 100)
//   [cansignal_N] msgid_idx, direction (0 transmit, 1 receive): the message it belongs to; a message
//                 takes its num_cansig first ones; each is one CAN signal, and one more for every
//                 further valid "factor;offset;signal" of its sig_0 ... sig_<num_signals - 1>
//   [function_N]  N 0-39: enabled unless enable is other than "1"
// References to signals ("none", a negative or no integer: none) must name a signal that is there in
// [statistic_N] sig_0 (N 0-11), [curve_N] input, output (N 0-7; curve_idx a curve definition 0-7),
// [function_N] sig_in_K, sig_out_K (K below num_signals_in (at most 4), num_signals_out (at most 2))
// and [ko_sensor_N] sig_0 ... sig_4 (N 0-3); otherwise the text is unreadable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Drox.Types.h"
#include "SimBitrate.h"

namespace kelo::sim {

// The text's sections and lines.
class TConfigText {
 public:
  struct TLine {
    std::string key;  // the whole line when it holds no "="
    std::string value;
    bool has_value = true;
  };
  struct TSection {
    std::string name;
    std::vector<TLine> lines;
  };

  static TConfigText Parse(std::string_view text);

  bool HasSection(std::string_view section) const { return FindSection(section) != nullptr; }
  // The value of the first line with that key.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // A decimal integer (an optional "+" or "-"); nothing when missing or no integer.
  std::optional<int64_t> Integer(std::string_view section, std::string_view key) const;
  int64_t Integer(std::string_view section, std::string_view key, int64_t default_value) const {
    return Integer(section, key).value_or(default_value);
  }
  // "1" is true, anything else false; the default when missing.
  bool Bool(std::string_view section, std::string_view key, bool default_value) const;
  // The numbers N below `count` of the sections named `prefix` + N (N without sign or leading zeros).
  std::vector<int64_t> Numbered(std::string_view prefix, int64_t count) const;
  // The values of the keys `prefix` + N of a section, N below `count`, ordered by N (first line of each).
  std::vector<std::pair<int64_t, std::string>> NumberedKeys(std::string_view section, std::string_view prefix,
                                                            int64_t count) const;
  // The writer's layout, with the first checksum_sha256 of [end] set to `checksum`.
  std::string Layout(std::string_view checksum) const;
  // Sets the first line of the key (adds it at the end of the section, and the section, when missing).
  void Set(std::string_view section, std::string_view key, std::string value);

 private:
  const TSection* FindSection(std::string_view section) const;

  std::vector<TSection> FSections;
  std::unordered_map<std::string, size_t> FIndex;  // lower-case name -> position
};

// A decimal integer of a value, trimmed, with one optional "+" before an optional "-".
std::optional<int64_t> ConfigInteger(std::string_view text);

// Contains 64 consecutive characters of "0123456789abcdef".
bool HasDigest(std::string_view text);

inline constexpr int kBoardType = 16;
inline constexpr int kMaxModuleId = 15;             // the module IDs board type 16 takes: 0..15
inline constexpr int kModuleIdAny = 254;            // "any module": the module keeps its ID
inline constexpr size_t kMaxConfigSize = 1 << 20;   // bytes the module's configuration memory holds
inline constexpr int kConfigSlots = 253;            // blocks 0..252
// Limits the module reports in block 253 and enforces on a configuration.
inline constexpr int kMaxXmtSymbols = 20, kMaxRcvSymbols = 20, kMaxSignals = 100, kMaxVariables = 100,
                     kMaxFunctions = 40;

enum TFailureCode : int {
  fcOk = 0,
  fcIncomplete = 1,    // the file ended before all announced bytes came, or a packet did not fit
  fcFileCrc = 2,       // the CRC-32 of the file differs
  fcChecksum = 3,      // the configuration text's checksum differs or is missing
  fcUnreadable = 4,    // empty, too large, or the text cannot be read
  fcBoardType = 5,     // not a configuration for board type 16
  fcModuleId = 6,      // a module ID the module cannot take
  fcBitrate = 7,       // bit-rate settings the module does not support
  fcLimits = 8,        // more symbols, signals or variables than the module holds
  fcStorage = 9,       // the configuration could not be stored
  fcMeasure = 10,      // the running configuration's messages cannot be packed: the module sends none
};

// The bit rate a text gives (classic: the module's classic index and register word; CAN FD: the set
// index, -1 for a custom timing), timings at the module's clock.
// What the module reads of a text.
struct TConfigReading {
  bool ok = false;
  TFailureCode code = fcOk;  // when not ok
  std::string reason;        // when not ok: the failure register's text after the code
  int module_id = 0;         // kModuleIdAny (254) for any module
  TModuleBitrate bitrate;
  int xmt_symbols = 0, rcv_symbols = 0, signals = 0, variables = 0, functions = 0;
};

// Reads a text as the module does, up to the first thing it refuses, in this order: its checksum,
// board type (only `board_type` is taken), format, references, module ID (0-15 or any), bit rate
// and the module's limits. The counts are filled in once the references are read.
TConfigReading ReadConfigText(std::string_view text, int board_type);

// ---- The measuring layout -----------------------------------------------------------------------
//
// What the module measures and sends, as it reads it from a text (ReadConfigLayout), so that what
// it sends is built by its own reader too:
//   [signal_N]    (N below signals) name, unit, startup (a number; 0 when none)
//   [message_t_N] (N below messages_t) enable (default 1), name, id (a number, decimal or hex), format
//                 (1 extended), proto (1 CAN FD), brs (1: bit-rate switch; CAN FD only), len (a length
//                 the frame can have), cycletime (µs, 0 to 300 s; "period" where it is missing)
//   [cansignal_N] (N below cansignals) with direction 0 and msgid_idx M: the variables of transmit
//                 message M, its num_cansig first ones in the order of N: enable (default 1), bitpos
//                 (sequence numbering; a variable that would end beyond the message is moved back),
//                 bitlen, bitorder (1 Motorola), datatype (0 unsigned, 1 signed, 2 float, 3 double),
//                 sig_0 ... sig_<num_signals - 1> "factor;offset;signal": the first one that names a
//                 signal is the variable's, each further one a variable of its own with the same bits
//   [ko_sensor_N] (N 0-3) enabled unless enable is other than "1"; sig_0 ... sig_4 "factor;offset;signal":
//                 channels A, B, reference, LED A, LED B
//   [curvedef_N]  (N 0-7) datapoints (0-32), point_K "x;y"
//   [curve_N]     (N 0-7) enabled when enable is "1"; curve_idx the definition, input and output signals
// Numbers are read as the program writes them (platform::ReadNumber); a value that does not read
// leaves the default.
struct TLayoutScaled {
  double factor = 1.0, offset = 0.0;
  int signal = -1;  // -1: none
};
struct TLayoutVariable {
  bool enabled = true;
  int start_bit = 0;  // conventional numbering: byte * 8 + bit; Intel: the lowest bit, Motorola: the highest
  int length = 1;     // bits
  bool motorola = false;
  int data_type = 0;  // 0 unsigned, 1 signed, 2 float, 3 double
  TLayoutScaled scaled;
};
struct TLayoutMessage {
  bool enabled = true;
  std::string name;
  uint32_t id = 0;
  bool extended = false, fd = false, brs = false;
  int length = 8;
  int64_t cycle_us = 0;
  std::vector<TLayoutVariable> variables;
};
struct TLayoutSignal {
  std::string name, unit;
  double startup = 0;
};
struct TLayoutCurve {
  int input = -1, output = -1;
  std::vector<std::pair<double, double>> points;  // of its definition
};
struct TConfigLayout {
  std::vector<TLayoutSignal> signals;
  std::vector<TLayoutMessage> transmit;
  std::array<std::optional<std::array<TLayoutScaled, 5>>, 4> sensors;  // nothing: disabled
  std::vector<TLayoutCurve> curves;                                    // the enabled ones with a definition
};
// The layout of a text; nothing, with *error, when it refers to a curve definition or (of a sensor
// or a curve) a signal that is not there.
std::optional<TConfigLayout> ReadConfigLayout(std::string_view text, std::string* error);

// The module's factory configuration: the CAN 2.0 default with the module's ID, checksummed.
std::string FactoryConfigText(int module_id);

}  // namespace kelo::sim
