// TDBCWriter: TDBCFile's model as a CANdb network file, for TDBCFile::SaveToBytes. One function per
// record kind, in the order the file holds them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CANdb.Files.h"

namespace kelo::candb {

class TDBCWriter {
 public:
  explicit TDBCWriter(TDBCFile& file) : F(file), M(file.FSymObj) {}
  // The text as UTF-8; false when stopped through UserTerminate.
  bool Write(std::string& out, const std::string& version_str);

 private:
  struct TFrameItem {
    int64_t nId;
    TCanDBFrameType Type_;
  };
  struct TCommentItem {
    TCommentType Type_;
    int64_t nCanId;
    TText sVarName;
    TText sComment;
  };
  struct TSignalItem {  // start value, SPN, extended type, value-table link
    TText sVarName;
    int64_t nCanId;
    const TVariable* pVar;
  };

  void Line(std::string_view text) {
    FsOut += text;
    FsOut += "\r\n";
  }
  // The records, in the order of the file.
  void Header(const std::string& version_str);
  void Message(const TSymbol& s);
  void Comments();
  void AttributeDefinitions(bool fd, bool j1939, bool strings);
  void AttributeDefaults(bool fd, bool j1939, bool strings);
  void BitRateSwitches();
  void FrameFormats();
  void CycleTimes();
  void StartValues();
  void SPNs();
  void StringTypes();
  void SwitchTables();
  void ValueTables();
  void ValueTypes();
  void SignalLine(const TVariable& v, int64_t mux_value, bool multiplexed);
  void SignalItems(const TVariable& v, int64_t id);
  void ValueText(const std::vector<TEnumValue>& values);
  void Count(int64_t n = 1) { F.FlCount.fetch_add(n, std::memory_order_relaxed); }
  void Written() { F.FlActPos.fetch_add(1, std::memory_order_relaxed); }

  TDBCFile& F;
  TSymObject& M;
  std::string FsOut;
  std::vector<TFrameItem> FFrames;
  std::vector<TCommentItem> FComments;
  std::vector<std::pair<int64_t, int32_t>> FCycles;
  std::vector<TSignalItem> FStarts, FSPNs, FExtTypes, FEnumLinks;
  std::vector<TEnumLink> FSwitchTables;
  std::vector<std::pair<int64_t, bool>> FBRS;
};

}  // namespace kelo::candb
