// droxd's socketcand side: the protocol's texts, then a private droxd serving socketcand to
// clients that misbehave (garbage, endless or split messages, clients that vanish or never read)
// while a well-behaved client goes on being served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DroxTestDaemon.h"
#include "Drox.FrameText.h"
#include "Drox.Socketcand.h"
#include "Drox.SocketcandRemote.h"
#include "TempDir.h"

namespace kelo::drox {
namespace {

using namespace std::chrono_literals;

TEST(SocketcandText, MessagesAreCutFromTheStreamWhateverTheReadsAre) {
  TSocketcandStream s;
  ASSERT_TRUE(s.Take("< hi >< op"));
  EXPECT_EQ(s.Next(), "hi");
  EXPECT_EQ(s.Next(), std::nullopt);  // half a message waits for the rest
  ASSERT_TRUE(s.Take("en Sim1_500k >\n< echo ><echo>"));
  EXPECT_EQ(s.Next(), "open Sim1_500k");
  EXPECT_EQ(s.Next(), "echo");
  EXPECT_EQ(s.Next(), "echo");
  EXPECT_EQ(s.Garbage(), 0u);
  ASSERT_TRUE(s.Take("xyz < echo >"));
  EXPECT_EQ(s.Next(), "echo");
  EXPECT_EQ(s.Garbage(), 3u);
  // A message that never ends is refused once it is longer than the limit.
  TSocketcandStream endless;
  EXPECT_TRUE(endless.Take("<" + std::string(kMaxSocketcandMessage, 'a')));
  EXPECT_FALSE(endless.Take("aaaa"));
}

TEST(SocketcandText, FramesBothWays) {
  struct TOut {
    const char* frame;
    const char* text;
  };
  for (const TOut& c : std::vector<TOut>{
           {"123#1122", "< frame 123 12.000034 1122 >"},
           {"001#", "< frame 001 12.000034  >"},
           {"1234567#AA", "< frame 01234567 12.000034 AA >"},
           {"7FF##300112233445566778899AABB", "< fdframe 7FF 12.000034 3 00112233445566778899AABB >"},
       }) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(c.frame, &f, &error)) << c.frame;
    EXPECT_EQ(SocketcandFrame(f, 12000034), c.text);
  }
  struct TIn {
    const char* message;
    const char* frame;  // nullptr: refused
  };
  for (const TIn& c : std::vector<TIn>{
           {"send 123 3 1 2 ff", "123#0102FF"},
           {"send 7FF 0", "7FF#"},
           {"send 1234567 2 aa b", "01234567#AA0B"},   // more than three digits: extended
           {"send 00000123 1 1", "00000123#01"},
           {"fdsend 123 1 00112233445566778899AABB", "123##100112233445566778899AABB"},
           {"send 800 1 1", nullptr},                 // a standard identifier above 7FF
           {"send 123 9 1 2 3 4 5 6 7 8 9", nullptr},  // classic frames hold 8 bytes
           {"send 123 2 1", nullptr},                 // fewer bytes than the length says
           {"send 123 1 100", nullptr},
           {"send 123456789 1 1", nullptr},
       }) {
    TFrame f;
    std::string error;
    const bool ok = SocketcandSendFrame(SocketcandWords(c.message), &f, &error);
    if (!c.frame) {
      EXPECT_FALSE(ok) << c.message;
      continue;
    }
    ASSERT_TRUE(ok) << c.message << ": " << error;
    EXPECT_EQ(FormatFrameText(f), c.frame) << c.message;
  }
  TSocketcandUrl url;
  std::string error;
  EXPECT_TRUE(ParseSocketcandUrl("socketcand://lab.example:29536/can0", &url, &error));
  EXPECT_EQ(url.Text(), "lab.example:29536/can0");
  for (const char* bad : {"tcp://x:1/can0", "socketcand://x/can0", "socketcand://x:0/can0", "socketcand://x:1/",
                          "socketcand://x:99999/can0"})
    EXPECT_FALSE(ParseSocketcandUrl(bad, &url, &error)) << bad;
  EXPECT_EQ(SocketcandBusName("Sim1 500k"), "Sim1_500k");
}

// A TCP client of the test.
class TClient {
 public:
  explicit TClient(int port, int rcvbuf = 0) {
    FnFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) ::setsockopt(FnFd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FfOk = ::connect(FnFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TClient() { ::close(FnFd); }
  bool Ok() const { return FfOk; }
  void Send(const std::string& s) { (void)!::send(FnFd, s.data(), s.size(), MSG_NOSIGNAL); }
  // What arrives within `wait`; stops early once `until` has come.
  std::string Read(std::chrono::milliseconds wait, const std::string& until = {}) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{FnFd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buf[4096];
      const ssize_t n = ::recv(FnFd, buf, sizeof buf, 0);
      if (n <= 0) {
        FfClosed = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
      if (!until.empty() && out.find(until) != std::string::npos) break;
    }
    return out;
  }
  bool Closed() const { return FfClosed; }

 private:
  int FnFd = -1;
  bool FfOk = false, FfClosed = false;
};

class SocketcandServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDroxd.Ok());
    for (int i = 0; i < 100 && !FnPort; ++i) {
      std::ifstream in(FLog);
      std::stringstream text;
      text << in.rdbuf();
      const auto at = text.str().find("buses on 127.0.0.1:");
      if (at != std::string::npos) FnPort = std::stoi(text.str().substr(at + 19));
      else std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(FnPort, 0);
    // A net with clients: hardware 1 at 500 kbit/s.
    FnSender = Join(FDroxd.S(), "sender", "Sim1_500k");
  }
  std::string Log() const {
    std::ifstream in(FLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A client on the net "Sim1 500k" of hardware 1 (500 kbit/s), the bus "Sim1_500k".
  THandle Join(TDroxSession& s, const std::string& name, const std::string&) {
    TNetSpec net_wanted;
    net_wanted.name = "Sim1 500k";
    THandle net = 0, c = 0;
    EXPECT_EQ(s.RegisterClient(name, &c), drOk);
    EXPECT_EQ(s.RegisterNet(net_wanted, &net), drOk);
    EXPECT_EQ(s.Connect(c, "Sim1 500k", &FnNet), drOk);
    return c;
  }
  // A client that opened the bus.
  std::unique_ptr<TClient> Opened(const std::string& mode = "") {
    auto c = std::make_unique<TClient>(FnPort);
    EXPECT_TRUE(c->Ok());
    EXPECT_EQ(c->Read(2s, "< hi >"), "< hi >");
    c->Send("< open Sim1_500k >");
    EXPECT_EQ(c->Read(2s, "< ok >"), "< ok >");
    if (!mode.empty()) {
      c->Send("< " + mode + " >");
      EXPECT_EQ(c->Read(2s, "< ok >"), "< ok >");
    }
    return c;
  }
  void SendFrame(const char* text) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(text, &f, &error));
    ASSERT_EQ(FDroxd.S().Write(FnSender, FnNet, f, 1000), drOk);
  }

  kelo::testing::TTempDir FDir;
  std::string FLog = FDir / "droxd.log";
  testing::TPrivateDroxd FDroxd{{"--socketcand", "0", "--log", FLog, "--no-bus-time"}};
  int FnPort = 0;
  THandle FnSender = 0, FnNet = 0;
};

TEST_F(SocketcandServer, ModesEchoAndStatistics) {
  auto raw = Opened("rawmode");
  std::this_thread::sleep_for(150ms);  // raw frames start a moment after the answer
  SendFrame("123#1122");
  SendFrame("12345678#");
  const std::string got = raw->Read(2s, "12345678");
  EXPECT_NE(got.find("< frame 123 "), std::string::npos) << got;
  EXPECT_NE(got.find(" 1122 >"), std::string::npos) << got;
  EXPECT_NE(got.find("< frame 12345678 "), std::string::npos) << got;
  raw->Send("< echo >< open other >< bogus >");
  const std::string answers = raw->Read(1s, "unknown command >");
  EXPECT_NE(answers.find("< echo >< error a bus is open already (one bus per connection) >< error unknown command >"),
            std::string::npos)
      << answers;

  auto bcm = Opened();
  bcm->Send("< subscribe 0 0 321 >");
  std::this_thread::sleep_for(100ms);
  SendFrame("320#01");
  SendFrame("321#02");
  const std::string sub = bcm->Read(1s, "321");
  EXPECT_EQ(sub.find("320"), std::string::npos) << sub;
  EXPECT_NE(sub.find("< frame 321 "), std::string::npos) << sub;

  auto control = Opened("controlmode");
  control->Send("< statistics 100 >");
  const std::string stat = control->Read(1s, "< stat ");
  EXPECT_NE(stat.find("< stat "), std::string::npos) << stat;
}

TEST_F(SocketcandServer, MisbehavingClientsAreClosedWithAReasonAndOthersAreServed) {
  auto good = Opened("rawmode");
  {
    TClient garbage(FnPort);
    garbage.Send(std::string(5000, 'x'));
    garbage.Read(2s);
    EXPECT_TRUE(garbage.Closed());
  }
  {
    TClient endless(FnPort);
    endless.Send("< open " + std::string(3000, 'a'));
    endless.Read(2s);
    EXPECT_TRUE(endless.Closed());
  }
  // 500 clients that connect and vanish, some in the middle of a message.
  for (int i = 0; i < 500; ++i) {
    TClient gone(FnPort);
    if (i % 2) gone.Send("< open Sim1_5");
  }
  // A client that never reads, on a flood of frames.
  TClient deaf(FnPort, 4096);
  deaf.Send("< open Sim1_500k >< rawmode >");
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 400000 && (i % 5000 || Log().find("does not read") == std::string::npos); ++i)
    SendFrame("7FF#0011223344556677");
  const std::string log = Log();
  EXPECT_NE(log.find("garbage"), std::string::npos) << log;
  EXPECT_NE(log.find("a message longer than 1024 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("the client does not read what it is sent"), std::string::npos) << log;
  // The well-behaved client is served all along, and a new one is too.
  good->Read(500ms);
  SendFrame("456#AB");
  EXPECT_NE(good->Read(2s, "< frame 456").find("< frame 456"), std::string::npos);
  auto later = Opened();
  later->Send("< echo >");
  EXPECT_EQ(later->Read(1s, "< echo >"), "< echo >");
}

}  // namespace
}  // namespace kelo::drox
