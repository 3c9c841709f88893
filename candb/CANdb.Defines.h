// The CANdb model: messages with their signals, multiplexers and value tables, the bus and protocol
// settings, and the network nodes a reading finds. Neutral ground between a project (the export)
// and a CANdb network file (the writer and the reader of TDBCFile).
//
// Texts are UTF-8 views into the model's text store (TTextStore): the reader keeps the file's text
// there and points names, units and comments into it, so a reading copies no name. A copy of a
// model shares the store; the store only grows, so every view stays valid while any model that
// uses it lives. Texts from elsewhere go in through TSymObject::Keep.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelo::candb {

using TText = std::string_view;

// Append-only storage of the texts a model points into.
class TTextStore {
 public:
  // A copy of `text` that lives as long as the store.
  TText Keep(std::string_view text);
  // Takes over a whole buffer (the text of a file); views into it stay valid.
  const std::string& Adopt(std::string&& buffer);
  // Keeps something that texts point into (a mapped file) alive as long as the store.
  void KeepAlive(std::shared_ptr<const void> owner) { FOwners.push_back(std::move(owner)); }

 private:
  std::vector<std::shared_ptr<const void>> FOwners;
  std::deque<std::string> FBuffers;  // deque: adding never moves the strings held
  char* FpFree = nullptr;            // free room of the current chunk
  size_t FnFree = 0;
};

// Ordinal values are those of the file format; the "VFrameFormat" attribute value is the type
// minus one.
enum class TCanDBFrameType : int {
  ftNone = 0,
  ftStandardCAN = 1,
  ftExtendedCAN = 2,
  ftReserved = 3,
  ftJ1939PG = 4,
  ftReserved2 = 5,
  ftReserved11 = 14,
  ftStandardCAN_FD = 15,
  ftExtendedCAN_FD = 16
};
inline bool IsFDFrameType(TCanDBFrameType t) {
  return t == TCanDBFrameType::ftStandardCAN_FD || t == TCanDBFrameType::ftExtendedCAN_FD;
}

enum class TBusType { btCAN, btCANFD };
enum class TProtocolType { ptCAN, ptJ1939, ptISO11783, ptNMEA2000 };
enum class TCommentType { ctBotschaft, ctSignal };  // comment of a message, of a signal
enum class TDataType { dtNone, dtFloat, dtDouble, dtString, dtRaw };
enum class TMuxType { mtNone, mtMux, mtExtMux };
enum class TDirection { xfNone, xfSend, xfReceive, xfBidirectional };

struct TBus {
  TBusType Type = TBusType::btCAN;
  bool DefaultBRS = false;  // bit-rate switch of CAN FD frames without a value of their own
};

struct TProtocol {
  TProtocolType Type = TProtocolType::ptCAN;
  bool IsDefined = false;
};

struct TCycleTime {
  int32_t nValue = 0;  // ms
  bool IsDefined = false;
};

// A start value: none, an integer, a floating-point number or a text. Only numbers are written.
using TStartValue = std::variant<std::monostate, int64_t, double, TText>;

struct TVariable {
  TText sName;
  TText sUnit;
  TText sComment;
  TText sEnumName;  // a table of TSymObject::Enums, or empty
  double dFactor = 1;
  double dOffset = 0;
  double dMin = 0;
  double dMax = 0;
  TStartValue oDefaultValue;
  int32_t nStart = 0;   // start bit; Motorola signals mirrored within their byte (8*(b/8) + 7 - b%8)
  int32_t nLength = 0;  // bits
  int32_t nSPN = -1;    // J1939 suspect parameter number; negative: none
  TDataType dDataType = TDataType::dtNone;
  bool fSigned = false;
  bool fMotorola = false;
};

struct TMultiplexer {
  int32_t nValue = 0;  // switch value
  TText sName;
  std::vector<TVariable> Vars;
};

struct TMuxObject {
  TText sName;  // the switch signal
  TText sComment;
  TText sEnumName;  // value table of the switch
  TCycleTime CycleTime;
  int32_t nStart = -1;
  int32_t nLength = -1;
  bool fMotorola = false;
  TMuxType MuxType = TMuxType::mtNone;
  std::vector<TMultiplexer> Muxs;
  std::vector<TVariable> GlVars;  // signals that do not depend on the switch
};

// One message.
struct TSymbol {
  TText sName;
  TText sComment;
  int64_t nCanID = 0;  // without a flag bit
  int32_t nDLC = 0;    // data length in bytes
  TDirection XferDirection = TDirection::xfNone;
  TCanDBFrameType Type_ = TCanDBFrameType::ftNone;  // ftNone: no frame-format attribute
  bool fExtended = false;
  bool fSelected = false;  // only selected messages are written
  bool fBRS = false;
  TMuxObject Mux;
};

struct TEnumValue {
  int32_t nOrdinal = 0;
  TText sValue;
};

struct TEnumLink {
  TText sEnumName;
  TText sVarName;
  int64_t nCanId = 0;
  std::vector<TEnumValue> Values;
};

// What a reading finds about the nodes: which node sends or receives which message and signal.
struct TVarLink {
  int32_t nIdx = 0;  // in Mux.GlVars or in the multiplexer's Vars
  TDirection xfDirect = TDirection::xfNone;
};
struct TMuxLink {
  int32_t nIdx = 0;  // in Mux.Muxs
  TDirection xfDirect = TDirection::xfNone;
  std::vector<TVarLink> VarLnks;
};
struct TSymLink {
  int32_t nIdx = 0;  // in GlSyms
  TDirection xfDirect = TDirection::xfNone;
  bool fSelected = false;
  std::vector<TMuxLink> MuxLnks;
  std::vector<TVarLink> GlVarLnks;
};
struct TNetwork {
  TText sName;
  bool fSelected = false;
  std::vector<TSymLink> SymLnks;
};

// The model root.
struct TSymObject {
  std::vector<TSymbol> GlSyms;  // in output order
  std::vector<TEnumLink> Enums;
  TBus Bus;
  TProtocol Protocol;
  TCycleTime CycleTime;  // file-wide default (read, not written)
  TText sTitle;
  TText sVersion;  // the text of the file's VERSION statement (read, not written)
  std::shared_ptr<TTextStore> Texts = std::make_shared<TTextStore>();

  TText Keep(std::string_view text) { return Texts->Keep(text); }
  // Empties the model and starts a fresh text store.
  void Clear();
  // The first table of that name (ASCII case ignored), or null.
  const TEnumLink* FindEnum(std::string_view name) const;
};

// The start bit mirrored within its byte: the Motorola numbering of the file and of the project
// turned into each other (the formula is its own inverse).
inline int32_t MirrorInByte(int32_t bit) { return bit < 0 ? bit : 8 * (bit / 8) + 7 - bit % 8; }

// ASCII letters compared without regard to case.
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && ((x | 0x20) != (y | 0x20) || static_cast<unsigned char>((x | 0x20) - 'a') > 25)) return false;
  }
  return true;
}

}  // namespace kelo::candb
