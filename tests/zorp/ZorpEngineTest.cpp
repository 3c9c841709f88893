#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZorpEngine.h"
#include "ZorpFile.h"

using namespace kelo::zorp;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// One engine with a fake send function that records every frame it sends.
struct TNode {
  ZorpEngine engine;
  std::vector<Bytes> sent;
  explicit TNode(uint16_t address, uint8_t a = 32, uint8_t b = 1, uint8_t c = 62) {
    engine.Initialise(address, kZorpCanId,
                      [this](const TZORP_SendFuncParms& p) { sent.emplace_back(p.data, p.data + p.length); }, a, b, c);
  }
  void Feed(const Bytes& frame) {
    engine.Feed(kZorpCanId, frame.data(), frame.size());
    engine.Step();
  }
  Bytes Pop() {
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return {};
    Bytes f = sent.front();
    sent.erase(sent.begin());
    return f;
  }
};

// Two nodes on one bus: every frame one sends, the other receives and steps on.
void Pump(TNode& a, TNode& b, std::vector<std::string>* log = nullptr, int max_frames = 100000) {
  for (int i = 0; i < max_frames; ++i) {
    if (!a.sent.empty()) {
      const Bytes f = a.Pop();
      if (log) log->push_back("A: " + Hex(f));
      b.Feed(f);
    } else if (!b.sent.empty()) {
      const Bytes f = b.Pop();
      if (log) log->push_back("B: " + Hex(f));
      a.Feed(f);
    } else {
      a.engine.Step();
      b.engine.Step();
      if (a.sent.empty() && b.sent.empty()) return;
    }
  }
}

TEST(ZorpEngine, ShortPacketIsOneFrameAnsweredByItsEcho) {
  TNode master(63), module(NodeAddress(44, 5));
  const Bytes packet = {0xFE, 0, 0, 0, 7, 5};
  ASSERT_TRUE(master.engine.StartSend(0xB05, packet));
  master.engine.Step();
  ASSERT_EQ(master.sent.size(), 1u);
  EXPECT_EQ(Hex(master.sent[0]), "8B 05 FE 00 00 00 07 05");  // the read request for block 7
  std::vector<std::string> log;
  Pump(master, module, &log);
  EXPECT_EQ(log.back(), "B: CB 05 FE 00 00 00 07 05");
  EXPECT_EQ(master.engine.Result(), zrDelivered);
  EXPECT_EQ(master.engine.State(), zsIdle);
  ASSERT_TRUE(module.engine.HasPacket());
  EXPECT_EQ(*module.engine.TakePacket(), packet);
  EXPECT_EQ(module.engine.State(), zsIdle);
}

TEST(ZorpEngine, SevenBytePacketGoesAsStartTwoDataFramesAndEnd) {
  TNode master(63), module(0xB05);
  const Bytes packet = {0xFD, 0, 0, 0, 0, 0, 0x23};
  ASSERT_TRUE(master.engine.StartSend(0xB05, packet));
  master.engine.Step();
  std::vector<std::string> log;
  Pump(master, module, &log);
  const std::vector<std::string> expected = {
      "A: 8B 05 01 00 07",        "B: CB 05 01 00 07",  // start, length 5, echoed
      "A: 0B 05 FD 00 00 00 00 00", "B: 4B 05 FD",      // data, answered with the sum
      "A: 0B 05 23 00 00 00 00 00", "B: 4B 05 23",      // zero padding past the total
      "A: 8B 05 05",              "B: CB 05 05",        // end, length 3
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(master.engine.Result(), zrDelivered);
  EXPECT_EQ(*module.engine.TakePacket(), packet);
}

TEST(ZorpEngine, LargestPacketTravelsIntactAndOneMoreByteIsRefused) {
  TNode master(63), module(0xB05);
  Bytes packet(kPacketLimit);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_FALSE(master.engine.StartSend(0xB05, Bytes(kPacketLimit + 1, 1)));
  EXPECT_FALSE(master.engine.StartSend(0xB05, Bytes{}));
  ASSERT_TRUE(master.engine.StartSend(0xB05, packet));
  EXPECT_FALSE(master.engine.StartSend(0xB05, packet));  // not idle
  master.engine.Step();
  std::vector<std::string> log;
  Pump(master, module, &log);
  EXPECT_EQ(log.size(), 2u * (1 + 172 + 1));  // start, 172 data frames, end: each answered
  EXPECT_EQ(master.engine.Result(), zrDelivered);
  EXPECT_EQ(*module.engine.TakePacket(), packet);

  // A start announcing 1029 bytes, or none, is refused with command 3 (three header bytes only).
  for (const Bytes& start : {Bytes{0x8B, 0x05, 0x01, 0x04, 0x05}, Bytes{0x8B, 0x05, 0x01, 0x00, 0x00}}) {
    module.Feed(start);
    EXPECT_EQ(Hex(module.Pop()), "CB 05 03");
    EXPECT_EQ(module.engine.State(), zsIdle);
  }
}

TEST(ZorpEngine, BusyWhileReceivingAndUntilThePacketIsTaken) {
  TNode module(0xB05);
  module.Feed({0x80 | 0x0B, 0x05, 0x01, 0x00, 0x0C});  // start of 12 bytes
  EXPECT_EQ(Hex(module.Pop()), "CB 05 01 00 0C");  // the echo, length 5
  module.Feed({0x8B, 0x05, 0x01, 0x00, 0x0C});  // a second start while receiving
  EXPECT_EQ(Hex(module.Pop()), "CB 05 04");
  module.Feed({0x0B, 0x05, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Hex(module.Pop()), "4B 05 15");
  module.Feed({0x0B, 0x05, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(Hex(module.Pop()), "4B 05 39");
  EXPECT_EQ(module.engine.State(), zsAwaitingEnd);
  module.Feed({0x8B, 0x05, 0x05});
  EXPECT_EQ(Hex(module.Pop()), "CB 05 05");
  EXPECT_EQ(module.engine.State(), zsComplete);
  module.Feed({0x8B, 0x05, 0x01, 0x00, 0x06});  // not yet taken: busy
  EXPECT_EQ(Hex(module.Pop()), "CB 05 04");
  EXPECT_EQ(module.engine.TakePacket()->size(), 12u);

  // A sender that is answered busy ends with result 3.
  TNode master(63);
  ASSERT_TRUE(master.engine.StartSend(0xB05, Bytes(20, 1)));
  master.engine.Step();
  master.Feed({0xCB, 0x05, 0x04});
  EXPECT_EQ(master.engine.Result(), zrRefused);
  EXPECT_EQ(master.engine.State(), zsIdle);

  // A cancel while receiving is echoed and ends the transfer.
  module.Feed({0x8B, 0x05, 0x01, 0x00, 0x0C});
  module.Pop();
  module.Feed({0x8B, 0x05, 0x02});
  EXPECT_EQ(Hex(module.Pop()).substr(0, 8), "CB 05 02");
  EXPECT_EQ(module.engine.State(), zsIdle);
}

TEST(ZorpEngine, TimeOutsOfEachState) {
  // Start phase: no answer within 3000 ms gives result 2.
  TNode a(63);
  ASSERT_TRUE(a.engine.StartSend(0xB05, Bytes(10, 1)));
  a.engine.Step();
  for (int i = 0; i < 11; ++i) a.engine.CountDown(255);  // 2805 ms
  a.engine.Step();
  EXPECT_EQ(a.engine.State(), zsSendStart);
  EXPECT_EQ(a.engine.Result(), zrBusy);
  a.engine.CountDown(200);
  a.engine.Step();
  EXPECT_EQ(a.engine.State(), zsIdle);
  EXPECT_EQ(a.engine.Result(), zrTimedOut);

  // Data phase: an answer with a wrong sum is ignored; the time-out gives result 3.
  TNode b(63);
  ASSERT_TRUE(b.engine.StartSend(0xB05, Bytes(10, 1)));
  b.engine.Step();
  b.Feed({0xCB, 0x05, 0x01, 0x00, 0x0A});  // start echoed
  b.engine.Step();                          // first data frame
  EXPECT_EQ(Hex(b.sent.back()), "0B 05 01 01 01 01 01 01");
  b.Feed({0x4B, 0x05, 0x07});  // sum would be 6
  EXPECT_EQ(b.engine.State(), zsSendData);
  EXPECT_EQ(b.sent.size(), 2u);  // nothing repeated
  for (int i = 0; i < 12; ++i) b.engine.CountDown(250);
  b.engine.Step();
  EXPECT_EQ(b.engine.State(), zsIdle);
  EXPECT_EQ(b.engine.Result(), zrRefused);

  // End phase: the time-out returns to idle and leaves result 1.
  TNode c(63);
  ASSERT_TRUE(c.engine.StartSend(0xB05, Bytes(6, 1)));  // first byte below 0x80: a long packet
  c.engine.Step();
  c.Feed({0xCB, 0x05, 0x01, 0x00, 0x06});
  c.engine.Step();
  c.Feed({0x4B, 0x05, 0x06});
  c.engine.Step();
  EXPECT_EQ(Hex(c.sent.back()), "8B 05 05");
  for (int i = 0; i < 12; ++i) c.engine.CountDown(250);
  c.engine.Step();
  EXPECT_EQ(c.engine.State(), zsIdle);
  EXPECT_EQ(c.engine.Result(), zrBusy);

  // Receiving side: silence answers command 3 and returns to idle.
  TNode m(0xB05);
  m.Feed({0x8B, 0x05, 0x01, 0x00, 0x0C});
  m.Pop();
  for (int i = 0; i < 12; ++i) m.engine.CountDown(250);
  m.engine.Step();
  EXPECT_EQ(Hex(m.Pop()), "CB 05 03");
  EXPECT_EQ(m.engine.State(), zsIdle);

  // Count-down steps are taken modulo 256.
  TNode d(63);
  d.Feed({0x80, 0x3F, 0x01, 0x00, 0x10});
  d.engine.CountDown(256 + 10);
  EXPECT_EQ(d.engine.Countdown(), 2990);
}

TEST(ZorpEngine, IdentifyAnswersAfterEachNodesOwnDelay) {
  TNode master(63);
  ASSERT_TRUE(master.engine.SendIdentify());
  const Bytes request = master.Pop();
  EXPECT_EQ(Hex(request), "80 3F 06 00 00 00 00 00");

  // Another master (address 63) answers after 12 ms; a module 0xB05 after 181 ms.
  for (const auto& [address, delay] : {std::pair<uint16_t, int>{63, 12}, {0xB05, 181}}) {
    TNode node(address, 0x21, 0x21, 0x07);
    node.engine.SetIdentityWord(0x1507);
    node.Feed(request);
    EXPECT_EQ(node.engine.State(), zsIdentifyDelay);
    EXPECT_TRUE(node.sent.empty());
    node.engine.CountDown(static_cast<uint32_t>(delay - 1));
    node.engine.Step();
    EXPECT_TRUE(node.sent.empty()) << address;
    node.engine.CountDown(1);
    node.engine.Step();
    ASSERT_EQ(node.sent.size(), 1u) << address;
    const Bytes answer = node.Pop();
    EXPECT_EQ(answer.size(), 8u);
    master.engine.Feed(kZorpCanId, answer.data(), answer.size());
    const TIdentifyAnswer a = master.engine.ReadIdentifyAnswer();
    EXPECT_EQ(a.address, address);
    EXPECT_EQ(a.day, 15);
    EXPECT_EQ(a.month, 7);
    EXPECT_EQ(a.year2000, 21);
    EXPECT_EQ(a.version, 0x21);
    EXPECT_EQ(a.extra, 0x07);
    EXPECT_FALSE(master.engine.HasPendingFrame());
  }
  // Not an identify answer: the frame stays pending.
  master.engine.Feed(kZorpCanId, Bytes{0xCB, 0x05, 0x05}.data(), 3);
  EXPECT_EQ(master.engine.ReadIdentifyAnswer().address, 0xFFFF);
  EXPECT_TRUE(master.engine.HasPendingFrame());

  // An identity word that does not match the request's mask gets no answer.
  TNode picky(0xB05);
  picky.engine.SetIdentityWord(0x0001);
  picky.Feed({0x80, 0x3F, 0x06, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(picky.engine.State(), zsIdle);
}

TEST(ZorpEngine, FramesOfOtherIdentifiersAndLongFdFrames) {
  TNode module(0xB05);
  const Bytes start = {0x8B, 0x05, 0x01, 0x00, 0x0C};
  EXPECT_FALSE(module.engine.Feed(0x123, start.data(), start.size()));
  EXPECT_FALSE(module.engine.HasPendingFrame());
  // A 12-byte FD frame is read as its first 8 bytes.
  const Bytes fd = {0x8B, 0x05, 0xFE, 0, 0, 0, 7, 5, 0xAA, 0xBB, 0xCC, 0xDD};
  ASSERT_TRUE(module.engine.Feed(kZorpCanId, fd.data(), fd.size()));
  module.engine.Step();
  EXPECT_EQ(*module.engine.TakePacket(), (Bytes{0xFE, 0, 0, 0, 7, 5}));
  module.sent.clear();
  // Requests for other nodes are consumed and ignored.
  module.Feed({0x8B, 0x06, 0x01, 0x00, 0x0C});
  EXPECT_TRUE(module.sent.empty());
  EXPECT_EQ(module.engine.State(), zsIdle);
}

// The read of a baseboard information block, frame by frame, as the two nodes exchange it.
TEST(ZorpEngine, ReadExchangeByteForByte) {
  TNode library(63);
  TNode module(NodeAddress(44, 5), /*a=version*/ 0x21, /*b=year*/ 0x24, /*c*/ 0x00);
  module.engine.SetIdentityWord(0x1103);  // 11 March
  module.engine.SetEngineMode(0);
  std::vector<std::string> log;

  ASSERT_TRUE(library.engine.SendIdentify());
  log.push_back("L: " + Hex(library.sent.back()));
  module.Feed(library.Pop());
  module.engine.CountDown(181);
  module.engine.Step();
  log.push_back("M: " + Hex(module.sent.back()));
  library.engine.Feed(kZorpCanId, module.sent.back().data(), module.sent.back().size());
  module.sent.clear();
  EXPECT_EQ(library.engine.ReadIdentifyAnswer().address, 0xB05);

  ASSERT_TRUE(library.engine.StartSend(0xB05, BuildReadRequest(kBlockBaseboardInfo, 5)));
  library.engine.Step();
  std::vector<std::string> requestLog;
  Pump(library, module, &requestLog);
  for (auto& line : requestLog) line = (line[0] == 'A' ? "L" : "M") + line.substr(1);
  log.insert(log.end(), requestLog.begin(), requestLog.end());
  ASSERT_EQ(*module.engine.TakePacket(), BuildReadRequest(253, 5));

  // The module answers with the header of a 35-byte file.
  ASSERT_TRUE(module.engine.StartSend(63, BuildHeaderPacket(35)));
  module.engine.Step();
  std::vector<std::string> moduleLog;
  Pump(module, library, &moduleLog);
  for (auto& line : moduleLog) line = (line[0] == 'A' ? "M" : "L") + line.substr(1);
  log.insert(log.end(), moduleLog.begin(), moduleLog.end());
  const std::vector<std::string> expected = {
      "L: 80 3F 06 00 00 00 00 00",
      "M: CB 05 06 11 03 24 21 00",
      "L: 8B 05 FE 00 00 00 FD 05",
      "M: CB 05 FE 00 00 00 FD 05",
      "M: 80 3F 01 00 07",
      "L: C0 3F 01 00 07",
      "M: 00 3F FD 00 00 00 00 00",
      "L: 40 3F FD",
      "M: 00 3F 23 00 00 00 00 00",
      "L: 40 3F 23",
      "M: 80 3F 05",
      "L: C0 3F 05",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(*library.engine.TakePacket(), BuildHeaderPacket(35));

  // The end packet comes as one short-packet frame and is answered by its echo.
  const Bytes end = BuildEndPacket(0x12345678);
  ASSERT_TRUE(module.engine.StartSend(63, end));
  module.engine.Step();
  EXPECT_EQ(Hex(module.sent.back()), "80 3F FF 01 12 34 56 78");
  Pump(module, library);
  EXPECT_EQ(module.engine.Result(), zrDelivered);
  EXPECT_EQ(*library.engine.TakePacket(), end);
}

}  // namespace

namespace {

// A bus that loses frames (every receiver's overrun, seeded): with packet repetition a whole file
// arrives intact, each packet repeated as often as its frames or answers were lost.
TEST(ZorpEngine, RepetitionCarriesAFileOverABusThatLosesFrames) {
  for (const bool repeat : {true, false}) {
    SCOPED_TRACE(repeat ? "with repetition" : "without");
    TNode master(kMasterAddress), module(NodeAddress(16, 3));
    if (repeat) {
      master.engine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
      module.engine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
    }
    uint32_t seed = 7;
    const auto lost = [&seed] {  // 1 % of the frames
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % 100 < 1;
    };
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    TZorpFileReceiver rx;
    bool all = true;
    for (const auto& packet : BuildFilePackets(data)) {
      ASSERT_TRUE(master.engine.StartSend(module.engine.OwnAddress(), packet));
      master.engine.Step();
      for (int guard = 0; guard < 200000 && master.engine.State() != zsIdle; ++guard) {
        if (!master.sent.empty()) {
          const Bytes f = master.Pop();
          if (!lost()) module.Feed(f);
        } else if (!module.sent.empty()) {
          const Bytes f = module.Pop();
          if (!lost()) master.Feed(f);
        } else {
          // Nothing on the bus: time passes (10 ms a turn).
          master.engine.CountDown(10);
          module.engine.CountDown(10);
          master.engine.Step();
          module.engine.Step();

        }
        if (const auto taken = module.engine.TakePacket()) rx.Take(*taken);
      }
      while (!module.sent.empty()) module.Pop();
      if (master.engine.Result() != zrDelivered) {
        if (repeat)
          ADD_FAILURE() << "a packet of " << packet.size() << " bytes ended with result " << int(master.engine.Result())
                        << " after " << master.engine.Repetitions() << " repetitions";
        all = false;
        break;
      }
    }
    if (repeat) {
      ASSERT_TRUE(all);
      rx.Finish();
      EXPECT_EQ(rx.Outcome(), TZorpFileReceiver::froComplete);
      EXPECT_EQ(rx.Data(), data);
      EXPECT_GT(master.engine.Repetitions(), 0u);
    } else {
      EXPECT_FALSE(all) << "a lost frame ends a packet without repetition";
    }
  }
}

// A module repeats the last packet of a read when the master's echo of its end is lost. The master
// has its file by then: between reads it refuses the repetition, so that the module gives the packet
// up and neither node is left busy (a master that took it stayed complete and could start no
// transfer of its own).
TEST(ZorpEngine, MasterBetweenReadsRefusesARepeatedPacketAndStaysFree) {
  TNode master(kMasterAddress), module(NodeAddress(16, 3));
  master.engine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
  module.engine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
  ASSERT_TRUE(module.engine.StartSend(kMasterAddress, Bytes{0x02, 1, 2, 3, 4, 5, 6, 7}));
  module.engine.Step();
  for (int i = 0; i < 3; ++i) {  // the start and two data frames, each answered
    master.Feed(module.Pop());
    module.Feed(master.Pop());
    while (module.engine.ReadyToSend()) module.engine.Step();
  }
  master.Feed(module.Pop());  // the end
  master.Pop();               // its echo is lost on the way
  ASSERT_TRUE(master.engine.TakePacket().has_value());
  master.engine.SetTakesPackets(false);

  module.engine.CountDown(kRepeatAfter_ms);
  module.engine.Step();  // the module repeats its start
  while (module.engine.ReadyToSend()) module.engine.Step();
  const Bytes repeatedStart = module.Pop();
  EXPECT_EQ(Hex(repeatedStart), "80 3F 01 00 08");
  master.Feed(repeatedStart);
  EXPECT_EQ(Hex(master.Pop()), "C0 3F 03");
  EXPECT_EQ(master.engine.State(), zsIdle);
  module.Feed({0xC0, 0x3F, 0x03});
  EXPECT_EQ(module.engine.State(), zsIdle);
  EXPECT_EQ(module.engine.Result(), zrRefused);
  EXPECT_TRUE(master.engine.StartSend(module.engine.OwnAddress(), Bytes(20, 1)));

  // Stopping in the middle of a packet refuses it and frees the node; a packet received and not
  // taken is dropped.
  TNode reader(kMasterAddress);
  reader.Feed({0x80, 0x3F, 0x01, 0x00, 0x0C});
  EXPECT_EQ(Hex(reader.Pop()), "C0 3F 01 00 0C");
  reader.engine.SetTakesPackets(false);
  EXPECT_EQ(Hex(reader.Pop()), "C0 3F 03");
  EXPECT_EQ(reader.engine.State(), zsIdle);
  reader.engine.SetTakesPackets(true);
  reader.Feed({0x80, 0x3F, 0x85, 1, 2, 3, 4, 5});  // a short packet
  reader.Pop();
  ASSERT_EQ(reader.engine.State(), zsComplete);
  reader.engine.SetTakesPackets(false);
  EXPECT_EQ(reader.engine.State(), zsIdle);
  EXPECT_FALSE(reader.engine.TakePacket().has_value());
  EXPECT_TRUE(reader.sent.empty());
}

// A master reading: the answer to its request is lost, and the module starts sending what was asked
// for. The master takes that start as the answer (the module answers only a request it has taken),
// so that the two do not repeat their packets at each other until both give up.
TEST(ZorpEngine, AReadingMasterTakesTheAnswerUnderwayAsTheAnswerToItsRequest) {
  TNode master(kMasterAddress), module(NodeAddress(16, 3));
  module.engine.SetEngineMode(0);
  master.engine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
  module.engine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "reading" : "not reading");
    master.sent.clear();
    master.engine.SetTakesPackets(reading);
    ASSERT_TRUE(master.engine.StartSend(module.engine.OwnAddress(), Bytes{0xFE, 0, 0, 0, 0xFF, 5}));
    master.engine.Step();
    module.Feed(master.Pop());  // the short request arrives; its echo is lost
    module.Pop();
    ASSERT_TRUE(module.engine.TakePacket().has_value());
    ASSERT_TRUE(module.engine.StartSend(kMasterAddress, Bytes{0x02, 1, 2, 3, 4, 5, 6}));
    module.engine.Step();
    master.Feed(module.Pop());  // the start of the module's answer
    if (reading) {
      EXPECT_EQ(master.engine.Result(), zrDelivered);
      EXPECT_EQ(master.engine.State(), zsReceiving);
      const Bytes echo = master.Pop();
      EXPECT_EQ(Hex(echo), "C0 3F 01 00 07");  // the start is echoed, the answer goes on
      module.Feed(echo);
      Pump(master, module);
      ASSERT_TRUE(master.engine.HasPacket());
      EXPECT_EQ(master.engine.TakePacket()->size(), 7u);
      EXPECT_EQ(module.engine.Result(), zrDelivered);
    } else {
      EXPECT_EQ(master.engine.State(), zsSendStart);  // a master that reads nothing waits for its own answer
      EXPECT_TRUE(master.sent.empty());
      master.engine.CountDown(kAnswerTimeout_ms);
      module.engine.CountDown(kAnswerTimeout_ms);
      for (int i = 0; i < 40 && (master.engine.State() != zsIdle || module.engine.State() != zsIdle); ++i) {
        master.engine.Step();
        module.engine.Step();
        master.sent.clear();
        module.sent.clear();
        master.engine.CountDown(kAnswerTimeout_ms);
        module.engine.CountDown(kAnswerTimeout_ms);
      }
    }
  }
}

}  // namespace
