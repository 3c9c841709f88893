// The library as the program uses it: loaded at run time, bound to a client of droxd, talking to
// module nodes built on the protocol engine.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DROXBasic.h"
#include "DroxTestDaemon.h"
#include "Files.h"
#include "NamedMutex.h"
#include "DynLib.h"
#include "LinkoraApi.h"
#include "Linkora.Access.h"
#include "Linkora.h"
#include "NodeHost.h"
#include "Registry.h"
#include "TempDir.h"

using namespace kelo;
using namespace kelo::drox;
using Bytes = std::vector<uint8_t>;

namespace {

kelo::testing::TLinkoraApi& Api() { return kelo::testing::Linkora(); }

// A private droxd with a net for the program's client and module nodes on it.
class LinkoraBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Api().Init != nullptr);
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1);
    ASSERT_TRUE(FDroxd.Ok());
    TNetSpec net_spec;
    net_spec.name = "DROXLight_1";
    net_spec.hardware = 1;
    net_spec.btr = 0x001C;
    ASSERT_EQ(FDroxd.S().RegisterClient("Kalvocfg", &FnClient), drOk);
    ASSERT_EQ(FDroxd.S().RegisterNet(net_spec, &FnNet), drOk);
    ASSERT_EQ(FDroxd.S().Connect(FnClient, "DROXLight_1", &FnNet), drOk);
  }
  void TearDown() override {
    Api().Deinit();
    FNodes.clear();
    ::unsetenv("DROX_RUNTIME_DIR");
    ::unsetenv("KELO_REGISTRY_DIR");
  }

  sim::TNodeHost& AddModule(uint8_t type, uint8_t id, uint8_t day = 15, uint8_t month = 7, uint16_t year = 2021) {
    sim::TModuleIdentity identity;
    identity.module_type = type;
    identity.module_id = id;
    identity.day = day;
    identity.month = month;
    identity.year = year;
    identity.version = 0x22;
    auto host = std::make_unique<sim::TNodeHost>(FDroxd.Session(), "Module " + std::to_string(FNodes.size()),
                                                 "DROXLight_1", identity);
    EXPECT_TRUE(host->Ok()) << host->Error();
    // The node keeps the last file it took and hands it out as block 0.
    auto store = std::make_shared<Bytes>();
    host->With([store](sim::TModuleNode& n) {
      n.OnFileReceived = [store](std::optional<Bytes> file, auto) {
        if (file) *store = *file;
      };
      n.OnReadBlock = [store](uint8_t block) -> std::optional<Bytes> {
        if (block == 0) return *store;
        if (block == 253) return Bytes{'b', 'o', 'a', 'r', 'd'};
        return std::nullopt;
      };
    });
    FStores.push_back(store);
    host->Start();
    FNodes.push_back(std::move(host));
    return *FNodes.back();
  }

  int32_t Bind() { return Api().InitEx("drox_virtual", FnClient, 1, FnNet, "", 0, 0, 0); }
  // The file module i holds, read under the node's lock (its thread writes it).
  Bytes Stored(size_t i) {
    Bytes copy;
    FNodes[i]->With([&](sim::TModuleNode&) { copy = *FStores[i]; });
    return copy;
  }

  drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FRegistry;
  THandle FnClient = 0, FnNet = 0;
  std::vector<std::unique_ptr<sim::TNodeHost>> FNodes;
  std::vector<std::shared_ptr<Bytes>> FStores;
};

uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(LinkoraExports, ContextRulesAndResultData) {
  auto& api = Api();
  ASSERT_TRUE(api.Init != nullptr);
  uint32_t progress = 7, size = 0;
  EXPECT_EQ(api.Status(&progress), -2);
  EXPECT_EQ(api.Result(nullptr, &size), -2);
  EXPECT_EQ(api.Detect(10), -2);
  EXPECT_EQ(api.Read(1, 0, 5, 1), -2);
  EXPECT_EQ(api.Send(1, nullptr, 0, 5, 1), -2);
  EXPECT_EQ(api.Deinit(), 0);

  EXPECT_EQ(api.InitEx("no_such_device", 1, 1, 1, "", 0, 0, 0), -1);
  EXPECT_EQ(api.InitEx("DROX_VIRTUAL", 0, 0, 0, "", 0, 0, 0), 0);  // hardware 0: a context that is not bound
  EXPECT_EQ(api.Read(1, 255, 1, 1), -1);
  EXPECT_EQ(api.Read(1, 1000, 1, 1), -1);

  // Detection on an unbound context hears nothing: 2048 bytes of capacity, no data.
  EXPECT_EQ(api.Detect(20), 1);
  EXPECT_EQ(api.Wait(), 0);
  EXPECT_EQ(api.Result(nullptr, &size), 0);
  EXPECT_EQ(size, 2048u);
  Bytes buffer(2048, 0xAA);
  size = 2048;
  EXPECT_EQ(api.Result(buffer.data(), &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], 0);  // a NUL after the (empty) data
  size = 0;
  EXPECT_EQ(api.Result(buffer.data(), &size), 0);
  EXPECT_EQ(api.Result(buffer.data(), nullptr), -1);

  // Operations on it end with their failure status.
  EXPECT_EQ(api.Send(5, reinterpret_cast<const uint8_t*>("abc"), 3, 1, 1), 1);
  EXPECT_EQ(api.Wait(), -5);
  EXPECT_EQ(api.ReadBaseboard(5, 1, 1), 1);
  EXPECT_EQ(api.Wait(), -1);
  // bufferSize 0 gives read results a capacity of 65536 bytes; 1,000,000 gives 262144.
  EXPECT_EQ(api.Result(nullptr, &size), 0);
  EXPECT_EQ(size, 65536u);
  EXPECT_EQ(api.InitEx("drox_virtual", 0, 0, 0, "", 0, 0, 1000000), 0);
  EXPECT_EQ(api.ReadFailure(5, 1, 1), 1);
  EXPECT_EQ(api.Wait(), -1);
  EXPECT_EQ(api.Result(nullptr, &size), 0);
  EXPECT_EQ(size, 262144u);
  EXPECT_EQ(api.Deinit(), 0);
}

// Starting an operation hands the worker nothing of the caller's stack: operations that end at
// once, started back to back, leave nothing for the worker to signal after the caller returned
// (ThreadSanitizer reports such a use at once in the tsan preset).
TEST(LinkoraExports, OperationsStartedBackToBack) {
  auto& api = Api();
  ASSERT_EQ(api.InitEx("drox_virtual", 0, 0, 0, "", 0, 0, 0), 0);
  for (int i = 0; i < 200; ++i) {
    const int32_t started = api.Detect(0);  // 0 when the worker has already finished
    ASSERT_TRUE(started == 1 || started == 0) << started;
    ASSERT_EQ(api.Wait(), 0);
  }
  EXPECT_EQ(api.Deinit(), 0);
}

// Binding to a client of a droxd that is gone fails; the CAN access layer does not start a
// droxd of its own (it could not bring the client back, and would be left running).
TEST(LinkoraExports, BindingWithoutDroxdStartsNone) {
  kelo::testing::TTempDir dir;
  ::setenv("DROX_RUNTIME_DIR", dir.Path().c_str(), 1);
  ::setenv("KELO_REGISTRY_DIR", dir.Path().c_str(), 1);
  EXPECT_EQ(Api().InitEx("drox_virtual", 1, 1, 1, "", 0, 0, 0), -1);
  const bool started = ::access((dir / "droxd.sock").c_str(), F_OK) == 0;
  if (started) {  // never leave one behind
    const auto pid = platform::ReadWholeFile(dir / "droxd.lock");
    if (pid && !pid->empty()) ::kill(static_cast<pid_t>(std::stol(*pid)), SIGTERM);
  }
  EXPECT_FALSE(started);
  ::unsetenv("DROX_RUNTIME_DIR");
  ::unsetenv("KELO_REGISTRY_DIR");
}

TEST(LinkoraExports, ErrorFlagNamesOfTheDebugLog) {
  EXPECT_EQ(linkora::access::ErrorFlagNames(0x0418), "BUSOFF BUSWARNING BUSHEAVY HWINUSE ");
  EXPECT_EQ(linkora::access::ErrorFlagNames(0), "OK ");
  EXPECT_EQ(linkora::access::ErrorFlagNames(0x1C00), "ILLCLIENT ");
  EXPECT_EQ(linkora::access::ErrorFlagNames(0x0020), "QRCVEMPTY ");
}

TEST_F(LinkoraBus, DetectsEveryModuleWithItsRecord) {
  AddModule(44, 5, 15, 7, 2021);
  AddModule(44, 9, 1, 12, 2024);
  AddModule(45, 5, 31, 1, 2000);  // another module type with the same module ID
  ASSERT_EQ(Bind(), 0);
  ASSERT_EQ(Api().Detect(2000), 1);
  ASSERT_EQ(Api().Wait(), 0);
  const Bytes records = Api().ResultBytes();
  ASSERT_EQ(records.size(), 3u * 14);
  std::map<uint32_t, std::string> byAddress;
  for (size_t i = 0; i < 3; ++i) {
    const Bytes r(records.begin() + static_cast<long>(14 * i), records.begin() + static_cast<long>(14 * (i + 1)));
    const uint16_t year = static_cast<uint16_t>(r[10] | r[11] << 8);
    std::ostringstream s;
    s << U32(r, 0) << " " << int(r[8]) << "." << int(r[9]) << "." << year << " v" << int(r[12]);
    byAddress[U32(r, 4)] = s.str();
  }
  EXPECT_EQ(byAddress[44 << 6 | 5], "5 15.7.2021 v34");
  EXPECT_EQ(byAddress[44 << 6 | 9], "9 1.12.2024 v34");
  EXPECT_EQ(byAddress[45 << 6 | 5], "5 31.1.2000 v34");
  uint32_t progress = 0;
  Api().Status(&progress);
  EXPECT_EQ(progress, 100u);
}

// Operations that must find a module use a tick period of 2 ms: the module answers the identify
// request after 181 ms, and a loaded machine must not turn that into "not found".
TEST_F(LinkoraBus, FilesTravelIntactBothWays) {
  AddModule(44, 5);
  ASSERT_EQ(Bind(), 0);
  for (const size_t size : {size_t{1}, size_t{256}, size_t{257}, size_t{10000}}) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + size);
    ASSERT_EQ(Api().Send(5, data.data(), static_cast<uint32_t>(size), 2, 1), 1);
    ASSERT_EQ(Api().Wait(), 0) << size;
    EXPECT_EQ(Stored(0), data) << size;
    uint32_t progress = 0;
    Api().Status(&progress);
    EXPECT_EQ(progress, 100u);
    ASSERT_EQ(Api().Read(5, 0, 2, 1), 1);
    ASSERT_EQ(Api().Wait(), 0) << size;
    EXPECT_EQ(Api().ResultBytes(), data) << size;
  }
  // An empty file: one block of zeros; the module takes an empty file, and reading it back finds no data.
  ASSERT_EQ(Api().InitEx("drox_virtual", FnClient, 1, FnNet, "", 0, 0, 0), 0);
  ASSERT_EQ(Api().Send(5, nullptr, 0, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  EXPECT_TRUE(Stored(0).empty());
  ASSERT_EQ(Api().Read(5, 0, 2, 1), 1);
  EXPECT_EQ(Api().Wait(), -1);
  // A named block.
  ASSERT_EQ(Api().ReadBaseboard(5, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  EXPECT_EQ(Api().ResultBytes(), (Bytes{'b', 'o', 'a', 'r', 'd'}));
}

// On a bus where one transmission in a hundred is disturbed, the controllers send those frames
// again: a 10,000-byte file still travels both ways intact, a little later.
TEST_F(LinkoraBus, FilesTravelIntactOverADisturbedBus) {
  AddModule(44, 5);
  ASSERT_EQ(Bind(), 0);
  Bytes data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  TFaults faults;
  faults.corrupt_percent = 1;
  faults.seed = 11;
  ASSERT_EQ(FDroxd.S().SetFaults(1, faults), drOk);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Api().Send(5, data.data(), static_cast<uint32_t>(data.size()), 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(Stored(0), data);
  ASSERT_EQ(Api().Read(5, 0, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  EXPECT_EQ(Api().ResultBytes(), data);
  uint32_t error_frames = 0;
  ASSERT_EQ(FDroxd.S().GetParam(poHardware, 1, hpErrorFrames, &error_frames), drOk);
  EXPECT_GT(error_frames, 10u);  // about 1 % of some 7,000 transmissions
  std::printf("10,000 bytes sent in %lld ms with %u error frames on the bus (both ways)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(sent - start).count()),
              error_frames);
}

// Wrong bytes delivered without an error frame are the protocol's own business: the answers do
// not match or the file's CRC-32 does not, and the transfer fails instead of leaving a wrong file.
TEST_F(LinkoraBus, WrongBytesOnTheBusNeverMakeAWrongFile) {
  AddModule(44, 5);
  ASSERT_EQ(Bind(), 0);
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  TFaults faults;
  faults.corrupt_delivered_percent = 10;
  faults.seed = 5;
  ASSERT_EQ(FDroxd.S().SetFaults(1, faults), drOk);
  ASSERT_EQ(Api().Send(5, data.data(), static_cast<uint32_t>(data.size()), 2, 1), 1);
  const int32_t status = Api().Wait();
  const Bytes stored = Stored(0);
  EXPECT_TRUE(stored.empty() || stored == data);
  EXPECT_EQ(status == 0, stored == data);  // success exactly when the module holds the file
}

TEST_F(LinkoraBus, ReadFailuresAreRetriedThreeTimes) {
  auto& module = AddModule(44, 5);
  ASSERT_EQ(Bind(), 0);
  module.With([this](sim::TModuleNode& n) {
    FStores[0]->assign(600, 0x5A);
    n.Faults.wrong_crc = true;
  });
  ASSERT_EQ(Api().Read(5, 0, 2, 1), 1);
  EXPECT_EQ(Api().Wait(), -1);
  module.With([](sim::TModuleNode& n) { EXPECT_EQ(n.ReadRequests(), 3u); });

  // A module that answers the identify request and then sends nothing.
  auto& quiet = AddModule(44, 6);
  quiet.With([](sim::TModuleNode& n) { n.Faults.no_answer_after_identify = true; });
  ASSERT_EQ(Api().Read(6, 0, 2, 1), 1);
  EXPECT_EQ(Api().Wait(), -1);
  quiet.With([](sim::TModuleNode& n) { EXPECT_EQ(n.ReadRequests(), 3u); });
}

TEST_F(LinkoraBus, BusOffEndsAReadEarly) {
  auto& quiet = AddModule(44, 6);
  quiet.With([](sim::TModuleNode& n) { n.Faults.no_answer_after_identify = true; });
  ASSERT_EQ(Bind(), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Api().Read(6, 0, 2, 1), 1);  // 600 ms per listening phase, three attempts: 3.6 s in all
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the first attempt waits for the file
  TFaults faults;
  faults.bus_off = true;
  ASSERT_EQ(FDroxd.S().SetFaults(1, faults), drOk);
  EXPECT_EQ(Api().Wait(), -1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  quiet.With([](sim::TModuleNode& n) { EXPECT_EQ(n.ReadRequests(), 1u); });
}

TEST_F(LinkoraBus, TransmissionOutcomes) {
  auto& module = AddModule(44, 5);
  ASSERT_EQ(Bind(), 0);
  const Bytes data(300, 1);
  ASSERT_EQ(Api().Send(7, data.data(), 300, 1, 1), 1);  // nobody answers for module 7
  EXPECT_EQ(Api().Wait(), -5);
  // A module that refuses the transfer: the transmission failed, it is not reported as delivered.
  module.With([](sim::TModuleNode& n) { n.Faults.busy = true; });
  ASSERT_EQ(Api().Send(5, data.data(), 300, 2, 1), 1);
  EXPECT_EQ(Api().Wait(), -4);
  module.With([](sim::TModuleNode& n) {
    n.Faults.busy = false;
    n.Faults.refuse_transfers = true;
  });
  ASSERT_EQ(Api().Send(5, data.data(), 300, 2, 1), 1);
  EXPECT_EQ(Api().Wait(), -4);
  EXPECT_TRUE(Stored(0).empty());
}

// A module that repeats the last packet of an earlier read (its last answer was lost, the reader has
// gone) sends starts of packets to the library that nobody asked for. The library refuses them and
// its transfers go through; it never reports such a bus as a busy module.
TEST_F(LinkoraBus, PacketsNobodyAskedForAreRefusedAndHoldNothingUp) {
  AddModule(44, 5);
  ASSERT_EQ(Bind(), 0);
  THandle stray = 0, net = 0;
  ASSERT_EQ(FDroxd.S().RegisterClient("Stray", &stray), drOk);
  ASSERT_EQ(FDroxd.S().Connect(stray, "DROXLight_1", &net), drOk);
  std::atomic<bool> stop{false};
  std::thread repeater([&] {
    TFrame start;
    start.id = 0x7E7;
    start.len = 5;
    const uint8_t bytes[5] = {0x80, 0x3F, 0x01, 0x00, 0x0C};  // the start of a 12-byte packet to the library
    std::memcpy(start.data.data(), bytes, sizeof bytes);
    while (!stop) {
      FDroxd.S().Write(stray, net, start);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (const uint8_t fill : {0x31, 0x32, 0x33}) {
    const Bytes data(1500, fill);
    ASSERT_EQ(Api().Send(5, data.data(), static_cast<uint32_t>(data.size()), 2, 1), 1);
    EXPECT_EQ(Api().Wait(), 0) << "reason " << Api().Reason();
    EXPECT_EQ(Stored(0), data);
  }
  stop = true;
  repeater.join();
}

TEST_F(LinkoraBus, DebugLogFollowsTheRegistry) {
  {
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\DroxApi", true));
    ASSERT_TRUE(reg.WriteInteger("LogLevel", 2));
    ASSERT_TRUE(reg.WriteString("LogPath", FRegistry.Path()));
  }
  // The library reads the settings when a context binds.
  ASSERT_EQ(Bind(), 0);
  Api().Deinit();
  std::ifstream in(FRegistry.Path() + "/DroxApi.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("DroxApi v4.0.2.49 Debug Log start"), std::string::npos) << log;
  EXPECT_NE(log.find("drox_virtual: DROX_RegisterMessages -Enter  client="), std::string::npos) << log;
  EXPECT_NE(log.find("IDfrom=7E7h, IDto=7E7h, extended=0"), std::string::npos) << log;
  EXPECT_NE(log.find("DROX_GetHwParam -Leave  OK, value="), std::string::npos) << log;
}

// Reads take the bus mutex and are traced in the debug log, like every other operation of the
// access layer; only the wait for a frame happens outside the mutex.
TEST_F(LinkoraBus, ReadsGoThroughTheAccessLayer) {
  {
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\DroxApi", true));
    ASSERT_TRUE(reg.WriteInteger("LogLevel", 2));
    ASSERT_TRUE(reg.WriteString("LogPath", FRegistry.Path()));
  }
  AddModule(44, 5);
  ASSERT_EQ(Bind(), 0);
  ASSERT_EQ(Api().ReadBaseboard(5, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  EXPECT_EQ(Api().ResultBytes(), (Bytes{'b', 'o', 'a', 'r', 'd'}));
  Api().Deinit();
  const std::string log = platform::ReadWholeFile(FRegistry.Path() + "/DroxApi.log").value_or("");
  EXPECT_NE(log.find("DROX_Read -Enter  client=" + std::to_string(FnClient)), std::string::npos) << log;
  EXPECT_NE(log.find("DROX_Read -Leave  OK, client=" + std::to_string(FnClient) + ", rcvNet=" + std::to_string(FnNet) +
                     ", msg=7E7 8"),
            std::string::npos)
      << log;

  // While another process holds the bus mutex, the module's answer stays unread: the detection
  // cannot end before the mutex is free again.
  ASSERT_EQ(Bind(), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Api().Detect(600), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the identify request is out
  {
    platform::TNamedMutex other("Global\\BusApiMutex");
    ASSERT_TRUE(other.Lock(2000));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1200));
    uint32_t progress = 0;
    EXPECT_EQ(Api().Status(&progress), LINKORA_STATUS_BUSY);
    other.Unlock();
  }
  ASSERT_EQ(Api().Wait(), 0);
  EXPECT_EQ(Api().ResultBytes().size(), 14u);  // the answer, read once the mutex was free
}

// DeinitZORP cancels a running operation: a worker waiting for a frame or for its next tick (here
// one tick a minute) wakes at once, in both binding modes and without a bus.
TEST_F(LinkoraBus, DeinitEndsAWaitingOperationAtOnce) {
  const auto deinitTook = [] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Api().Deinit(), 0);
    return std::chrono::steady_clock::now() - start;
  };
  ASSERT_EQ(Bind(), 0);
  ASSERT_EQ(Api().ReadBaseboard(7, 60000, 1), 1);  // nobody answers for module 7
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(deinitTook(), std::chrono::milliseconds(500));

  ASSERT_EQ(Api().InitEx("drox_virtual", 0, 0, 0, "", 0, 0, 0), 0);  // not bound
  ASSERT_EQ(Api().ReadBaseboard(7, 60000, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(deinitTook(), std::chrono::milliseconds(500));

  ASSERT_EQ(Api().Init(2, "", 0, 0, 0), 0);  // a channel of the basic driver on hardware 2
  ASSERT_EQ(Api().ReadBaseboard(7, 60000, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(deinitTook(), std::chrono::milliseconds(500));
}

// droxd killed under a running operation: the worker ends with its failure status at once instead
// of asking the gone driver again and again, and the process stays idle.
TEST_F(LinkoraBus, AKilledDriverEndsTheOperationWithoutSpinning) {
  ASSERT_EQ(Bind(), 0);
  ASSERT_EQ(Api().ReadBaseboard(7, 100, 1), 1);  // nobody answers: it would listen for 90 s
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpuBefore = drox::testing::ProcessCpuSeconds();
  const auto killed = std::chrono::steady_clock::now();
  FDroxd.Kill();
  uint32_t progress = 0;
  while (Api().Status(&progress) == LINKORA_STATUS_BUSY && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto ended = std::chrono::steady_clock::now() - killed;
  EXPECT_EQ(Api().Status(&progress), LINKORA_STATUS_NO_DATA);
  EXPECT_LT(ended, std::chrono::milliseconds(1500));
  std::this_thread::sleep_until(killed + std::chrono::seconds(3));
  const double cpu = drox::testing::ProcessCpuSeconds() - cpuBefore;
  RecordProperty("cpu_seconds_in_3s", std::to_string(cpu));
  std::printf("CPU of this process in the 3 s after droxd was killed: %.3f s\n", cpu);
  EXPECT_LT(cpu, 0.1);
  // The next operation ends as quickly.
  int32_t status = Api().Send(7, reinterpret_cast<const uint8_t*>("abc"), 3, 100, 1);
  if (status == LINKORA_STATUS_BUSY) status = Api().Wait(2);
  EXPECT_EQ(status, LINKORA_STATUS_SEND_FAILED);
}

// The caller's client removed by another program under a running operation ("Connection
// Terminated" on the CAN page): the operation ends at once with its failure status.
TEST_F(LinkoraBus, ARemovedClientEndsTheOperation) {
  ASSERT_EQ(Bind(), 0);
  ASSERT_EQ(Api().ReadBaseboard(7, 100, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpuBefore = drox::testing::ProcessCpuSeconds();
  const auto removed = std::chrono::steady_clock::now();
  ASSERT_EQ(FDroxd.S().RemoveClient(FnClient), drOk);
  EXPECT_EQ(Api().Wait(5), LINKORA_STATUS_NO_DATA);
  EXPECT_LT(std::chrono::steady_clock::now() - removed, std::chrono::milliseconds(1000));
  EXPECT_LT(drox::testing::ProcessCpuSeconds() - cpuBefore, 0.1);
}

// The library leaves a channel that the caller opened as it found it: it changes no setting of it
// beyond the status messages, not even while an operation runs long.
TEST(LinkoraChannel, TheCallersChannelIsLeftAsFound) {
  drox::testing::TPrivateDroxd droxd;
  kelo::testing::TTempDir registry;
  ::setenv("DROX_RUNTIME_DIR", droxd.Dir().c_str(), 1);
  ::setenv("KELO_REGISTRY_DIR", registry.Path().c_str(), 1);
  platform::TDynLib basic;
  ASSERT_TRUE(basic.Load(std::string(KELO_BIN_DIR) + "/libDROXBasic.so")) << basic.Error();
  const auto initialize = basic.Function<decltype(&::CAN_Initialize)>("CAN_Initialize");
  const auto uninitialize = basic.Function<decltype(&::CAN_Uninitialize)>("CAN_Uninitialize");
  const auto getValue = basic.Function<decltype(&::CAN_GetValue)>("CAN_GetValue");
  const auto setValue = basic.Function<decltype(&::CAN_SetValue)>("CAN_SetValue");
  ASSERT_TRUE(initialize && uninitialize && getValue && setValue);
  ASSERT_EQ(initialize(1, 0x001C, 0, 0, 0), 0u);
  const auto receiveWait = [&] {
    uint32_t v = 12345;
    EXPECT_EQ(getValue(1, DROXBASIC_PARAM_RECEIVE_WAIT, &v, 4), 0u);
    return v;
  };
  for (const uint32_t callers : {0u, 7u}) {
    ASSERT_EQ(setValue(1, DROXBASIC_PARAM_RECEIVE_WAIT, const_cast<uint32_t*>(&callers), 4), 0u);
    ASSERT_EQ(Api().Init(1, "", 0, 0, 0), 0);  // the caller owns the channel
    ASSERT_EQ(Api().ReadBaseboard(7, 2, 1), 1);  // nobody answers
    EXPECT_EQ(Api().Wait(), -1);
    EXPECT_EQ(receiveWait(), callers);
    EXPECT_EQ(Api().Detect(200), 1);
    EXPECT_EQ(Api().Wait(), 0);
    EXPECT_EQ(Api().Deinit(), 0);
    EXPECT_EQ(receiveWait(), callers);
  }
  EXPECT_EQ(uninitialize(1), 0u);
  ::unsetenv("DROX_RUNTIME_DIR");
  ::unsetenv("KELO_REGISTRY_DIR");
}

TEST(LinkoraChannel, BindsAChannelOfTheBasicDriver) {
  drox::testing::TPrivateDroxd droxd;
  kelo::testing::TTempDir registry;
  ::setenv("DROX_RUNTIME_DIR", droxd.Dir().c_str(), 1);
  ::setenv("KELO_REGISTRY_DIR", registry.Path().c_str(), 1);
  auto& api = Api();
  // A text the channel refuses for CAN FD: bound as classic CAN at 500 kbit/s instead.
  EXPECT_EQ(api.Init(1, "f_clock_mhz=80, nom_brp=2", 1, 0, 0), 1);
  std::vector<TNetInfo> nets;
  ASSERT_EQ(droxd.S().ListNets(&nets), drOk);
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(nets[0].nominal_bitrate, 500000u);
  EXPECT_FALSE(nets[0].fd);

  sim::TModuleIdentity identity;
  identity.module_id = 3;
  sim::TNodeHost module(droxd.Session(), "Module", nets[0].name, identity);
  ASSERT_TRUE(module.Ok()) << module.Error();
  module.Start();
  ASSERT_EQ(api.Detect(1000), 1);
  ASSERT_EQ(api.Wait(), 0);
  const Bytes records = api.ResultBytes();
  ASSERT_EQ(records.size(), 14u);
  EXPECT_EQ(U32(records, 4), (44u << 6) | 3u);
  module.Stop();
  EXPECT_EQ(api.Deinit(), 0);
  ASSERT_EQ(droxd.S().ListNets(&nets), drOk);
  for (const auto& n : nets) EXPECT_EQ(n.client_count, 1u);  // only the module's client is left
  EXPECT_EQ(api.Init(1, "xyz", 0, 0, 0), -1);  // not a register word
  ::unsetenv("DROX_RUNTIME_DIR");
  ::unsetenv("KELO_REGISTRY_DIR");
}

}  // namespace
