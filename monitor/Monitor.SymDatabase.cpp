#include "Monitor.Database.h"

#include "CANdb.Defines.h"
#include "TextHelpers.h"
#include "sym/SymWalk.h"

namespace kelo::monitor {

namespace {

using namespace kelo::lexica;

// The bus database of a symbol file: each symbol's multiplexers (a symbol without a switch has one)
// with their variables; the identifier, frame kind, length and cycle time of the first multiplexer.
class TSymDatabaseVisitor : public sym::TSymVisitor {
 public:
  TSymDatabaseVisitor(const std::string& file, TBusDatabase* db) : FsFile(file), FDb(db) {}

  void BeginSymbol(const sym::TSymSymbol& s) {
    FMessage = {};
    TDbMessage& m = FMessage;
    m.name = s.sName;
    m.id = s.nCanId & 0x1FFFFFFF;
    m.extended = s.Extended();
    m.fd = s.FD();
    m.brs = m.fd && s.fBRS;
    m.source = FsFile;
    if (s.nMuxLength > 0) {
      TDbSignal sw;
      sw.name = "multiplexer";
      sw.motorola = s.fMuxMotorola;
      sw.start = sw.motorola ? candb::MirrorInByte(s.nMuxStart) : s.nMuxStart;
      sw.length = s.nMuxLength;
      m.mux_switch = 0;
      m.signals.push_back(std::move(sw));
    }
  }
  void BeginMultiplexer(const sym::TSymSymbol& s, const sym::TSymMultiplexer& x, size_t index) {
    if (index == 0) {
      FMessage.length = x.nDataLength;
      FMessage.cycle_ms = x.nCycleTime > 0 ? x.nCycleTime : -1;
    }
    // A switch value above the range of int is none (as the interface's MuxValue gives it).
    FnMuxValue = s.nMuxLength <= 0 ? -1 : x.nMuxValue <= uint64_t{INT32_MAX} ? static_cast<int>(x.nMuxValue) : -1;
  }
  void Field(const sym::TSymSymbol&, const sym::TSymMultiplexer&, const sym::TSymFieldView& f) {
    if (!f.pVariable) return;  // the variables of each multiplexer
    const sym::TSymField& d = f.Field;
    TDbSignal s;
    s.name = f.sName;
    s.unit = d.sUnit;
    s.factor = d.dFactor;
    s.offset = d.dOffset;
    s.min = d.dMin;
    s.max = d.dMax;
    s.motorola = d.fMotorola;
    // Symbol files number a Motorola signal's bits from each byte's most significant bit.
    s.start = s.motorola ? candb::MirrorInByte(f.nBitStart) : f.nBitStart;
    s.length = d.nBitCount;
    s.type = d.eDataType == sym::dtSigned   ? TValueType::vtSigned
             : d.eDataType == sym::dtFloat  ? (d.nBitCount == 64 ? TValueType::vtDouble
                                                                 : TValueType::vtFloat)
             : d.eDataType == sym::dtDouble ? TValueType::vtDouble
                                            : TValueType::vtUnsigned;
    s.mux_value = FnMuxValue;
    if (f.pValueTable) {
      for (const sym::TSymValue& v : f.pValueTable->Values) {
        s.values.emplace_back(v.nMin, v.sText);
        if (platform::AsciiLower(v.sText) == "not available") s.not_available = v.nMin;
      }
    }
    FMessage.signals.push_back(std::move(s));
  }
  void EndSymbol(const sym::TSymSymbol&) { FDb->Add(std::move(FMessage)); }

 private:
  const std::string& FsFile;
  TBusDatabase* FDb;
  TDbMessage FMessage;
  int FnMuxValue = -1;
};

}  // namespace

TBusDatabase TBusDatabase::FromSym(const lexica::sym::TSymFile& model, const std::string& source) {
  TBusDatabase db;
  TSymDatabaseVisitor visitor(source, &db);
  sym::WalkSymFrames(model, visitor);
  return db;
}

}  // namespace kelo::monitor
