// droxd's socketcand side: the protocol's texts, then a private droxd serving socketcand to
// clients that misbehave (garbage, endless or split messages, clients that vanish or never read)
// while a well-behaved client goes on being served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FreePort.h"

#include "DroxTestDaemon.h"
#include "Drox.BusTime.h"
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
  // So is a long one that ends in the same read, or after other messages, or in a later read.
  TSocketcandStream whole, after, later;
  EXPECT_FALSE(whole.Take("<" + std::string(kMaxSocketcandMessage + 1, 'a') + ">"));
  EXPECT_FALSE(after.Take("< echo >< open " + std::string(3000, 'a') + " >"));
  ASSERT_TRUE(later.Take("< echo >< open " + std::string(1000, 'a')));
  EXPECT_EQ(later.Next(), "echo");
  EXPECT_FALSE(later.Take(std::string(1000, 'a') + " >"));
  TSocketcandStream longest;
  EXPECT_TRUE(longest.Take("<" + std::string(kMaxSocketcandMessage, 'a') + ">< echo >"));
}

TEST(SocketcandText, IntervalsAreBoundedAndNeverWrap) {
  struct TCase {
    uint64_t sec, usec;
    int64_t want;  // -1: refused
  };
  for (const TCase& c : std::vector<TCase>{{0, 0, 0},
                                           {1, 500, 1000500},
                                           {86400, 0, 86400000000},
                                           {86400, 1, -1},
                                           {0, 86400000001, -1},
                                           {18446744073709551615ull, 0, -1},
                                           {18446744073, 709551615, -1},
                                           {0, 18446744073709551615ull, -1}}) {
    int64_t got = -1;
    const bool ok = SocketcandInterval(c.sec, c.usec, &got);
    EXPECT_EQ(ok ? got : -1, c.want) << c.sec << " " << c.usec;
  }
}

TEST(SocketcandText, LogLinesOfOneCauseAreLimitedAndTheRestCounted) {
  std::vector<std::string> lines;
  TLogLimit limit([&](const std::string& l) { lines.push_back(l); }, 3, 60000000);
  for (int i = 0; i < 1000; ++i) limit.Line("remote x: its errors", "error " + std::to_string(i));
  limit.Line("another cause", "other");
  EXPECT_EQ(lines, (std::vector<std::string>{"error 0", "error 1", "error 2", "other"}));
  limit.Tick();  // the period is not over: nothing yet
  EXPECT_EQ(lines.size(), 4u);
  limit.End("remote x: its errors");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[4].find("remote x: its errors: 997 more such lines left out"), std::string::npos) << lines[4];
  limit.End("another cause");  // nothing left out: nothing said
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(SocketcandExcerpt("HTTP/1.1 400\r\n\x01\"", 60), "\"HTTP/1.1 400\\r\\n\\x01\\\"\"");
  EXPECT_EQ(SocketcandExcerpt(std::string(100, 'a'), 4), "\"aaaa\"...");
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

// Each message's encoder and decoder agree: what a server writes as "frame" a client reads back,
// what a client writes as "send" a server reads back, for classic frames of every length and both
// identifier kinds; a "frame" with its data as a word per byte reads the same.
TEST(SocketcandText, EachMessageReadsBackWhatItsEncoderWrote) {
  for (const char* text : {"123#1122", "001#", "7FF#0011223344556677", "1234567#AA", "1FFFFFFF#0102030405"}) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(text, &f, &error)) << text;
    const std::string frame = SocketcandFrame(f, 12000034);
    TFrame back;
    EXPECT_TRUE(ReadSocketcandFrame(SocketcandWords(std::string_view(frame).substr(1, frame.size() - 2)), &back)) << frame;
    EXPECT_EQ(back, f) << frame;
    const std::string send = SocketcandSend(f);
    back = TFrame{};
    ASSERT_TRUE(SocketcandSendFrame(SocketcandWords(std::string_view(send).substr(1, send.size() - 2)), &back, &error))
        << send << ": " << error;
    EXPECT_EQ(back, f) << send;
  }
  TFrame f;
  EXPECT_TRUE(ReadSocketcandFrame(SocketcandWords("frame 123 1.000000 11 2 AB"), &f));
  EXPECT_EQ(FormatFrameText(f), "123#1102AB");
  for (const char* bad : {"frame 123 1.0 112", "frame 123 1.0 1 100", "frame 800 1.0 11", "frame 123 1.0 -1",
                          "frame 123 1.0 001122334455667788"})
    EXPECT_FALSE(ReadSocketcandFrame(SocketcandWords(bad), &f)) << bad;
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
  // Takes whatever has arrived so far, without waiting.
  void Drain() {
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(FnFd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    if (n == 0) FfClosed = true;
  }
  bool Closed() const { return FfClosed; }
  // Shuts the sending side (a half-close): the client says it sends nothing more.
  void ShutdownWrite() { ::shutdown(FnFd, SHUT_WR); }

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
  // Raw frames start a moment after the answer: the first frame is sent until it comes.
  std::string got;
  for (int i = 0; i < 40 && got.find("< frame 123 ") == std::string::npos; ++i) {
    SendFrame("123#1122");
    got += raw->Read(100ms, "< frame 123 ");
  }
  SendFrame("12345678#");
  got += raw->Read(2s, "12345678");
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
  // The subscription takes effect a moment after it is asked for: frames go until 321 comes.
  std::string sub;
  for (int i = 0; i < 40 && sub.find("< frame 321 ") == std::string::npos; ++i) {
    SendFrame("320#01");
    SendFrame("321#02");
    sub += bcm->Read(100ms, "< frame 321 ");
  }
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
  // The well-behaved client reads along, however slow the machine is: only the deaf one falls behind.
  for (int i = 0; i < 400000 && (i % 5000 || Log().find("does not read") == std::string::npos); ++i) {
    SendFrame("7FF#0011223344556677");
    if (i % 200 == 0) good->Drain();
  }
  EXPECT_FALSE(good->Closed());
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

TEST_F(SocketcandServer, TimersSleepUntilTheyAreDueAndAbsurdIntervalsAreRefused) {
  auto control = Opened("controlmode");
  control->Send("< statistics 18446744073709551615 >");
  const std::string refused = control->Read(1s, " >");
  EXPECT_EQ(refused.find("< error "), 0u) << refused;
  // Asked for every ms, statistics come every 100 ms.
  control->Send("< statistics 1 >");
  const auto asked = std::chrono::steady_clock::now();
  auto bcm = Opened();
  bcm->Send("< add 18446744073709551615 0 123 1 1 >< subscribe 18446744073 709551615 123 >");
  const std::string bcm_refused = bcm->Read(1s, "s or less >< error the interval must be 86400 s or less >");
  EXPECT_EQ(bcm_refused, "< error the interval must be 86400 s or less >< error the interval must be 86400 s or less >");
  bcm->Send("< add 0 1000 123 1 1 >");  // a job every ms
  std::this_thread::sleep_for(200ms);
  const double cpu0 = testing::ProcessCpuSeconds(FDroxd.Pid());
  const auto t0 = std::chrono::steady_clock::now();
  const std::string stats = control->Read(1500ms);
  const double cpu = testing::ProcessCpuSeconds(FDroxd.Pid()) - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  size_t n = 0;
  for (size_t at = stats.find("< stat "); at != std::string::npos; at = stats.find("< stat ", at + 1)) ++n;
  const auto since_asked = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_GE(n, 7u) << stats;
  EXPECT_LE(n, static_cast<size_t>(since_asked.count() / 100 + 1)) << stats;
  // A thousand frames a second and ten answers take a small share of a core; waiting for a timer by
  // polling again and again takes all of it.
  EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of CPU in " << wall << " s";
  bcm->Send("< delete 123 >");
}

TEST_F(SocketcandServer, AMessageLongerThanTheLimitClosesTheConnectionWhereverItEnds) {
  TClient c(FnPort);
  c.Send("< echo >< open " + std::string(3000, 'a'));
  std::this_thread::sleep_for(100ms);
  c.Send(std::string(2000, 'a') + " >< echo >");
  c.Read(2s);
  EXPECT_TRUE(c.Closed());
  EXPECT_NE(Log().find("a message longer than 1024 bytes"), std::string::npos) << Log();
}

TEST_F(SocketcandServer, AReceivingClientThatShutsItsSendingSideGoesOnReceiving) {
  auto raw = Opened("rawmode");
  std::this_thread::sleep_for(150ms);
  raw->ShutdownWrite();
  std::this_thread::sleep_for(100ms);
  SendFrame("123#AB");
  const std::string got = raw->Read(2s, "< frame 123 ");
  EXPECT_NE(got.find("< frame 123 "), std::string::npos) << got << Log();
  EXPECT_FALSE(raw->Closed());
  // Before a bus is open, a half-close leaves nothing to do: the connection ends.
  TClient early(FnPort);
  EXPECT_EQ(early.Read(2s, "< hi >"), "< hi >");
  early.ShutdownWrite();
  early.Read(2s);
  EXPECT_TRUE(early.Closed());
}

// The port droxd's log names for its socketcand server.
int PortFromLog(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const auto at = text.str().find("buses on 127.0.0.1:");
    if (at != std::string::npos) return std::stoi(text.str().substr(at + 19));
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A client that closes its connection is noticed at once, whatever mode the connection is in and
// however quiet the bus, and its place is free for the next: more ordinary sessions than the
// connection limit (64) (connect, open the bus, a mode, read the answers, close) leave the server
// as it was. So is a receiving client that shut its sending side first and closes later.
TEST_F(SocketcandServer, AClosedConnectionFreesItsPlaceAtOnceInEveryMode) {
  const auto closed = [&](size_t count, std::chrono::milliseconds wait = 5s) {
    for (const auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms))
      if (Count(Log(), " closed: ") >= count) return true;
    return false;
  };
  const char* modes[] = {"", "rawmode", "bcmmode", "controlmode"};
  for (size_t i = 0; i < 80; ++i) {
    {
      auto c = Opened(modes[i % 4]);
      if (i % 4 == 2) {
        c->Send("< subscribe 0 0 321 >< echo >");
        EXPECT_EQ(c->Read(2s, "< echo >"), "< echo >");
      }
    }
    ASSERT_TRUE(closed(i + 1)) << "session " << i << " (" << modes[i % 4] << ") was not noticed:\n" << Log();
  }
  EXPECT_EQ(Count(Log(), "too many connections"), 0u);
  {
    auto receiving = Opened("rawmode");
    std::this_thread::sleep_for(150ms);
    receiving->ShutdownWrite();
    SendFrame("123#AB");
    EXPECT_NE(receiving->Read(2s, "< frame 123 ").find("< frame 123 "), std::string::npos);
    // Two of the blanks that ask whether it is still there come meanwhile.
    EXPECT_FALSE(closed(81, 2500ms)) << "a client that only shut its sending side goes on receiving";
  }
  EXPECT_TRUE(closed(81)) << Log();
  auto next = Opened();
  next->Send("< echo >");
  EXPECT_EQ(next->Read(1s, "< echo >"), "< echo >");
  // droxd keeps no client of a closed connection.
  std::vector<TClientInfo> clients;
  ASSERT_EQ(FDroxd.S().ListClients(&clients), drOk);
  size_t socketcand = 0;
  for (const auto& c : clients) socketcand += c.name.rfind("socketcand ", 0) == 0;
  EXPECT_EQ(socketcand, 1u);
}

TEST(SocketcandIdle, AConnectionThatOpensNoBusIsClosedInTime) {
  kelo::testing::TTempDir dir;
  const std::string log = dir / "droxd.log";
  testing::TPrivateDroxd d({"--socketcand", "0", "--log", log, "--no-socketcan", "--socketcand-open-timeout", "500"});
  ASSERT_TRUE(d.Ok());
  const int port = PortFromLog(log);
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<TClient>> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<TClient>(port));
  for (auto& c : idle) c->Read(3s, "ever");  // "< hi >", then the end
  for (auto& c : idle) EXPECT_TRUE(c->Closed());
  EXPECT_NE(ReadAll(log).find("no bus opened within 500 ms"), std::string::npos) << ReadAll(log);
  // The places are free again.
  TClient next(port);
  EXPECT_EQ(next.Read(2s, "< hi >"), "< hi >");
  next.Send("< echo >");
  EXPECT_EQ(next.Read(1s, "< echo >"), "< echo >");
}

// Socketcand clients' frames reach droxd's thread in batches, and a busy bus's frames are handed to
// the readers several at a time: the bus still carries each sender's frames in the order sent,
// one after the other at the net's bit rate, every reader sees the same frames with the same time
// stamps (each frame's end on the bus), none before its end, and nothing is lost.
TEST(SocketcandBatches, ManyFramesOfSeveralClientsKeepTheirOrderAndBusTimes) {
  kelo::testing::TTempDir dir;
  const std::string log = dir / "droxd.log";
  testing::TPrivateDroxd d({"--socketcand", "0", "--log", log, "--no-socketcan", "--batch-us", "2000"});
  ASSERT_TRUE(d.Ok());
  const int port = PortFromLog(log);
  ASSERT_GT(port, 0);
  TNetSpec net_spec;
  net_spec.name = "Sim1 500k";  // hardware 1 at 500 kbit/s
  THandle net = 0;
  ASSERT_EQ(d.S().RegisterNet(net_spec, &net), drOk);
  std::vector<THandle> readers;
  for (const char* name : {"reader A", "reader B"}) readers.push_back(testing::Join(d.S(), name, "Sim1 500k"));
  auto open = [&](const std::string& mode) {
    auto c = std::make_unique<TClient>(port);
    EXPECT_EQ(c->Read(2s, "< hi >"), "< hi >");
    c->Send("< open Sim1_500k >" + mode);
    EXPECT_NE(c->Read(2s, "< ok >").find("< ok >"), std::string::npos);
    return c;
  };
  auto raw = open("< rawmode >");
  std::this_thread::sleep_for(200ms);  // raw frames start a moment after the answer
  constexpr int kSenders = 3, kFrames = 300;
  std::vector<std::unique_ptr<TClient>> senders;
  for (int s = 0; s < kSenders; ++s) senders.push_back(open(""));
  // Each sender's frames in one burst (identifier 100 + sender, the data its count), the senders
  // at once: far more than the transmit queues hold.
  std::vector<std::string> bursts(kSenders);
  for (int s = 0; s < kSenders; ++s)
    for (int i = 0; i < kFrames; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "< send %X 8 %X %X 0 0 0 0 0 %X >", 0x100 + s, i >> 8, i & 0xFF, s);
      bursts[size_t(s)] += text;
    }
  for (int s = 0; s < kSenders; ++s) senders[size_t(s)]->Send(bursts[size_t(s)]);

  constexpr size_t kTotal = size_t(kSenders) * kFrames;
  std::vector<std::vector<TRxFrame>> got(readers.size());
  for (size_t r = 0; r < readers.size(); ++r) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (got[r].size() < kTotal && std::chrono::steady_clock::now() < end) {
      std::vector<TRxFrame> batch;
      d.S().ReadMany(readers[r], &batch, kMaxReadBatch, 200);
      // No frame is handed out before its end on the bus.
      if (!batch.empty()) {
        EXPECT_GE(DroxNowUs(), batch.back().time_us);
      }
      got[r].insert(got[r].end(), batch.begin(), batch.end());
    }
  }
  ASSERT_EQ(got[0].size(), kTotal);
  std::vector<int> next(kSenders, 0);
  for (size_t i = 0; i < kTotal; ++i) {
    const TRxFrame& x = got[0][i];
    EXPECT_EQ(x.lost_before, 0u) << i;
    ASSERT_GE(x.frame.id, 0x100u);
    ASSERT_LT(x.frame.id, 0x100u + kSenders);
    const size_t s = x.frame.id - 0x100;
    EXPECT_EQ(x.frame.data[7], s);
    EXPECT_EQ(x.frame.data[0] * 256 + x.frame.data[1], next[s]) << "sender " << s << ", frame " << i;
    ++next[s];
    // One frame after the other on the bus: no two end closer than the later one's bus time.
    if (i > 0) {
      const uint64_t frame_us = FrameTimeNs(x.frame, 500000, 0) / 1000;
      EXPECT_GE(x.time_us, got[0][i - 1].time_us + frame_us) << i;
    }
  }
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[size_t(s)], kFrames) << "sender " << s;
  // The other reader: the same frames with the same time stamps.
  ASSERT_EQ(got[1].size(), kTotal);
  for (size_t i = 0; i < kTotal; ++i) {
    EXPECT_EQ(got[1][i].frame.id, got[0][i].frame.id) << i;
    EXPECT_EQ(got[1][i].frame.data, got[0][i].frame.data) << i;
    EXPECT_EQ(got[1][i].time_us, got[0][i].time_us) << i;
  }
  // The socketcand reader in raw mode: every frame, in the bus's order.
  std::string text;
  for (int i = 0; i < 100 && Count(text, "< frame ") < kTotal; ++i) text += raw->Read(200ms);
  ASSERT_EQ(Count(text, "< frame "), kTotal);
  size_t at = 0;
  for (size_t i = 0; i < kTotal; ++i) {
    at = text.find("< frame ", at) + 8;
    char want[8];
    std::snprintf(want, sizeof want, "%03X ", got[0][i].frame.id);
    ASSERT_EQ(text.substr(at, 4), want) << i;
    const size_t data = text.find(' ', text.find(' ', at) + 1) + 1;
    char bytes[8];
    std::snprintf(bytes, sizeof bytes, "%02X%02X", got[0][i].frame.data[0], got[0][i].frame.data[1]);
    ASSERT_EQ(text.substr(data, 4), bytes) << i;
  }
}

// ---- Remote buses ----------------------------------------------------------------------------------

using kelo::testing::FreePort;

// A socketcand server of the test that plays a remote: every connection it accepts runs `script`
// on a thread of its own, until the script returns or the fake ends.
class TFakeRemote {
 public:
  using TScript = std::function<void(int fd, const std::atomic<bool>& stop)>;
  explicit TFakeRemote(TScript script) : FScript(std::move(script)) {
    FnListen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(FnListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FnListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FnListen, 16);
    socklen_t len = sizeof a;
    ::getsockname(FnListen, reinterpret_cast<sockaddr*>(&a), &len);
    FnPort = ntohs(a.sin_port);
    FAccept = std::thread([this] {
      while (!FfStop) {
        pollfd p{FnListen, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        const int fd = ::accept(FnListen, nullptr, nullptr);
        if (fd < 0) continue;
        ++FnConnections;
        FRuns.emplace_back([this, fd] {
          FScript(fd, FfStop);
          ::close(fd);
        });
      }
    });
  }
  ~TFakeRemote() {
    FfStop = true;
    FAccept.join();
    for (auto& t : FRuns) t.join();
    ::close(FnListen);
  }
  int Port() const { return FnPort; }
  int Connections() const { return FnConnections; }
  std::string Url(const std::string& bus = "can0") const {
    return "socketcand://127.0.0.1:" + std::to_string(FnPort) + "/" + bus;
  }

  // The messages a client sends, as they come (nullopt once the connection ends or `wait` passed).
  static std::optional<std::string> Next(int fd, TSocketcandStream& in, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (auto m = in.Next()) return m;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      in.Take(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  static void Say(int fd, const std::string& text) { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  // "< hi >", then "< ok >" to the open and to rawmode: the client has joined.
  static bool Greet(int fd, TSocketcandStream& in) {
    Say(fd, "< hi >");
    for (const char* what : {"open", "rawmode"}) {
      const auto m = Next(fd, in, 3s);
      if (!m || m->rfind(what, 0) != 0) return false;
      Say(fd, "< ok >");
    }
    return true;
  }
  static void Idle(const std::atomic<bool>& stop, std::chrono::milliseconds most = 60s) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  }

 private:
  TScript FScript;
  int FnListen = -1, FnPort = 0;
  std::atomic<bool> FfStop{false};
  std::atomic<int> FnConnections{0};
  std::thread FAccept;
  std::vector<std::thread> FRuns;
};

// droxd with one remote bus (hardware 3) and a net "Remote" at 500 kbit/s on it.
class SocketcandRemote : public ::testing::Test {
 protected:
  void Start(const TFakeRemote& fake, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--no-socketcan", "--remote", fake.Url(), "--log", FLog};
    args.insert(args.end(), more.begin(), more.end());
    FDroxd = std::make_unique<testing::TPrivateDroxd>(args);
    ASSERT_TRUE(FDroxd->Ok());
  }
  // A client on the remote's net (made when it is not there yet).
  THandle OnRemote(const std::string& name) {
    TNetSpec wanted;
    wanted.name = "Remote";
    wanted.hardware = 3;
    THandle net = 0, c = 0;
    FDroxd->S().RegisterNet(wanted, &net);
    EXPECT_EQ(FDroxd->S().RegisterClient(name, &c), drOk);
    EXPECT_EQ(FDroxd->S().Connect(c, "Remote", &FnNet), drOk);
    EXPECT_EQ(FDroxd->S().RegisterMessages(c, FnNet, 0, 0x7FF, false), drOk);
    return c;
  }
  bool WaitJoined() {
    for (int i = 0; i < 100; ++i) {
      std::vector<THardwareInfo> hws;
      FDroxd->S().ListHardware(&hws);
      if (hws.size() == 3 && hws[2].bus_state == 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::vector<TRxFrame> ReadFor(THandle c, std::chrono::milliseconds span) {
    std::vector<TRxFrame> all, some;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      FDroxd->S().ReadMany(c, &some, kMaxReadBatch, 50);
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }
  std::string Log() const { return ReadAll(FLog); }

  kelo::testing::TTempDir FDir;
  std::string FLog = FDir / "droxd.log";
  std::unique_ptr<testing::TPrivateDroxd> FDroxd;
  THandle FnNet = 0;
};

TEST_F(SocketcandRemote, ARemoteThatRepeatsAnErrorFillsTheLogWithAFewLinesAndTheirCount) {
  TFakeRemote fake([](int fd, const std::atomic<bool>& stop) {
    TSocketcandStream in;
    if (!TFakeRemote::Greet(fd, in)) return;
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += "< error x >";
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (!stop && std::chrono::steady_clock::now() < end) TFakeRemote::Say(fd, burst);
  });  // then it closes the connection: the cause ends
  Start(fake);
  ASSERT_TRUE(WaitJoined());
  // The count comes when the cause ends (the remote closes after 1.5 s); a loaded machine may take
  // a while to read what the remote sent before that.
  for (int i = 0; i < 300 && Log().find("left out") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  const std::string log = Log();
  EXPECT_LE(Count(log, "error x"), 10u) << log.size() << " bytes of log";
  EXPECT_NE(log.find("its error messages: "), std::string::npos) << log.substr(0, 4000);
  EXPECT_NE(log.find("more such lines left out"), std::string::npos) << log.substr(0, 4000);
}

TEST_F(SocketcandRemote, ARemoteCarriesNoMoreFramesThanItsBitRateAllows) {
  // The remote bursts once the net on its bus is joined, so that its bit rate is known (before
  // that droxd paces a remote's frames at 1 Mbit/s, and on a loaded machine the first of them can
  // still be on their way when the 500 kbit/s net comes).
  std::atomic<bool> joined{false};
  auto fake = std::make_unique<TFakeRemote>([&joined](int fd, const std::atomic<bool>& stop) {
    TSocketcandStream in;
    if (!TFakeRemote::Greet(fd, in)) return;
    while (!stop && !joined) std::this_thread::sleep_for(5ms);
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += "< frame 123 0.000000 1122334455667788 >";
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (!stop && std::chrono::steady_clock::now() < end) TFakeRemote::Say(fd, burst);
    TFakeRemote::Idle(stop);
  });
  Start(*fake);
  const THandle c = OnRemote("reader");
  ASSERT_TRUE(WaitJoined());
  joined = true;
  const auto frames = ReadFor(c, 2000ms);
  ASSERT_GT(frames.size(), 100u);
  // At 500 kbit/s a frame of 8 bytes takes its bus time: no two end closer than that, and the two
  // seconds of reading (with what the remote may be ahead) hold at most that many frames.
  const uint64_t frame_us = FrameTimeNs(frames[0].frame, 500000, 0) / 1000;
  size_t closer = 0;
  for (size_t i = 1; i < frames.size(); ++i)
    if (frames[i].time_us - frames[i - 1].time_us + 1 < frame_us) ++closer;
  EXPECT_EQ(closer, 0u) << "of " << frames.size();
  EXPECT_LE(frames.size(), (2000000 + 100000) / frame_us + 10);
  fake.reset();  // the connection ends: the count is said
  for (int i = 0; i < 100 && Log().find("frames dropped") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(Log().find("sends more frames than a 500000 bit/s bus carries"), std::string::npos) << Log();
}

TEST_F(SocketcandRemote, ALoopThroughTheRemoteIsBrokenAndSaid) {
  // The remote sends back every frame it is sent, and sends one frame of its own once.
  std::atomic<int> got_back{0};
  auto fake = std::make_unique<TFakeRemote>([&](int fd, const std::atomic<bool>& stop) {
    TSocketcandStream in;
    if (!TFakeRemote::Greet(fd, in)) return;
    std::this_thread::sleep_for(300ms);
    TFakeRemote::Say(fd, "< frame 321 0.000000 AA >");
    while (!stop) {
      const auto m = TFakeRemote::Next(fd, in, 100ms);
      if (!m) continue;
      const auto w = SocketcandWords(*m);
      if (*m == "send 321 1 AA") ++got_back;
      if (w.size() >= 3 && w[0] == "send") {
        std::string data;
        for (size_t i = 3; i < w.size(); ++i) data += w[i];
        TFakeRemote::Say(fd, "< frame " + std::string(w[1]) + " 0.000000 " + data + " >");
      }
    }
  });
  Start(*fake);
  const THandle writer = OnRemote("writer");
  const THandle watcher = OnRemote("watcher");
  ASSERT_TRUE(WaitJoined());
  // The writer sends back what came from the remote (a client that mirrors the bus).
  bool mirrored = false;
  for (const auto& rx : ReadFor(writer, 1000ms))
    if (rx.frame.id == 0x321) mirrored = FDroxd->S().Write(writer, FnNet, rx.frame) == drOk;
  EXPECT_TRUE(mirrored);
  ASSERT_EQ(FDroxd->S().Write(writer, FnNet, testing::MakeFrame(0x456, {1, 2})), drOk);
  size_t seen = 0;
  for (const auto& rx : ReadFor(watcher, 1000ms)) seen += rx.frame.id == 0x456;
  EXPECT_EQ(seen, 1u);  // once, from droxd's own client; not again from the remote
  EXPECT_EQ(got_back, 0);
  fake.reset();  // the connection ends: the counts are said
  for (int i = 0; i < 100 && Count(Log(), "a loop") < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(Log().find("sends back frames that this droxd sent it, a loop"), std::string::npos) << Log();
  EXPECT_NE(Log().find("frames that came from the remote were not sent back to it (a loop)"), std::string::npos) << Log();
}

TEST(SocketcandLoop, ARemoteOnDroxdsOwnSocketcandServerIsNotJoined) {
  kelo::testing::TTempDir dir;
  const std::string log = dir / "droxd.log";
  const int port = FreePort();
  testing::TPrivateDroxd d({"--no-socketcan", "--socketcand", std::to_string(port), "--log", log, "--remote",
                            "socketcand://127.0.0.1:" + std::to_string(port) + "/Loop"});
  ASSERT_TRUE(d.Ok());
  // The bus "Loop" is a net on the remote itself: a frame on it would go round without end.
  TNetSpec wanted;
  wanted.name = "Loop";
  wanted.hardware = 3;
  THandle net = 0;
  ASSERT_EQ(d.S().RegisterNet(wanted, &net), drOk);
  const THandle a = testing::Join(d.S(), "a", "Loop");
  const THandle b = testing::Join(d.S(), "b", "Loop");
  for (int i = 0; i < 100 && ReadAll(log).find("own socketcand server") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(ReadAll(log).find("own socketcand server"), std::string::npos) << ReadAll(log);
  d.S().Write(a, net, testing::MakeFrame(0x123, {1}));
  size_t frames = 0;
  std::vector<TRxFrame> some;
  for (int i = 0; i < 10; ++i) {
    d.S().ReadMany(b, &some, kMaxReadBatch, 100);
    frames += some.size();
  }
  EXPECT_LE(frames, 1u);
}

TEST_F(SocketcandRemote, AttemptsToJoinARemoteThatKeepsDroppingComeEverMoreSlowly) {
  TFakeRemote fake([](int fd, const std::atomic<bool>&) {
    TSocketcandStream in;
    TFakeRemote::Greet(fd, in);
  });  // and closes at once
  Start(fake);
  std::this_thread::sleep_for(6500ms);
  // Attempts after 1, 2 and 4 s: four in 6.5 s at most (one a second would be seven).
  EXPECT_GE(fake.Connections(), 2);
  EXPECT_LE(fake.Connections(), 4);
  EXPECT_NE(Log().find("next attempt in 2 s"), std::string::npos) << Log();
}

TEST_F(SocketcandRemote, TheLogQuotesWhatARemoteSaidInsteadOfTheGreeting) {
  TFakeRemote fake([](int fd, const std::atomic<bool>&) { TFakeRemote::Say(fd, "HTTP/1.1 400 Bad Request\r\n\r\n"); });
  Start(fake);
  for (int i = 0; i < 100 && Log().find("no \"< hi >\"") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(Log().find("no \"< hi >\" (it sent \"HTTP/1.1 400 Bad Request\\r\\n\\r\\n\" and closed the connection)"),
            std::string::npos)
      << Log();
}

TEST(SocketcandRemoteEnd, DroxdWithASilentRemoteEndsAtOnce) {
  TFakeRemote fake([](int, const std::atomic<bool>& stop) { TFakeRemote::Idle(stop); });  // accepts, says nothing
  kelo::testing::TTempDir dir;
  TDaemonProcess droxd;
  std::string error;
  ASSERT_TRUE(droxd.Start(std::string(KELO_BIN_DIR) + "/droxd", dir.Path(), {"--no-socketcan", "--remote", fake.Url()},
                          &error))
      << error;
  for (int i = 0; i < 100 && fake.Connections() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(fake.Connections(), 0);
  std::this_thread::sleep_for(100ms);  // waiting for the greeting now
  const auto t0 = std::chrono::steady_clock::now();
  droxd.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
}

}  // namespace
}  // namespace kelo::drox
