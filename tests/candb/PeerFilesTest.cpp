// Every CANdb file of ../shared/peer-files/dbc, read in place: it reads (or stops with an error that
// names its line) without a crash or a hang; what was read is written, read again and compared, and
// writing that again gives the same bytes. The statements the reader does not know are passed over
// without swallowing the messages and signals around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "CandbTestModel.h"
#include "Files.h"

namespace fs = std::filesystem;
using namespace kelo::candb;

namespace {

const fs::path kFolder = fs::path(KELO_PEER_FILES_DIR) / "dbc";

// Names and texts as a Windows-1252 file carries them.
std::string AsWritten(std::string_view s) { return kelo::platform::Cp1252ToUtf8(kelo::platform::Utf8ToCp1252(s)); }

bool Near(double a, double b) {
  if (a == b || (std::isnan(a) && std::isnan(b))) return true;
  return std::fabs(a - b) <= 1e-13 * std::max(std::fabs(a), std::fabs(b));  // "%g" keeps 15 digits
}

double StartNumber(const TStartValue& v, bool& numeric) {
  numeric = true;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  numeric = false;
  return 0;
}

std::vector<TEnumValue> TableOf(const TSymObject& m, TText name) {
  const TEnumLink* e = m.FindEnum(name);
  return e ? e->Values : std::vector<TEnumValue>{};
}

void CompareSignal(const TSymObject& ma, const TVariable& a, const TSymObject& mb, const TVariable& b,
                   const std::string& where) {
  SCOPED_TRACE(where + " signal " + std::string(a.sName));
  EXPECT_EQ(AsWritten(a.sName), b.sName);
  EXPECT_EQ(a.nStart, b.nStart);
  EXPECT_EQ(a.nLength, b.nLength);
  EXPECT_EQ(a.fMotorola, b.fMotorola);
  EXPECT_EQ(a.fSigned, b.fSigned);
  EXPECT_TRUE(Near(a.dFactor, b.dFactor)) << a.dFactor << " " << b.dFactor;
  EXPECT_TRUE(Near(a.dOffset, b.dOffset)) << a.dOffset << " " << b.dOffset;
  EXPECT_TRUE(Near(a.dMin, b.dMin)) << a.dMin << " " << b.dMin;
  EXPECT_TRUE(Near(a.dMax, b.dMax)) << a.dMax << " " << b.dMax;
  EXPECT_EQ(AsWritten(a.sUnit), b.sUnit);
  EXPECT_EQ(AsWritten(a.sComment), b.sComment);
  EXPECT_EQ(a.nSPN, b.nSPN);
  // Only string, float and double types are written; any other extended type reads back as none.
  const auto written_type = [](TDataType t) { return t == TDataType::dtRaw ? TDataType::dtNone : t; };
  EXPECT_EQ(written_type(a.dDataType), b.dDataType);
  bool na = false, nb = false;
  const double sa = StartNumber(a.oDefaultValue, na), sb = StartNumber(b.oDefaultValue, nb);
  EXPECT_EQ(na, nb);  // only numbers are written
  if (na && nb) {
    EXPECT_TRUE(Near(sa, sb));
  }
  const auto ta = TableOf(ma, a.sEnumName), tb = TableOf(mb, b.sEnumName);
  ASSERT_EQ(ta.size(), tb.size());
  for (size_t i = 0; i < ta.size(); ++i) {
    EXPECT_EQ(ta[i].nOrdinal, tb[i].nOrdinal);
    EXPECT_EQ(AsWritten(ta[i].sValue), tb[i].sValue);
  }
}

// `b` is `a` written and read again.
void CompareModels(const TSymObject& a, const TSymObject& b) {
  ASSERT_EQ(a.GlSyms.size(), b.GlSyms.size());
  // The frame format is written for CAN FD and J1939 buses only.
  const bool types_written = std::any_of(a.GlSyms.begin(), a.GlSyms.end(), [](const TSymbol& s) {
    return IsFDFrameType(s.Type_) || s.Type_ == TCanDBFrameType::ftJ1939PG;
  });
  for (size_t i = 0; i < a.GlSyms.size(); ++i) {
    const TSymbol &x = a.GlSyms[i], &y = b.GlSyms[i];
    const std::string where = "message " + std::string(x.sName);
    SCOPED_TRACE(where);
    EXPECT_EQ(AsWritten(x.sName), y.sName);
    EXPECT_EQ(x.nCanID, y.nCanID);
    EXPECT_EQ(x.fExtended, y.fExtended);
    EXPECT_EQ(x.nDLC, y.nDLC);
    EXPECT_EQ(AsWritten(x.sComment), y.sComment);
    if (types_written) {
      EXPECT_EQ(x.Type_, y.Type_);
    }
    if (IsFDFrameType(x.Type_)) {
      EXPECT_EQ(x.fBRS, y.fBRS);
    }
    EXPECT_EQ(x.Mux.CycleTime.IsDefined, y.Mux.CycleTime.IsDefined);
    if (x.Mux.CycleTime.IsDefined) {
      EXPECT_EQ(x.Mux.CycleTime.nValue, y.Mux.CycleTime.nValue);
    }
    if (x.Mux.MuxType == TMuxType::mtExtMux) {
      // Extended multiplexing is not written: every signal comes back plain, in file order.
      std::vector<const TVariable*> flat;
      for (const TVariable& v : x.Mux.GlVars) flat.push_back(&v);
      for (const TMultiplexer& m : x.Mux.Muxs)
        for (const TVariable& v : m.Vars) flat.push_back(&v);
      EXPECT_EQ(y.Mux.MuxType, TMuxType::mtNone);
      ASSERT_EQ(flat.size(), y.Mux.GlVars.size());
      for (size_t k = 0; k < flat.size(); ++k) CompareSignal(a, *flat[k], b, y.Mux.GlVars[k], where);
      continue;
    }
    EXPECT_EQ(x.Mux.MuxType, y.Mux.MuxType);
    if (x.Mux.MuxType == TMuxType::mtMux) {
      EXPECT_EQ(AsWritten(x.Mux.sName), y.Mux.sName);
      EXPECT_EQ(x.Mux.nStart, y.Mux.nStart);
      EXPECT_EQ(x.Mux.nLength, y.Mux.nLength);
      EXPECT_EQ(x.Mux.fMotorola, y.Mux.fMotorola);
      EXPECT_EQ(AsWritten(x.Mux.sComment), y.Mux.sComment);
    }
    ASSERT_EQ(x.Mux.GlVars.size(), y.Mux.GlVars.size());
    for (size_t k = 0; k < x.Mux.GlVars.size(); ++k) CompareSignal(a, x.Mux.GlVars[k], b, y.Mux.GlVars[k], where);
    // Multiplexers without signals are written only through the switch's value table.
    std::vector<const TMultiplexer*> xm, ym;
    for (const TMultiplexer& m : x.Mux.Muxs)
      if (!m.Vars.empty() || x.Mux.MuxType == TMuxType::mtMux) xm.push_back(&m);
    for (const TMultiplexer& m : y.Mux.Muxs) ym.push_back(&m);
    ASSERT_EQ(xm.size(), ym.size());
    for (size_t k = 0; k < xm.size(); ++k) {
      EXPECT_EQ(xm[k]->nValue, ym[k]->nValue);
      EXPECT_EQ(AsWritten(xm[k]->sName), ym[k]->sName);
      ASSERT_EQ(xm[k]->Vars.size(), ym[k]->Vars.size());
      for (size_t v = 0; v < xm[k]->Vars.size(); ++v) CompareSignal(a, xm[k]->Vars[v], b, ym[k]->Vars[v], where);
    }
  }
}

struct TLineCount {
  size_t messages = 0, signals = 0;
};

// BO_ and SG_ lines counted without the reader: messages with a length the reader takes, and the
// signals under them, for valid identifiers (one switch per message, "m3M"-style ones left out).
TLineCount CountLines(const std::string& text) {
  TLineCount c;
  std::istringstream in(text);
  std::string line;
  bool in_message = false, switched = false;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    std::istringstream words(line.substr(first));
    std::string kw;
    words >> kw;
    if (kw == "BO_") {
      long long id = -1;
      std::string name;
      long long dlc = -1;
      words >> id >> name >> dlc;
      // Identifiers with bit 29 or 30 set (such as Vector's pseudo-message C0000000h) name no frame.
      const auto low = static_cast<uint32_t>(id);
      const bool valid_id = id >= 0 && ((low & 0x80000000u) ? (low & 0x60000000u) == 0 : low <= 0x1FFFFFFFu);
      in_message = words && valid_id && dlc >= 0 && dlc <= 1785;
      c.messages += in_message;
      switched = false;
    } else if (kw == "SG_" && in_message) {
      std::string name, indicator;
      words >> name >> indicator;
      const bool extended = indicator.size() >= 2 && indicator.front() == 'm' && indicator.back() == 'M';
      // A second switch of a message takes the place of the first.
      c.signals += !extended && !(indicator == "M" && switched);
      switched = switched || indicator == "M";
    }
  }
  return c;
}

size_t SignalCount(const TSymObject& m) {
  size_t n = 0;
  for (const TSymbol& s : m.GlSyms) {
    n += s.Mux.GlVars.size() + (s.Mux.nLength >= 0 || s.Mux.sName != "<Empty>");
    for (const TMultiplexer& x : s.Mux.Muxs) n += x.Vars.size();
  }
  return n;
}

}  // namespace

TEST(CandbPeerFiles, EachReadsWritesAndReadsBackTheSame) {
  if (!fs::is_directory(kFolder)) GTEST_SKIP() << kFolder << " is not there (peer files absent)";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kFolder)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (e.is_regular_file() && ext == ".dbc") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t complete = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto started = std::chrono::steady_clock::now();
    TDBCFile first;
    first.SetOptimizeEnums(true);
    first.SetAssignMuxVtNames(true);
    first.LoadFromFile(path.string());
    const auto read_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(read_ms, 2000.0);
    ASSERT_TRUE(first.Opened());
    std::cout << "[ peer ] " << path.filename().string() << ": ";
    if (!first.OpenResult() || !first.Error().sText.empty()) {
      std::cout << "stopped: " << first.Error().sText << "\n";
      EXPECT_GT(first.Error().nLine, 0) << first.Error().sText;
    } else {
      ++complete;
      const TSymObject& m = first.SymbolObjects();
      std::cout << "read, " << m.GlSyms.size() << " messages, " << SignalCount(m) << " signals, " << m.Enums.size()
                << " value tables, " << first.Networks().size() << " nodes\n";
      const auto text = kelo::platform::ReadWholeFile(path.string());
      ASSERT_TRUE(text);
      const TLineCount lines = CountLines(*text);
      EXPECT_EQ(lines.messages, m.GlSyms.size());
      EXPECT_EQ(lines.signals, SignalCount(m));
    }
    std::string bytes;
    ASSERT_TRUE(first.SaveToBytes(bytes, "peer"));
    TDBCFile second;
    second.LoadFromBytes(bytes, "written.dbc");
    ASSERT_TRUE(second.OpenResult()) << second.Error().sText;
    ASSERT_EQ(second.Error().sText, "");
    CompareModels(first.SymbolObjects(), second.SymbolObjects());
    std::string again;
    ASSERT_TRUE(second.SaveToBytes(again, "peer"));
    EXPECT_TRUE(bytes == again) << "writing what was read back differs:\n" << again;
  }
  EXPECT_GE(complete, files.size() * 3 / 4);
}
