// The "inspect document": what `kalvo inspect` shows of a database file (symbol file or CANdb),
// filled by the reader of the format and printed as text or as one JSON document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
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
  std::string sValueTable;   // the name of its value table; empty: none (or not known)
};

struct TInspectMessage {
  std::string sName;
  uint32_t nId = 0;
  uint32_t nIdLast = 0;  // the last identifier of a message that takes a range (else nId)
  bool fExtended = false;
  int nLength = -1;  // data bytes, -1 when the file does not say
  int nCycleTime_ms = -1;            // -1 when the file does not say
  std::vector<std::string> Senders;  // the nodes that send it
  std::vector<TInspectSignal> Signals;
};

struct TInspectValueTable {
  std::string sName;
  std::vector<std::pair<int64_t, std::string>> Values;  // value, text
};

struct TInspectDocument {
  // The command that prints the document (kalvo's --json): when set, the document starts with the
  // fields every kalvo document has ("command", "exit_code" 0, "ok", "reason", "error").
  std::string sCommand;
  std::string sFile;
  std::string sFormat;         // "sym" or "dbc"
  std::string sFormatVersion;  // as the file states it
  std::string sTitle;
  std::vector<std::pair<std::string, int>> Counts;  // in the order they are shown ("symbols", ...)
  std::vector<std::string> Nodes;                   // the network's nodes, where the format has them
  std::vector<TInspectMessage> Messages;
  bool fListsValueTables = false;  // ValueTables holds the file's tables (shown only then)
  std::vector<TInspectValueTable> ValueTables;
};

// A readable listing: the file's header, its counts, then each message with its signals.
void PrintInspectText(std::ostream& out, const TInspectDocument& doc);

// One JSON document: "file", "format", "format_version", "title", "counts", "nodes" and the
// "messages" list (each with "name", "id", "id_last" (the last identifier of a range, else "id"),
// "extended", "length", "cycle_ms" (null when not known),
// "senders" and "signals"; each signal with "name", "start", "length", "byte_order", "signed",
// "factor", "offset", "unit", "value_table" (null for none), and "multiplexer" where one selects
// it); "value_tables" (each with "name" and "values" of "value" and "text") where the format lists
// them. Numbers are the shortest text that reads back to the same double.
std::string InspectJson(const TInspectDocument& doc);
// The same document, followed by a line break, written to `out` in pieces (no copy of it all).
void WriteInspectJson(std::FILE* out, const TInspectDocument& doc);

// A signal as the streaming writer takes it: the texts are views, valid for the call.
struct TInspectSignalView {
  std::string_view sName;
  int nStart = 0;
  int nLength = 0;
  bool fMotorola = false;
  bool fSigned = false;
  double dFactor = 1;
  double dOffset = 0;
  std::string_view sUnit;
  std::string_view sMultiplexer;  // empty: always present
  std::string_view sValueTable;   // empty: none
};

// The JSON document of InspectJson written while the model is walked, message by message, without
// a document in between: Begin (the header: everything of `head` but its messages and value
// tables), then per message BeginMessage, its signals and EndMessage, then the value tables when
// `head` lists them, then End. The text goes to `out` in large pieces, one write each; End writes
// the line break after the document and the rest. RapidJSON's writer makes the text (its escaping
// and nesting); numbers are the shortest texts that read back to the same double. Same bytes as
// InspectJson.
class TInspectJsonWriter {
 public:
  explicit TInspectJsonWriter(std::FILE* out);
  // Into a string (End leaves out the line break), as InspectJson.
  explicit TInspectJsonWriter(std::string& out);
  ~TInspectJsonWriter();
  TInspectJsonWriter(const TInspectJsonWriter&) = delete;
  TInspectJsonWriter& operator=(const TInspectJsonWriter&) = delete;

  void Begin(const TInspectDocument& head);
  // length and cycle_ms: -1 for null.
  // id_last: the last identifier of a range of identifiers, -1 when the message has one.
  void BeginMessage(std::string_view name, uint32_t id, bool extended, int length, int cycle_ms,
                    const std::vector<std::string_view>& senders, int64_t id_last = -1);
  void Signal(const TInspectSignalView& s);
  void EndMessage();
  void ValueTable(std::string_view name, const std::vector<std::pair<int64_t, std::string_view>>& values);
  void End();

 private:
  class TOut;
  TOut* FpOut;
  bool FfListsValueTables = false;
  bool FfInTables = false;
  bool FfNewLine = true;
};

// The document itself, built from the same calls as TInspectJsonWriter takes (for the text listing).
class TInspectCollector {
 public:
  explicit TInspectCollector(TInspectDocument& doc) : FDoc(doc) {}
  void Begin(const TInspectDocument& head);
  // id_last: the last identifier of a range of identifiers, -1 when the message has one.
  void BeginMessage(std::string_view name, uint32_t id, bool extended, int length, int cycle_ms,
                    const std::vector<std::string_view>& senders, int64_t id_last = -1);
  void Signal(const TInspectSignalView& s);
  void EndMessage() {}
  void ValueTable(std::string_view name, const std::vector<std::pair<int64_t, std::string_view>>& values);
  void End() {}

 private:
  TInspectDocument& FDoc;
};

}  // namespace kelo::cli
