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
#include "Linkora.h"
#include "NodeHost.h"
#include "NumberText.h"
#include "TempDir.h"
#include "TransmitSession.h"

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
  // The bare state, then what it means in words.
  EXPECT_TRUE(FRec.Has("Transmission failed (state -1): the module answered the identify broadcast, then nothing", kColorError))
      << ::testing::PrintToString(FRec.Messages());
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
      {"no answer", std::nullopt, "Transmission failed (state -1): the module answered the identify broadcast, then nothing", kColorError, 0},
      {"empty answer", Bytes{}, "Transmission failed (state -1): the module answered the identify broadcast, then nothing", kColorError, 0},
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
    EXPECT_TRUE(FRec.Has(c.message, c.color)) << ::testing::PrintToString(FRec.Messages());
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

// The transmit session on the whole road: the transfer job, the follow step where the module moves
// to another bit rate, the read-back and the judgement, told step by step.
class TransmitSessionBus : public CommunicationBus {
 protected:
  // A module that answers with `answer` from its failure register and, for block 0, with what it
  // took (`block0` "echo"), with a text of its own, or with nothing ("").
  void AddSessionModule(uint8_t id, std::optional<std::string> answer, const std::string& block0) {
    std::map<uint8_t, std::optional<Bytes>> blocks;
    if (answer) blocks[255] = B(*answer);
    sim::TNodeHost& host = AddModule(id, blocks);
    auto received = FReceived.back();
    host.With([blocks, received, block0](sim::TModuleNode& n) {
      n.OnReadBlock = [blocks, received, block0](uint8_t block) -> std::optional<Bytes> {
        if (block == 0) {
          if (block0 == "echo") return *received;
          if (block0.empty()) return std::nullopt;
          return B(block0);
        }
        const auto it = blocks.find(block);
        return it == blocks.end() ? std::nullopt : it->second;
      };
    });
  }

  // Runs the session to its end (at most 30 s), as a front end's main loop does.
  void Run(TTransmitSession& session) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session.Running() && std::chrono::steady_clock::now() < end) {
      FLoop.ProcessEvents(20);
      session.Tick();
    }
    EXPECT_FALSE(session.Running()) << "the session did not end";
  }

  // The session's events in short: "step N text", "message text", "ended"; the job's are left out.
  static std::string Short(const TTransmitEvent& e) {
    switch (e.kind) {
      case TTransmitEvent::ekStep: return "step " + std::to_string(e.step) + (e.text.empty() ? "" : " " + e.text);
      case TTransmitEvent::ekMessage: return "message " + e.text;
      case TTransmitEvent::ekEnded: return "ended";
      case TTransmitEvent::ekJob: break;
    }
    return {};
  }
};

TEST_F(TransmitSessionBus, EachStepAndWhatTheTransmissionCameTo) {
  enum TPolicy { poNone, poRefuseFollow, poDriverGone };
  struct TCase {
    const char* name;
    uint8_t module;                     // the module present (0: none)
    std::optional<std::string> answer;  // its failure register (empty: an empty block)
    std::string block0;                 // its block 0: "echo", a text, "" nothing
    bool moves;                         // the configuration takes the module to 250 kbit/s
    bool verify;
    TPolicy policy;
    const char* reason;  // the judgement's reason ("" held)
    std::vector<std::string> events;
    bool transferred, answerRead;
    std::optional<bool> readBack;
    const char* movedTo;
    const char* text;  // a part of the judgement's words
  };
  const std::string readBack = "step 2 Read back the configuration (block 0)";
  const std::vector<TCase> cases = {
      {"held and verified", 1, "0 OK", "echo", false, true, poNone, "",
       {"step 0", readBack, "ended"}, true, true, true, "", ""},
      {"another configuration read back", 1, "0 OK", "[Other]", false, true, poNone, "other_configuration",
       {"step 0", readBack, "ended"}, true, true, false, "", "the module took another configuration"},
      {"not verified", 1, "0 OK", "", false, false, poNone, "", {"step 0", "ended"}, true, true, std::nullopt, "", ""},
      {"refused by the register, another configuration read back", 1, "7 checksum", "[Other]", false, true, poNone,
       "module_refused", {"step 0", readBack, "ended"}, true, true, false, "",
       "the module refused the configuration: 7 checksum"},
      {"no module; the bus check refines the reason", 0, std::nullopt, "", false, true, poDriverGone, "driver_gone",
       {"step 0", "ended"}, false, false, std::nullopt, "", "the configuration was not sent"},
      {"moved; not followed without a policy", 1, "", "", true, true, poNone, "answer_unread",
       {"step 0", "ended"}, true, false, std::nullopt, "250 kbit/s", "the module now uses 250 kbit/s"},
      {"moved; the policy keeps the connection where it is", 1, "", "", true, true, poRefuseFollow,
       "answer_unread",
       {"step 0", "step 1 configuration sent; the module restarts at 250 kbit/s", "message Wait for automatic module reset",
        "message Receive failure data", "message configuration sent; the module now uses 250 kbit/s", "ended"},
       true, false, std::nullopt, "250 kbit/s", "its answer could not be read: two other nodes"},
      {"the module refused the new bit rate and answers at the old one", 1, "7 bit rate not supported", "echo", true,
       true, poRefuseFollow, "",
       {"step 0", "step 1 configuration sent; the module restarts at 250 kbit/s",
        "message Wait for automatic module reset", "message Receive failure data",
        "message Response from module '7 bit rate not supported' (at 500 kbit/s)", readBack, "ended"},
       true, true, true, "", ""},
  };
  Connect();
  FComm->SetRetries(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FNodes.clear();
    FReceived.clear();
    if (c.module) AddSessionModule(c.module, c.answer, c.block0);
    model::TProject& project = DefaultProject();
    if (c.moves) project.BusData().FnBitrate = bitrates::THardwareBitrates::Tables().IndexOfBitrate(250000);
    TTransmitPolicy policy;
    int checks = 0;
    if (c.policy == poRefuseFollow)
      policy.mayFollow = [](std::string* why) {
        *why = "two other nodes";
        return false;
      };
    if (c.policy == poDriverGone)
      policy.checkBus = [&checks](int32_t) {
        ++checks;
        return LINKORA_REASON_DRIVER_GONE;
      };
    TTransmitSession session(*FComm, *FConnection, policy);
    std::vector<std::string> events;
    int progress = 0;
    session.OnEvent = [&](const TTransmitEvent& e) {
      if (e.kind != TTransmitEvent::ekJob) events.push_back(Short(e));
      else progress += e.job->EventType == etStateProgress;
    };
    ASSERT_TRUE(session.Start(1, project, c.verify));
    Run(session);
    const TTransmitOutcome& o = session.Outcome();
    EXPECT_EQ(events, c.events);
    EXPECT_GT(progress, 0) << "the job's progress reaches the front end";
    EXPECT_EQ(o.judgement.reason, c.reason) << o.judgement.text;
    EXPECT_NE(o.judgement.text.find(c.text), std::string::npos) << o.judgement.text;
    EXPECT_EQ(o.facts.transferred, c.transferred);
    EXPECT_EQ(o.facts.answerRead, c.answerRead);
    EXPECT_EQ(o.facts.readBack, c.readBack);
    EXPECT_EQ(o.facts.movedTo, c.movedTo);
    EXPECT_EQ(o.moduleBitrate.has_value(), c.moves);
    EXPECT_FALSE(o.followed);
    EXPECT_FALSE(o.cancelled);
    EXPECT_TRUE(o.error.empty());
    EXPECT_EQ(checks, c.policy == poDriverGone ? 1 : 0);
    if (c.verify && c.reason == std::string()) {
      EXPECT_EQ(Received(0), FComm->ConfigurationData());
    }
  }
}

// Cancelled while it waits for the module's restart: the end is announced before Cancel returns,
// and the outcome keeps that the configuration was transferred.
TEST_F(TransmitSessionBus, ACancelEndsTheSessionWhereItIsAndKeepsWhatWasKnown) {
  Connect();
  AddSessionModule(1, std::nullopt, "");
  FComm->SetResetTime(30000);
  model::TProject& project = DefaultProject();
  project.BusData().FnBitrate = bitrates::THardwareBitrates::Tables().IndexOfBitrate(250000);
  TTransmitPolicy policy;
  policy.mayFollow = [](std::string*) { return true; };
  TTransmitSession session(*FComm, *FConnection, policy);
  bool following = false;
  int ends = 0;
  session.OnEvent = [&](const TTransmitEvent& e) {
    following |= e.kind == TTransmitEvent::ekStep && e.step == tsFollow;
    ends += e.kind == TTransmitEvent::ekEnded;
  };
  ASSERT_TRUE(session.Start(1, project, true));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!following && session.Running() && std::chrono::steady_clock::now() < end) {
    FLoop.ProcessEvents(20);
    session.Tick();
  }
  ASSERT_TRUE(following);
  session.Cancel();
  EXPECT_FALSE(session.Running());
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(session.Outcome().cancelled);
  EXPECT_TRUE(session.Outcome().facts.transferred);
  EXPECT_FALSE(session.Outcome().facts.answerRead);
  EXPECT_FALSE(session.Outcome().followed);
  session.Cancel();  // once ended, nothing more
  EXPECT_EQ(ends, 1);
}

// A session that cannot start says that nothing was sent, even after a transmission that went
// well: its outcome is never the last job's.
TEST_F(TransmitSessionBus, ASessionThatCannotStartSaysNothingWasSent) {
  Connect();
  AddSessionModule(1, "0 OK", "echo");
  TTransmitSession session(*FComm, *FConnection);
  ASSERT_TRUE(session.Start(1, DefaultProject(), true));
  Run(session);
  ASSERT_TRUE(session.Outcome().judgement.Held()) << session.Outcome().judgement.text;
  FConnection->Disconnect();
  int ends = 0;
  session.OnEvent = [&](const TTransmitEvent& e) { ends += e.kind == TTransmitEvent::ekEnded; };
  EXPECT_FALSE(session.Start(1, DefaultProject(), true));
  EXPECT_FALSE(session.Running());
  EXPECT_EQ(ends, 1);
  const TTransmitOutcome& o = session.Outcome();
  EXPECT_FALSE(o.error.empty());
  EXPECT_FALSE(o.facts.transferred);
  EXPECT_FALSE(o.facts.answerRead);
  EXPECT_EQ(o.judgement.reason, "transfer_failed");
}

}  // namespace
