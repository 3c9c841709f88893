// The "inspect document": what `kalvo inspect` shows of a database file (symbol file or CANdb),
// filled by the reader of the format and printed as text or as one JSON document.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kelo::cli {

struct TInspectSignal {
  std::string sName;
  int nStart = 0;     // bit start in the frame data
  int nLength = 0;    // bits
  bool fMotorola = false;
  bool fSigned = false;
  double dFactor = 1;
  double dOffset = 0;
  std::string sUnit;
  std::string sMultiplexer;  // the multiplexer (or multiplexer value) that selects it; empty: always present
};

struct TInspectMessage {
  std::string sName;
  uint32_t nId = 0;
  bool fExtended = false;
  int nLength = -1;  // data bytes, -1 when the file does not say
  std::vector<TInspectSignal> Signals;
};

struct TInspectDocument {
  std::string sFile;
  std::string sFormat;         // "sym" or "dbc"
  std::string sFormatVersion;  // as the file states it
  std::string sTitle;
  std::vector<std::pair<std::string, int>> Counts;  // in the order they are shown ("symbols", ...)
  std::vector<TInspectMessage> Messages;
};

// A readable listing: the file's header, its counts, then each message with its signals.
void PrintInspectText(std::ostream& out, const TInspectDocument& doc);

// One JSON document: "file", "format", "format_version", "title", "counts" and the "messages" list
// (each with "name", "id", "extended", "length" and "signals"; each signal with "name", "start",
// "length", "byte_order", "signed", "factor", "offset", "unit"). Numbers are the shortest text that
// reads back to the same double.
std::string InspectJson(const TInspectDocument& doc);

}  // namespace kelo::cli
