// socketcand, the plain TCP protocol through which CAN tools share buses between programs and
// machines, both ways:
//
//  - TSocketcandServer: droxd as a socketcand server (`droxd --socketcand [ADDRESS:]PORT`). Each net
//    of droxd is a bus, named after the net with every space as '_' ("Sim1_500k"). A connection is
//    greeted with "< hi >", opens one bus ("< open Sim1_500k >" -> "< ok >"; the net's name in
//    letters and digits, "Sim1500k", is taken too) and is then in BCM mode
//    ("< add SEC USEC ID DLC B... >", "< update ID DLC B... >", "< delete ID >", "< send ID DLC
//    B... >", "< subscribe SEC USEC ID >", "< unsubscribe ID >"), raw mode ("< rawmode >": every
//    frame as "< frame ID SEC.USEC HEXDATA >", "< send ... >" to send) or control mode
//    ("< controlmode >", "< statistics MS >" -> "< stat RXBYTES RXFRAMES TXBYTES TXFRAMES >" every MS;
//    0 ends them, less than 100 is taken as 100). Intervals longer than a day are refused.
//    "< echo >" is answered "< echo >". Identifiers: three hex digits or fewer are standard, more are
//    extended (eight digits when droxd writes them). Errors are "< error TEXT >".
//    Error frames of the bus come in raw mode after "< errorframes on >" as
//    "< error 20000080 SEC.USEC 0000000000000000 >" (the error-frame identifier of SocketCAN).
//    CAN FD, which the protocol does not have: a connection that asks "< fdmode >" (answered
//    "< ok >") gets CAN FD frames as "< fdframe ID SEC.USEC FLAGS HEXDATA >" (FLAGS one hex digit:
//    1 bit-rate switch, 2 error state indicator) and sends them with "< fdsend ID FLAGS HEXDATA >";
//    other connections never see CAN FD frames, so classic clients work unchanged.
//    Each connection is a client of droxd of its own, through droxd's own socket; one bus per
//    connection. Misbehaving connections (garbage, a message longer than kMaxSocketcandMessage, a
//    client that does not read its frames, one that opens no bus within open_timeout_ms) are
//    closed with the reason in droxd's log. A client that shuts its sending side after opening a
//    bus goes on receiving (a receive-only client); before that, it ends the connection. A client
//    that closes the connection is noticed at once, whatever the mode and however quiet the bus, and
//    its place is free for the next: since a closed connection and a shut sending side look alike,
//    droxd sends a blank (white space between messages, which readers skip) at the end of the
//    client's sending side and after each second without anything sent; a closed socket answers it
//    with a reset.
//
//  - TSocketcandRemote: a socketcand bus on another machine as a hardware channel of droxd
//    (`droxd --remote socketcand://HOST:PORT/BUS`): see Drox.SocketcandRemote.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Drox.SocketcandProtocol.h"
#include "Drox.Types.h"

namespace kelo::drox {

class TServerInbox;

// Keeps one cause from flooding droxd's log: of the lines of one cause, the first `burst` of a
// period go through and the rest are counted; the count is said in one line once the period is
// over (with the cause's next line, or at Tick) and when the cause ends (End). Thread-safe.
class TLogLimit {
 public:
  using TLog = std::function<void(const std::string&)>;
  explicit TLogLimit(TLog log, int burst = 5, int64_t period_us = 10000000)
      : FLog(std::move(log)), FnBurst(burst), FnPeriod_us(period_us) {}
  // Logs `text` as a line of `cause` (its name in the count's line), or counts it.
  void Line(const std::string& cause, const std::string& text);
  // Says the counts of the causes whose period is over.
  void Tick();
  // The cause has ended: says its count, if any, and forgets it.
  void End(const std::string& cause);

 private:
  struct TCause {
    int64_t start_us = 0;
    int lines = 0;
    uint64_t left_out = 0;
  };
  void Report(const std::string& cause, TCause& c, int64_t now_us);
  TLog FLog;
  int FnBurst;
  int64_t FnPeriod_us;
  std::mutex FLock;
  std::map<std::string, TCause> FCauses;
};


// ---- The server ------------------------------------------------------------------------------------

class TSocketcandServer {
 public:
  struct TOptions {
    std::string address = "127.0.0.1";
    int port = 29536;
    bool beacon = false;       // announce the buses by UDP broadcast on port 42000 every 2 s
    std::string runtime_dir;   // droxd's folder: each connection is a client of droxd through it
    size_t max_connections = 64;
    size_t max_pending = 1 << 20;  // bytes waiting for a client that does not read: then it is closed
    int open_timeout_ms = 30000;   // a connection that opens no bus within this is closed (0: never)
    // droxd's own server, when the socketcand server runs inside droxd: the frames a connection
    // sends go to it through this inbox, many per wake-up, instead of one request and reply each
    // on droxd's socket. Null: everything goes through the socket of runtime_dir.
    TServerInbox* inbox = nullptr;
  };
  explicit TSocketcandServer(TOptions options);
  ~TSocketcandServer();
  TSocketcandServer(const TSocketcandServer&) = delete;
  TSocketcandServer& operator=(const TSocketcandServer&) = delete;

  // Binds and listens, then serves on threads of its own. False with *error.
  bool Start(std::string* error);
  // Start in two steps, so that a daemon binds (and tells its starter a failure) before it detaches:
  // Listen binds and listens (false with *error); Serve logs the address (and, when log_warning,
  // the exposure warning) and starts serving.
  bool Listen(std::string* error);
  void Serve(bool log_warning = true);
  // The warning that the buses are open beyond this machine (any address but 127.0.0.1); empty
  // when they are not. Valid after Listen.
  std::string ExposureWarning() const;
  // Stops accepting and ends every connection, then waits for their threads. Not on droxd's own
  // thread while it waits: the connections are clients of droxd.
  void Stop();
  // Stops accepting and ends every connection without waiting (droxd's end).
  void Shutdown();
  // The port it listens on (the one asked for, or the one the system gave for port 0).
  int Port() const { return FnPort; }
  // Log lines (connections, their ends and why); default: stderr.
  std::function<void(const std::string&)> Log;

 private:
  class TConnection;
  void AcceptLoop();
  void BeaconLoop();
  void Reap(bool all);

  TOptions FOptions;
  int FnListen = -1;
  int FnPort = 0;
  int FnWake[2] = {-1, -1};
  std::atomic<bool> FfStop{false};
  std::thread FAccept, FBeacon;
  std::mutex FLock;
  std::vector<std::shared_ptr<TConnection>> FConnections;
};

// The socketcand servers of this process (ADDRESS and PORT they listen on), for the remotes of the
// same process, which must not join a bus of their own droxd (a loop).
void SocketcandOwnServer(const std::string& address, int port, bool listening);
// True when a connection from local address `local_ip` to `peer_ip`:`peer_port` reaches one of them.
bool SocketcandIsOwnServer(const std::string& local_ip, const std::string& peer_ip, int peer_port);

// "[ADDRESS:]PORT" -> address and port; false for text that is neither.
bool ParseSocketcandListen(const std::string& text, std::string* address, int* port);

}  // namespace kelo::drox
