// The communication client on the whole road: libLinkora.so loaded from the program folder, a
// private droxd, module nodes on its bus.
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "DroxTestDaemon.h"
#include "Files.Classes.h"
#include "NodeHost.h"
#include "NumberText.h"
#include "TempDir.h"

using namespace kelo;
using namespace kelo::communication;
using kelo::connection::TDroxConnection;
using Bytes = std::vector<uint8_t>;

namespace {

struct TEvent {
  TEventType type;
  std::string text;
  uint32_t color;
  int value;
};

// Records every event of a communication object.
struct TRecorder {
  std::vector<TEvent> events;
  void OnEvent(const TCommunicationEventArgs& a) { events.push_back({a.EventType, a.Text, a.Color, a.Value}); }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.type == etInformation) out.push_back(e.text);
    return out;
  }
  bool Has(const std::string& text, uint32_t color) const {
    for (const auto& e : events)
      if (e.type == etInformation && e.text == text && e.color == color) return true;
    return false;
  }
  std::optional<int> EndValue() const {
    std::optional<int> v;
    int count = 0;
    for (const auto& e : events)
      if (e.type == etCommunicationEnd) {
        v = e.value;
        ++count;
      }
    EXPECT_LE(count, 1) << "end announced more than once";
    return v;
  }
  std::vector<int> Progress() const {
    std::vector<int> out;
    for (const auto& e : events)
      if (e.type == etStateProgress) out.push_back(e.value);
    return out;
  }
};

// The recorder hears the communication object's events while the subscription lives.
kelo::platform::TSubscription Record(TCommunication& comm, TRecorder& recorder) {
  return comm.Subscribe([&recorder](const TCommunicationEventArgs& a) { recorder.OnEvent(a); });
}

// The baseboard information text of a board-type-16 module with standard firmware.
const std::string kBaseboard = "36:16|3|20|0|20|20|100|12|100|0|40|0|1|0|1|80|10|13|2|1|1|1|1|1|0|2|15|1|1|0|0|-1|-1|-1|-1|0";

class CommunicationBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1);
    platform::SetLocaleDecimalSeparator('.');
    ASSERT_TRUE(FDroxd.Ok());
    FComm = std::make_unique<TCommunication>(FLoop, KELO_BIN_DIR);
    ASSERT_TRUE(FComm->Loader().IsDllLoaded()) << FComm->Loader().Detail();
    FRecording = Record(*FComm, FRec);
    FComm->SetDetectTimeout(300);
    FComm->SetResetTime(200);
  }
  void TearDown() override {
    FComm.reset();
    FConnection.reset();
    FNodes.clear();
    platform::SetLocaleDecimalSeparator('\0');
    ::unsetenv("DROX_RUNTIME_DIR");
    ::unsetenv("KELO_REGISTRY_DIR");
  }

  // Connects the program's client to hardware 1 at 500 kbit/s classic.
  void Connect(uint16_t btr = 0x001C) {
    FConnection = std::make_unique<TDroxConnection>("Kalvocfg", "", FDroxd.Dir());
    bitrates::TBitrate rate;
    rate.InitializeBTR0BTR1(btr);
    ASSERT_TRUE(FConnection->ConnectToHardware(1, rate)) << drox::ResultText(FConnection->LastError());
  }

  // The file module i took, read under the node's lock (its thread writes it).
  std::string Received(size_t i) {
    std::string copy;
    FNodes[i]->With([&](sim::TModuleNode&) { copy.assign(FReceived[i]->begin(), FReceived[i]->end()); });
    return copy;
  }

  // A module node on the connection's net; blocks by `blocks` (nothing for a block not listed).
  sim::TNodeHost& AddModule(uint8_t id, std::map<uint8_t, std::optional<Bytes>> blocks, uint8_t type = 44) {
    sim::TModuleIdentity identity;
    identity.module_type = type;
    identity.module_id = id;
    identity.day = 9;
    identity.month = 3;
    identity.year = 2023;
    identity.version = 0x22;
    auto host = std::make_unique<sim::TNodeHost>(FDroxd.Session(), "Module " + std::to_string(FNodes.size()),
                                                 FConnection->m_netName, identity);
    EXPECT_TRUE(host->Ok()) << host->Error();
    auto received = std::make_shared<Bytes>();
    FReceived.push_back(received);
    host->With([blocks, received](sim::TModuleNode& n) {
      n.OnReadBlock = [blocks](uint8_t block) -> std::optional<Bytes> {
        const auto it = blocks.find(block);
        return it == blocks.end() ? std::nullopt : it->second;
      };
      n.OnFileReceived = [received](std::optional<Bytes> file, auto) {
        if (file) *received = *file;
      };
    });
    host->Start();
    FNodes.push_back(std::move(host));
    return *FNodes.back();
  }

  static Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

  // Runs the plain loop until the job ends (at most 30 s).
  void RunJob() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FComm->Running() && std::chrono::steady_clock::now() < end) FLoop.ProcessEvents(100);
    EXPECT_FALSE(FComm->Running()) << "the job did not end";
  }

  model::TProject& DefaultProject(bool fd = false) {
    FConfig.InitConfigurations(model::TBoardTypes::Embedded());
    FConfig.SetSelectedProtocol(fd ? model::TCanProtocol::cpCanFD : model::TCanProtocol::cpCanClassic);
    return FConfig.Project();
  }

  drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FRegistry;
  TLoopDispatcher FLoop;
  std::unique_ptr<TDroxConnection> FConnection;
  std::unique_ptr<TCommunication> FComm;
  TRecorder FRec;
  kelo::platform::TSubscription FRecording;  // FRec hears FComm
  model::TConfiguration FConfig;
  std::vector<std::unique_ptr<sim::TNodeHost>> FNodes;
  std::vector<std::shared_ptr<Bytes>> FReceived;
};

TEST_F(CommunicationBus, NoConnectionRefusesBothJobs) {
  TDroxConnection notConnected("Kalvocfg", "", FDroxd.Dir());
  for (const TDroxConnection* c : std::vector<const TDroxConnection*>{nullptr, &notConnected}) {
    FRec.events.clear();
    EXPECT_FALSE(FComm->StartDetectEx(c, true));
    EXPECT_FALSE(FComm->SendConfiguration(c, 1, &DefaultProject()));
    EXPECT_FALSE(FComm->Running());
    // Per job: the two messages, the finish with 0 and end(0).
    ASSERT_EQ(FRec.events.size(), 8u);
    for (int job = 0; job < 2; ++job) {
      const TEvent* e = &FRec.events[static_cast<size_t>(job * 4)];
      EXPECT_EQ(e[0].text, "A valid CAN connection has not been established");
      EXPECT_EQ(e[0].color, kColorError);
      EXPECT_EQ(e[1].text,
                "The Kalvo Configuration wizard is possibly damaged. Please start the software again to solve this "
                "problem.");
      EXPECT_EQ(e[1].color, kColorWarning);
      EXPECT_EQ(e[2].type, etStateFinish);
      EXPECT_EQ(e[2].value, 0);
      EXPECT_EQ(e[3].type, etCommunicationEnd);
      EXPECT_EQ(e[3].value, 0);
    }
  }
}

TEST_F(CommunicationBus, DetectionWithoutModulesEndsRegularlyAndEmpty) {
  Connect();
  ASSERT_TRUE(FComm->StartDetectEx(FConnection.get(), true));
  EXPECT_TRUE(FComm->Running());
  RunJob();
  EXPECT_EQ(FComm->DetectedModules().Count(), 0);
  EXPECT_EQ(FRec.Messages(), (std::vector<std::string>{"Start of module detection ..."}));
  ASSERT_GE(FRec.events.size(), 2u);
  const TEvent& finish = FRec.events[FRec.events.size() - 2];
  EXPECT_EQ(finish.type, etStateFinish);
  EXPECT_EQ(finish.text, "Module detection finished");
  EXPECT_EQ(FRec.EndValue(), 1);
}

TEST_F(CommunicationBus, DetectionListsModulesWithTheirInformation) {
  Connect();
  AddModule(3, {{253, B(kBaseboard)}});
  AddModule(7, {{253, B(kBaseboard)}});
  AddModule(9, {{253, B(kBaseboard)}}, 12);  // not of the FD module family: not kept
  std::vector<int> detected;
  FComm->OnDetect = [&](TCommunication&, TDetectModule* m) { detected.push_back(m->ModuleID()); };
  ASSERT_TRUE(FComm->StartDetectEx(FConnection.get(), true));
  RunJob();
  EXPECT_EQ(FRec.EndValue(), 1);
  const auto& modules = FComm->DetectedModules();
  ASSERT_EQ(modules.Count(), 2);
  ASSERT_NE(modules.FindModule(3), nullptr);
  const TDetectModule& m = *modules.FindModule(7);
  EXPECT_TRUE(m.IsValid());
  EXPECT_EQ(m.BaseboardType(), 16);
  EXPECT_EQ(m.DateText(), "2023-03-09");
  EXPECT_EQ(m.VersionText(), "1.1.0.0");  // the standard firmware's four numbers replace "1.2"
  EXPECT_EQ(m.Info().MaxXmtSymbols(), 20);
  EXPECT_EQ(detected.size(), 2u);
  // Progress never goes back and ends at or below 100.
  const auto p = FRec.Progress();
  ASSERT_FALSE(p.empty());
  for (size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]);
  EXPECT_LE(p.back(), 100);
}

// A module that does not give its information keeps its failure; the others are read all the same.
TEST_F(CommunicationBus, AModuleWithoutInformationDoesNotStopTheDetectionOfTheOthers) {
  Connect();
  AddModule(4, {});
  AddModule(5, {{253, B(kBaseboard)}});
  int detectEvents = 0;
  FComm->OnDetect = [&](TCommunication&, TDetectModule*) { ++detectEvents; };
  ASSERT_TRUE(FComm->StartDetectEx(FConnection.get(), true));
  RunJob();
  EXPECT_TRUE(FRec.Has("Transmission failed (state -1)", kColorError));
  EXPECT_EQ(FRec.EndValue(), 1);
  EXPECT_EQ(detectEvents, 2);
  ASSERT_EQ(FComm->DetectedModules().Count(), 2);
  // Both modules were asked for their baseboard information; module 4 keeps why it gave none.
  int asked = 0;
  for (auto& n : FNodes) n->With([&](sim::TModuleNode& node) { asked += node.ReadRequests() > 0; });
  EXPECT_EQ(asked, 2);
  // The modules are listed in the order they answered.
  const auto& modules = FComm->DetectedModules();
  const int at4 = modules.Items(0)->ModuleID() == 4 ? 0 : 1;
  const TDetectModule* four = modules.Items(at4);
  const TDetectModule* five = modules.Items(1 - at4);
  ASSERT_EQ(four->ModuleID(), 4);
  ASSERT_EQ(five->ModuleID(), 5);
  EXPECT_FALSE(four->InfoRead());
  EXPECT_NE(four->InfoFailure(), 0);
  EXPECT_TRUE(five->InfoRead());
}

TEST_F(CommunicationBus, TransmissionDeliversTheConfigurationAndTheAnswer) {
  Connect();
  AddModule(1, {{255, B("0 OK")}});
  model::TProject& project = DefaultProject();
  ASSERT_TRUE(FComm->SendConfiguration(FConnection.get(), 1, &project));
  RunJob();
  EXPECT_EQ(FRec.Messages(), (std::vector<std::string>{
                                 "Transmitting configuration to module with ID 1 ...", "Transmit configuration",
                                 "Wait for automatic module reset", "Receive failure data",
                                 "Response from module '0 OK'", "Transmission finished"}));
  EXPECT_TRUE(FRec.Has("Transmission finished", kColorFinished));
  EXPECT_EQ(FRec.EndValue(), 1);
  // The module received exactly the configuration text of the project, module ID 1 in it.
  std::string expected;
  ASSERT_TRUE(project.SaveAsConfigStream(expected));
  EXPECT_EQ(Received(0), expected);
  EXPECT_EQ(project.ModuleID(), 1);
  EXPECT_EQ(FRec.Progress().back(), 80);  // the advances: 15 + 60 + 5
}

TEST_F(CommunicationBus, FailureRegisterEdgeCases) {
  struct TCase {
    const char* name;
    std::optional<Bytes> answer;
    std::string message;
    uint32_t color;
    int end;
  };
  // The library ends a read without data (also an empty block) with -1: the job fails.
  const TCase cases[] = {
      {"no answer", std::nullopt, "Transmission failed (state -1)", kColorError, 0},
      {"empty answer", Bytes{}, "Transmission failed (state -1)", kColorError, 0},
      {"answer", B("7 checksum"), "Response from module '7 checksum'", kColorWindowText, 1},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FNodes.clear();
    FReceived.clear();
    FRec.events.clear();
    AddModule(2, {{255, c.answer}});
    ASSERT_TRUE(FComm->SendConfiguration(FConnection.get(), 2, &DefaultProject()));
    RunJob();
    EXPECT_TRUE(FRec.Has(c.message, c.color));
    EXPECT_EQ(FRec.EndValue(), c.end);
    EXPECT_EQ(FRec.Has("Transmission finished", kColorFinished), c.end == 1);
  }
}

TEST_F(CommunicationBus, DifferentBitRatesOnlyWarn) {
  Connect(0x011C);  // the bus runs at 250 kbit/s, the default project wants 500 kbit/s
  AddModule(6, {{255, B("0 OK")}});
  ASSERT_TRUE(FComm->SendConfiguration(FConnection.get(), 6, &DefaultProject()));
  RunJob();
  EXPECT_TRUE(FRec.Has("Different bit rates defined for configuration and current connection (Configuration: 500 "
                       "kbit/s | Connection: 250 kbit/s)",
                       kColorWarning));
  EXPECT_EQ(FRec.EndValue(), 1);
  EXPECT_FALSE(Received(0).empty());
  // The same bit rate gives no warning.
  FRec.events.clear();
  model::TProject& project = DefaultProject();
  project.BusData().FnBitrate = bitrates::THardwareBitrates::Tables().IndexOfBitrate(250000);
  ASSERT_TRUE(FComm->SendConfiguration(FConnection.get(), 6, &project));
  RunJob();
  for (const auto& m : FRec.Messages()) EXPECT_EQ(m.find("Different bit rates"), std::string::npos) << m;
}

TEST_F(CommunicationBus, OneJobAtATimeAndDestroyWhileRunning) {
  Connect();
  AddModule(1, {{253, B(kBaseboard)}, {255, B("0 OK")}});
  ASSERT_TRUE(FComm->SendConfiguration(FConnection.get(), 1, &DefaultProject()));
  EXPECT_FALSE(FComm->StartDetectEx(FConnection.get(), false));
  // A few steps, then the object goes away in the middle of the transfer: no crash, no hang,
  // and the library is free for the next object.
  for (int i = 0; i < 6; ++i) FLoop.ProcessEvents(100);
  FComm.reset();
  FLoop.ProcessEvents(10);  // a step posted before the end is dropped, not run
  FComm = std::make_unique<TCommunication>(FLoop, KELO_BIN_DIR);
  FComm->SetDetectTimeout(300);
  FRecording = Record(*FComm, FRec);
  FRec.events.clear();
  ASSERT_TRUE(FComm->StartDetectEx(FConnection.get(), false));
  RunJob();
  EXPECT_EQ(FRec.EndValue(), 1);
}

TEST_F(CommunicationBus, SubscribersHearTheEventsWhileTheirSubscriptionLives) {
  TRecorder other;
  {
    auto first = Record(*FComm, other);
    auto second = Record(*FComm, other);
    const auto empty = FComm->Subscribe(nullptr);  // no handler: not added
    EXPECT_FALSE(empty.Active());
    FComm->StartDetectEx(nullptr, false);
    EXPECT_EQ(other.events.size(), 8u);  // twice the four events
    second.Reset();
    other.events.clear();
    FComm->StartDetectEx(nullptr, false);
    EXPECT_EQ(other.events.size(), 4u);
  }
  other.events.clear();
  FComm->StartDetectEx(nullptr, false);
  EXPECT_TRUE(other.events.empty());
  EXPECT_EQ(FRec.events.size(), 12u);  // the fixture's recorder stayed
}

}  // namespace
