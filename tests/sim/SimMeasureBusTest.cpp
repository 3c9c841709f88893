// What a simulated module sends after it took a configuration, checked from the outside: the
// frames recorded from droxd are decoded through the .dbc file kalvo exports (canmatrix) and the
// .sym file (read by Lexica, decoded here), and compared with the simulator's truth log.
#include <rapidjson/document.h>

#include <chrono>
#include <future>
#include <mutex>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliRun.h"
#include "CodePage.h"
#include "Config.Classes.h"
#include "DroxTestDaemon.h"
#include "Files.Classes.h"
#include "LexicaClient.h"
#include "NumberText.h"
#include "SimProcess.h"
#include "TempDir.h"

using namespace kelo;
using namespace std::chrono_literals;
using kelo::cli::testing::Kalvo;
using kelo::cli::testing::ReadFile;
using kelo::cli::testing::RunProgram;
using kelo::cli::testing::TRun;
using kelo::cli::testing::WriteFile;

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kDecoder = std::string(KELO_SOURCE_DIR) + "/tests/sim/decode_dbc.py";

struct TFrame {
  uint32_t id = 0;
  bool extended = false;
  std::string hex;
};

std::string Hex(const uint8_t* data, size_t n) {
  static constexpr char k[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[data[i] >> 4];
    s += k[data[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

double ToUnit(double celsius, const std::string& unit) {
  if (unit == "F") return celsius * 1.8 + 32;
  if (unit == "K") return celsius + 273.15;
  return celsius;
}

// One signal of a truth-log line.
struct TTruthSignal {
  std::string type;
  int64_t raw = 0;
  double value = NAN, true_value = NAN, true_c = NAN;
  bool not_available = false, saturated = false;
};
struct TTruthFrame {
  int module = -1;
  uint32_t id = 0;
  bool extended = false, fd = false, brs = false;
  int len = 0;
  std::string hex;
  std::map<std::string, TTruthSignal> signals;
};

std::vector<TTruthFrame> ReadTruth(const std::string& path) {
  std::vector<TTruthFrame> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    rapidjson::Document d;
    if (d.Parse(line.c_str()).HasParseError() || !d.IsObject()) continue;
    TTruthFrame f;
    f.module = d["module"].GetInt();
    f.id = d["id"].GetUint();
    f.extended = d["extended"].GetBool();
    f.fd = d["fd"].GetBool();
    f.brs = d["brs"].GetBool();
    f.len = d["len"].GetInt();
    f.hex = d["data"].GetString();
    for (const auto& s : d["signals"].GetArray()) {
      TTruthSignal t;
      t.type = s["type"].GetString();
      t.raw = s["raw"].GetInt64();
      t.value = s["value"].IsNumber() ? s["value"].GetDouble() : NAN;
      t.true_value = s["true_value"].IsNumber() ? s["true_value"].GetDouble() : NAN;
      t.true_c = s["true_c"].IsNumber() ? s["true_c"].GetDouble() : NAN;
      t.not_available = s["not_available"].GetBool();
      t.saturated = s["saturated"].GetBool();
      f.signals[s["name"].GetString()] = t;
    }
    out.push_back(f);
  }
  return out;
}

// The variables of a symbol file as Lexica reads them.
struct TSymVariable {
  int start = 0, count = 0;
  bool motorola = false;
  lexica::PsDataType type = lexica::psDataTypeNone;
  double factor = 1, offset = 0;
  std::string enum_name;
};
struct TSymMessage {
  bool extended = false;
  std::map<std::string, TSymVariable> variables;
};

std::string Utf8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

std::map<uint32_t, TSymMessage> ReadSym(const std::string& path) {
  std::map<uint32_t, TSymMessage> out;
  auto root = kelo::testing::NewSymbols();
  const std::u16string text = platform::Utf8ToUtf16(platform::Cp1252ToUtf8(ReadFile(path)));
  lexica::VARIANT_BOOL ok = 0;
  EXPECT_EQ(root->Parse(text.c_str(), &ok), lexica::S_OK);
  EXPECT_TRUE(ok) << path;
  int32_t count = 0;
  root->get_Count(&count);
  for (int32_t i = 1; i <= count; ++i) {
    kelo::testing::TRef<lexica::ISymbol> s;
    root->Item(i, s.Out());
    int32_t id = 0;
    lexica::VARIANT_BOOL ext = 0;
    s->get_CanId(&id);
    s->get_IsExtended(&ext);
    TSymMessage& m = out[static_cast<uint32_t>(id)];
    m.extended = ext;
    kelo::testing::TRef<lexica::IMultiplexers> muxes;
    s->get_Multiplexers(muxes.Out());
    kelo::testing::TRef<lexica::IMultiplexer> mux;
    muxes->Item(1, mux.Out());
    kelo::testing::TRef<lexica::IVariables> vars;
    mux->get_Variables(vars.Out());
    int32_t nvar = 0;
    vars->get_Count(&nvar);
    for (int32_t k = 1; k <= nvar; ++k) {
      kelo::testing::TRef<lexica::IVariable> v;
      vars->Item(k, v.Out());
      TSymVariable sv;
      lexica::VARIANT_BOOL mot = 0;
      v->get_BitStart(&sv.start);
      v->get_BitCount(&sv.count);
      v->get_IsMotorola(&mot);
      sv.motorola = mot;
      v->get_DataType(&sv.type);
      v->get_Factor(&sv.factor);
      v->get_Offset(&sv.offset);
      kelo::testing::TText name, table;
      v->get_Name(name.Out());
      v->get_EnumName(table.Out());
      sv.enum_name = Utf8(table.Str());
      m.variables[Utf8(name.Str())] = sv;
    }
  }
  return out;
}

// A field as a symbol file describes it. Intel: bit i at position start + i (byte p / 8, bit
// p % 8). Motorola: positions in sequence numbering (bits of a byte counted from its most
// significant one), the most significant bit at `start`.
uint64_t SymField(const std::vector<uint8_t>& data, const TSymVariable& v) {
  uint64_t raw = 0;
  for (int i = 0; i < v.count; ++i) {
    const int pos = v.motorola ? v.start + v.count - 1 - i : v.start + i;
    const int byte = pos / 8, bit = v.motorola ? 7 - pos % 8 : pos % 8;
    if (byte < static_cast<int>(data.size()) && (data[static_cast<size_t>(byte)] >> bit & 1)) raw |= uint64_t{1} << i;
  }
  return raw;
}

struct TRow {
  const char* name;
  bool fd;
  const char* unit;       // C, F, K
  const char* type;       // Signed, Unsigned
  bool motorola;
  const char* scale;      // nullptr: the default 0.0625
  const char* offset;
};

// The true temperatures every module measures; 4Ref is broken.
const std::vector<std::pair<std::string, std::string>> kTemperatures = {
    {"1A", "21.37"}, {"1B", "99.91"}, {"2A", "250.04"}, {"2B", "0.5"},   {"3A", "1000"}, {"3B", "36.6"},
    {"4A", "-12.3"}, {"4B", "700.123"}, {"1Ref", "23.4"}, {"2Ref", "24.5"}, {"3Ref", "25.06"}};

std::mutex& ModelFileLock() {
  static std::mutex lock;
  return lock;
}

const char* const kSignals[] = {"temp1A", "temp1B", "temp2A", "temp2B", "temp3A", "temp3B",
                                "temp4A", "temp4B", "temp1Ref", "temp2Ref", "temp3Ref", "temp4Ref"};

class SimMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLocaleDecimalSeparator('.');
    ASSERT_TRUE(FDroxd.Ok());
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", FTemp.Path().c_str(), 1);
  }
  void TearDown() override {
    FSim.Stop();
    FSimFd.Stop();
    ::unsetenv("DROX_RUNTIME_DIR");
    ::unsetenv("KELO_REGISTRY_DIR");
    platform::SetLocaleDecimalSeparator('\0');
  }
  std::string Truth(int hardware = 1) const { return FTemp / ("truth" + std::to_string(hardware) + ".jsonl"); }
  kelo::testing::TSimProcess& Sim(int hardware) { return hardware == 1 ? FSim : FSimFd; }
  // A simulator on hardware 1 (or 2) with these modules.
  void StartSim(const std::vector<int>& modules, std::vector<std::string> more = {}, int hardware = 1) {
    std::vector<std::string> args = {"--runtime-dir", FDroxd.Dir(), "--hardware", std::to_string(hardware),
                                     "--reset-ms", "200", "--truth", Truth(hardware)};
    for (const int m : modules) {
      args.insert(args.end(), {"--module", std::to_string(m)});
      for (const auto& [ch, c] : kTemperatures) args.insert(args.end(), {"--temperature", std::to_string(m) + ":" + ch + "=" + c});
      args.insert(args.end(), {"--broken", std::to_string(m) + ":4Ref"});
    }
    args.insert(args.end(), more.begin(), more.end());
    Sim(hardware).Start(args, FTemp / ("sim" + std::to_string(hardware) + ".out"));
    ASSERT_TRUE(Sim(hardware).WaitFor(": measuring", static_cast<int>(modules.size()))) << Sim(hardware).Output();
  }
  TRun Control(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"control", "--runtime-dir", FDroxd.Dir()};
    args.insert(args.end(), words.begin(), words.end());
    return RunProgram(kelo::testing::kSimProgram, args);
  }
  // The net the module (by its --module ID) is on now, from its last "on the bus" line.
  std::string NetOf(int module, int hardware = 1) {
    const std::string out = Sim(hardware).Output();
    const std::string key = "module " + std::to_string(module) + ": on the bus";
    const size_t at = out.rfind(key);
    if (at == std::string::npos) return {};
    const size_t q = out.find("net '", at);
    return out.substr(q + 5, out.find('\'', q + 5) - q - 5);
  }
  // Frames of the given identifiers on a net, for `duration`.
  std::vector<TFrame> Record(const std::string& net, const std::set<uint32_t>& ids, std::chrono::milliseconds duration) {
    drox::THandle client = 0, handle = 0;
    EXPECT_EQ(FDroxd.S().RegisterClient("Recorder", &client), drox::drOk);
    EXPECT_EQ(FDroxd.S().Connect(client, net, &handle), drox::drOk) << net;
    for (const uint32_t id : ids) {
      FDroxd.S().RegisterMessages(client, handle, id, id, false);
      FDroxd.S().RegisterMessages(client, handle, id, id, true);
    }
    std::vector<TFrame> frames;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      drox::TRxFrame rx;
      if (FDroxd.S().Read(client, &rx, 20) != drox::drOk || (rx.frame.type & drox::mtStatus)) continue;
      frames.push_back({rx.frame.id, (rx.frame.type & drox::mtExtended) != 0, Hex(rx.frame.data.data(), rx.frame.len)});
    }
    FDroxd.S().RemoveClient(client);
    return frames;
  }
  // Writes the own configuration file of a row with kalvo new and kalvo set.
  std::string MakeFile(const TRow& row, int index, std::vector<std::string>* messages) {
    const std::string file = FTemp / (std::string("row") + std::to_string(index) + ".kalv");
    std::vector<std::string> args = {"new", "--unit", row.unit, "--output", file};
    if (row.fd) args.push_back("--fd");
    TRun r = Kalvo(args);
    EXPECT_EQ(r.code, 0) << r.err;
    *messages = row.fd ? std::vector<std::string>{"tempCh1234Ref"} : std::vector<std::string>{"tempCh12", "tempCh34", "tempChRef"};
    std::vector<std::string> set = {"set", file};
    for (size_t k = 0; k < messages->size(); ++k) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%X", 0x200 + 0x10 * index + static_cast<int>(k));
      set.push_back((*messages)[k] + ".id=" + id);
      set.push_back((*messages)[k] + ".period=50");
    }
    for (const char* s : kSignals) {
      set.push_back(std::string(s) + ".type=" + row.type);
      if (row.scale) set.push_back(std::string(s) + ".scale=" + row.scale);
      if (row.offset) set.push_back(std::string(s) + ".offset=" + row.offset);
    }
    r = Kalvo(set);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    if (row.motorola) {
      // kalvo set has no key for the byte order: the model changes it as the Temperatures page does
      // (one project at a time in the process).
      std::lock_guard g(ModelFileLock());
      model::TConfiguration cfg;
      cfg.InitConfigurations(model::TBoardTypes::Embedded());
      EXPECT_TRUE(cfg.LoadFromFile(file, true)) << cfg.GetLastOpenErrorText();
      auto& symbols = cfg.Project().Symbols();
      for (int m = 0; m < symbols.XmtCount(); ++m)
        for (int k = 0; k < symbols.GetXmtSymbol(m)->Variables().Count(); ++k)
          symbols.GetXmtSymbol(m)->Variables().Items(k)->SetDataFormatAsString("Motorola");
      EXPECT_TRUE(cfg.SaveToFile(file, false)) << cfg.GetLastSaveErrorText();
    }
    return file;
  }

  drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FTemp;
  kelo::testing::TSimProcess FSim, FSimFd;
};

// Every frame on the bus is a frame of the truth log, byte for byte; decoded through the exported
// .dbc (canmatrix) and .sym (Lexica) it gives the values the truth log names, and those lie within
// half a raw step of the true temperature in the configured unit; the broken channel decodes as
// "Not Available".
TEST_F(SimMeasure, FramesDecodeThroughTheExportsToTheTruth) {
  const std::vector<TRow> rows = {
      {"factory CAN 2.0 default", false, "C", nullptr, false, nullptr, nullptr},
      {"C signed Intel", false, "C", "Signed", false, nullptr, nullptr},
      {"C unsigned Motorola FD", true, "C", "Unsigned", true, "0.05", "-100"},
      {"F signed Motorola", false, "F", "Signed", true, nullptr, nullptr},
      {"F unsigned Intel FD", true, "F", "Unsigned", false, "0.1", nullptr},
      {"K signed Intel FD", true, "K", "Signed", false, "0.03125", "1000"},
      {"K unsigned Motorola", false, "K", "Unsigned", true, nullptr, nullptr},
      {"C signed Motorola FD", true, "C", "Signed", true, nullptr, nullptr},
      {"F unsigned Motorola", false, "F", "Unsigned", true, "0.125", "-400"},
      {"K unsigned Intel", false, "K", "Unsigned", false, nullptr, nullptr},
      {"K signed Motorola FD", true, "K", "Signed", true, nullptr, nullptr},
      {"F signed Intel", false, "F", "Signed", false, "0.5", "-50"},
      {"C unsigned Intel", false, "C", "Unsigned", false, "0.25", "0"},
  };
  // The bus of a hardware runs at one bit rate: CAN 2.0 rows on hardware 1, CAN FD rows on 2.
  std::vector<int> classic, fd;
  for (size_t i = 0; i < rows.size(); ++i) (rows[i].fd ? fd : classic).push_back(static_cast<int>(i + 1));
  StartSim(classic, {}, 1);
  StartSim(fd, {}, 2);
  // All configurations first: a bus carries one bit rate, so the CAN FD modules are heard once
  // every module of hardware 2 moved to its FD net.
  std::vector<std::string> files(rows.size());
  std::vector<std::set<uint32_t>> row_ids(rows.size());
  files[0] = FTemp / "factory.kalv";
  ASSERT_EQ(Kalvo({"new", "--output", files[0]}).code, 0);
  row_ids[0] = {0x100, 0x101, 0x102};
  // The two hardware take their configurations at the same time.
  auto prepare = [&](bool fd) {
    for (size_t r = 1; r < rows.size(); ++r) {
      const TRow& row = rows[r];
      if (row.fd != fd) continue;
      const int module = static_cast<int>(r + 1);
      const int hw = row.fd ? 2 : 1;
      std::vector<std::string> messages;
      files[r] = MakeFile(row, module, &messages);
      for (size_t k = 0; k < messages.size(); ++k)
        row_ids[r].insert(static_cast<uint32_t>(0x200 + 0x10 * module + static_cast<int>(k)));
      std::vector<std::string> transmit = {"transmit", "--hardware", std::to_string(hw), "--module", std::to_string(module),
                                           "--file", files[r], "--reset-time", "400", "--retries", "0"};
      // The modules wait on the CAN 2.0 bus: kalvo joins it for a CAN FD file (--join) to send it.
      if (row.fd) transmit.push_back("--join");
      const TRun t = Kalvo(transmit);
      // An FD configuration moves the module to its FD bit rate, where kalvo may not follow it.
      EXPECT_TRUE(t.code == 0 || (row.fd && t.code == 5)) << row.name << ": " << t.code << t.err << t.out;
      EXPECT_TRUE(Sim(hw).WaitFor("module " + std::to_string(module) + ": measuring", 2)) << Sim(hw).Output();
    }
  };
  auto fd_rows = std::async(std::launch::async, prepare, true);
  prepare(false);
  fd_rows.get();
  ASSERT_FALSE(HasFailure());
  for (size_t r = 0; r < rows.size(); ++r) {
    const TRow& row = rows[r];
    const int module = static_cast<int>(r + 1);
    const int hw = row.fd ? 2 : 1;
    SCOPED_TRACE(row.name);
    const std::string& file = files[r];
    const std::set<uint32_t>& ids = row_ids[r];
    const std::string dbc = FTemp / ("row" + std::to_string(r) + ".dbc"), sym = FTemp / ("row" + std::to_string(r) + ".sym");
    ASSERT_EQ(Kalvo({"export", "dbc", "--file", file, "--output", dbc}).code, 0);
    ASSERT_EQ(Kalvo({"export", "sym", "--file", file, "--output", sym}).code, 0);

    std::vector<TFrame> frames = Record(NetOf(module, hw), ids, r == 0 ? 700ms : 300ms);
    ASSERT_GE(frames.size(), ids.size()) << NetOf(module, hw);
    if (r == 0) frames.resize(std::min<size_t>(frames.size(), 3));  // every factory module sends these IDs

    // Each frame is one the truth log names for this module, with its flags.
    const auto truth = ReadTruth(Truth(hw));
    std::vector<const TTruthFrame*> matched;
    for (const auto& f : frames) {
      const TTruthFrame* hit = nullptr;
      for (const auto& t : truth)
        if (t.id == f.id && t.extended == f.extended && t.hex == f.hex && (r == 0 || t.module == module)) hit = &t;
      ASSERT_NE(hit, nullptr) << std::hex << f.id << " " << f.hex;
      EXPECT_EQ(hit->fd, row.fd);
      EXPECT_EQ(hit->brs, row.fd);
      matched.push_back(hit);
    }

    // canmatrix through the .dbc.
    std::string list;
    for (const auto& f : frames) list += std::to_string(f.id) + (f.extended ? " 1 " : " 0 ") + f.hex + "\n";
    WriteFile(FTemp / "frames.txt", list);
    const TRun decoded = RunProgram(kPython, {kDecoder, dbc, FTemp / "frames.txt"});
    ASSERT_EQ(decoded.code, 0) << decoded.err;
    std::istringstream lines(decoded.out);
    const auto syms = ReadSym(sym);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] != '{') continue;
      ASSERT_LT(n, matched.size());
      const TTruthFrame& t = *matched[n];
      const std::vector<uint8_t> data = Bytes(frames[n].hex);
      ++n;
      rapidjson::Document d;
      ASSERT_FALSE(d.Parse(line.c_str()).HasParseError()) << line;
      const auto& sig = d["signals"];
      ASSERT_EQ(sig.MemberCount(), t.signals.size()) << line;
      const auto sm = syms.find(t.id);
      ASSERT_NE(sm, syms.end());
      for (const auto& [name, ts] : t.signals) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sig.HasMember(name.c_str())) << line;
        const auto& s = sig[name.c_str()];
        const double factor = s["factor"].GetDouble();
        EXPECT_EQ(s["intel"].GetBool(), !row.motorola);
        EXPECT_EQ(s["signed"].GetBool(), ts.type == "signed");
        EXPECT_EQ(s["raw"].GetInt64(), ts.raw);
        const auto& v = sm->second.variables.at(name);
        const uint64_t field = SymField(data, v);
        const bool sym_signed = v.type == lexica::psDataTypeSigned;
        const int64_t sym_raw = sym_signed && v.count < 64 && (field >> (v.count - 1) & 1)
                                    ? static_cast<int64_t>(field) - (int64_t{1} << v.count)
                                    : static_cast<int64_t>(field);
        EXPECT_EQ(sym_raw, ts.raw);
        if (ts.not_available) {
          ASSERT_TRUE(s["na"].IsString()) << line;
          EXPECT_STREQ(s["na"].GetString(), "Not Available");
          EXPECT_EQ(v.enum_name, sym_signed ? "errSigned" : "errUnsigned");
          EXPECT_EQ(sym_raw, sym_signed ? 32767 : 65535);
          EXPECT_EQ(name, "temp4Ref");
          continue;
        }
        EXPECT_TRUE(s["na"].IsNull()) << line;
        const double dbc_value = s["phys"].GetDouble();
        const double sym_value = static_cast<double>(sym_raw) * v.factor + v.offset;
        EXPECT_NEAR(dbc_value, ts.value, 1e-9 * std::max(1.0, std::fabs(ts.value)));
        EXPECT_NEAR(sym_value, ts.value, 1e-9 * std::max(1.0, std::fabs(ts.value)));
        const double expected = ToUnit(ts.true_c, row.unit);
        // Readings below the field's range are held at its lowest value.
        const double lowest = ts.type == "unsigned" ? s["offset"].GetDouble() : -1e300;
        if (expected >= lowest) {
          EXPECT_LE(std::fabs(dbc_value - expected), factor / 2 + 1e-9) << "true " << ts.true_c << " °C";
        } else {
          EXPECT_EQ(ts.raw, 0);
        }
      }
    }
    EXPECT_EQ(n, frames.size());
  }
}

// A ramp across the five ranges of LED 2B: its mode changes at each range limit, in order, and
// the leds request reports the last one.
TEST_F(SimMeasure, RampAcrossTheFiveLedRangesChangesTheLedAtEachLimit) {
  StartSim({3}, {"--profile", "3:2B=-40"});
  ASSERT_EQ(Control({"set", "3:2B=ramp:-40:200:4s"}).code, 0);
  ASSERT_TRUE(FSim.WaitFor("module 3: LED 2B Single Flash", 1, 15s)) << FSim.Output();
  const std::string out = FSim.Output();
  // Default ranges: below -20 fast, -20..5 off, 5..75 on, 75..150 slow, above 150 single flash.
  const struct {
    const char* mode;
    double limit;
  } steps[] = {{"Off", -20}, {"On", 5}, {"Slow Blinking", 75}, {"Single Flash", 150}};
  size_t at = out.find("module 3: LEDs");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(out.find("2B Fast Blinking", at), std::string::npos) << out;
  for (const auto& step : steps) {
    const std::string key = std::string("module 3: LED 2B ") + step.mode + " at ";
    const size_t next = out.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << "\n" << out;
    const double t = std::strtod(out.c_str() + next + key.size(), nullptr);
    // The LEDs follow every 50 ms; the ramp climbs 60 °C per second.
    EXPECT_GE(t, step.limit) << key;
    EXPECT_LE(t, step.limit + 6) << key;
    at = next;
  }
  EXPECT_EQ(out.find("module 3: LED 2A ", out.find("module 3: LEDs") + 1), std::string::npos) << "only 2B changed";
  const TRun leds = Control({"leds", "3"});
  ASSERT_EQ(leds.code, 0) << leds.err;
  EXPECT_NE(leds.out.find("module 3: LED 2B Single Flash at "), std::string::npos) << leds.out;
  EXPECT_NE(leds.out.find("module 3: LED 4B Single Flash at 700.1 °C"), std::string::npos) << leds.out;
  EXPECT_NE(leds.out.find("module 3: LED 1A On at 21.4 °C"), std::string::npos) << leds.out;
}

// A sensor that breaks while the module runs: its signal turns "Not Available" on the bus and its
// LED shows the error range; a bad request changes nothing and names what is wrong.
TEST_F(SimMeasure, BrokenSensorSendsNotAvailable) {
  StartSim({4});
  ASSERT_EQ(Control({"set", "4:1B=broken"}).code, 0);
  std::this_thread::sleep_for(400ms);
  const std::vector<TFrame> frames = Record(NetOf(4), {0x100}, 700ms);
  ASSERT_FALSE(frames.empty());
  const auto data = Bytes(frames.back().hex);
  EXPECT_EQ(data[2] | data[3] << 8, 32767) << frames.back().hex;   // temp1B, signed Intel at 16
  EXPECT_EQ(data[0] | data[1] << 8, 342) << frames.back().hex;     // temp1A 21.37 °C / 0.0625
  TRun r = Control({"leds", "4"});
  EXPECT_NE(r.out.find("LED 1B Error at not available"), std::string::npos) << r.out;
  for (const auto& [bad, what] : std::vector<std::pair<std::string, std::string>>{
           {"4:9A=20", "unknown channel '9A'"},
           {"7:1A=20", "module 7 is no module of this run"},
           {"4:1A=2000", "outside the sensor's range"},
           {"4:1A=ramp:20:30", "ramp:FROM:TO:DURATION"},
           {"4:1A=wobble:1", "unknown kind 'wobble'"}}) {
    r = Control({"set", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find(what), std::string::npos) << bad << ": " << r.err;
  }
  EXPECT_NE(Control({"show", "4"}).out.find("1A=21.37 1B=broken"), std::string::npos);
}

// A reading beyond what its signal carries is sent at the signal's coded limit, as a real module
// sends it: 1300 °C is 2372 °F, and a 16-bit signed signal of factor 0.0625 carries at most
// 32766 raw (2047.875 °F; 32767 is "Not Available"). The truth log keeps the true value beside it.
TEST_F(SimMeasure, ReadingBeyondTheCodedLimitIsSentAtTheLimitAndLoggedTrue) {
  StartSim({5});
  const std::string file = FTemp / "fahrenheit.kalv";
  ASSERT_EQ(Kalvo({"new", "--unit", "F", "--output", file}).code, 0);
  const TRun set = Kalvo({"set", file, "temp1A.type=Signed", "temp1A.scale=0.0625", "temp1A.offset=0"});
  ASSERT_EQ(set.code, 0) << set.err << set.out;
  const TRun t = Kalvo({"transmit", "--module", "5", "--file", file, "--reset-time", "400", "--retries", "0"});
  ASSERT_EQ(t.code, 0) << t.err << t.out;
  ASSERT_TRUE(FSim.WaitFor("module 5: measuring", 2)) << FSim.Output();
  ASSERT_EQ(Control({"set", "5:1A=1300"}).code, 0);
  std::this_thread::sleep_for(300ms);
  const std::vector<TFrame> frames = Record(NetOf(5), {0x100}, 500ms);
  ASSERT_FALSE(frames.empty());
  const auto data = Bytes(frames.back().hex);
  EXPECT_EQ(data[0] | data[1] << 8, 32766) << frames.back().hex;  // temp1A, signed Intel at 0

  const TTruthSignal* at_limit = nullptr;
  const TTruthSignal* within = nullptr;
  const auto truth = ReadTruth(Truth());
  for (const auto& line : truth)
    if (line.module == 5 && line.id == 0x100 && line.hex == frames.back().hex) {
      at_limit = &line.signals.at("temp1A");
      within = &line.signals.at("temp1B");
    }
  ASSERT_NE(at_limit, nullptr) << frames.back().hex;
  EXPECT_EQ(at_limit->raw, 32766);
  EXPECT_DOUBLE_EQ(at_limit->value, 2047.875);
  EXPECT_NEAR(at_limit->true_value, 2372, 1e-9);
  EXPECT_NEAR(at_limit->true_c, 1300, 1e-9);
  EXPECT_TRUE(at_limit->saturated);
  EXPECT_FALSE(at_limit->not_available);
  // A reading the signal carries is not saturated, and its value lies within half a step of the truth.
  EXPECT_FALSE(within->saturated);
  EXPECT_NEAR(within->true_value, 99.91 * 1.8 + 32, 1e-9);
  EXPECT_LE(std::fabs(within->value - within->true_value), 0.0625 / 2 + 1e-9);
}

}  // namespace
