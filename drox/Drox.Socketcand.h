// socketcand, the plain TCP protocol through which CAN tools share buses between programs and
// machines, both ways:
//
//  - TSocketcandServer: droxd as a socketcand server (`droxd --socketcand [ADDRESS:]PORT`). Each net
//    of droxd is a bus, named after the net with every space as '_' ("Sim1_500k"). A connection is
//    greeted with "< hi >", opens one bus ("< open Sim1_500k >" -> "< ok >") and is then in BCM mode
//    ("< add SEC USEC ID DLC B... >", "< update ID DLC B... >", "< delete ID >", "< send ID DLC
//    B... >", "< subscribe SEC USEC ID >", "< unsubscribe ID >"), raw mode ("< rawmode >": every
//    frame as "< frame ID SEC.USEC HEXDATA >", "< send ... >" to send) or control mode
//    ("< controlmode >", "< statistics MS >" -> "< stat RXBYTES RXFRAMES TXBYTES TXFRAMES >" every MS).
//    "< echo >" is answered "< echo >". Identifiers: three hex digits or fewer are standard, more are
//    extended (eight digits when droxd writes them). Errors are "< error TEXT >".
//    Error frames of the bus come in raw mode after "< errorframes on >" as
//    "< error 20000080 SEC.USEC 0000000000000000 >" (the error-frame identifier of SocketCAN).
//    CAN FD, which the protocol does not have: a connection that asks "< fdmode >" (answered
//    "< ok >") gets CAN FD frames as "< fdframe ID SEC.USEC FLAGS HEXDATA >" (FLAGS one hex digit:
//    1 bit-rate switch, 2 error state indicator) and sends them with "< fdsend ID FLAGS HEXDATA >";
//    other connections never see CAN FD frames, so classic clients work unchanged.
//    Each connection is a client of droxd of its own, through droxd's own socket; one bus per
//    connection. Misbehaving connections (garbage, a message longer than kMaxMessage, a client that
//    does not read its frames) are closed with the reason in droxd's log.
//
//  - TSocketcandRemote: a socketcand bus on another machine as a hardware channel of droxd
//    (`droxd --remote socketcand://HOST:PORT/BUS`): see Drox.SocketcandRemote.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Drox.Types.h"

namespace kelo::drox {

// ---- The protocol's texts --------------------------------------------------------------------------

// The longest message (between '<' and '>') that is taken; a longer one closes the connection.
inline constexpr size_t kMaxSocketcandMessage = 1024;

// Splits a byte stream into messages: Take() appends what was received, Next() hands out the text
// between "<" and ">" of each complete message (trimmed), in order. Bytes outside messages other
// than white space are garbage. False from Take() when a message grows past the limit.
class TSocketcandStream {
 public:
  bool Take(std::string_view bytes);
  std::optional<std::string> Next();
  size_t Garbage() const { return FnGarbage; }

 private:
  void SkipToMessage();
  std::string FsBuffer;
  size_t FnGarbage = 0;
};

// The words of a message ("open Sim1_500k" -> {"open", "Sim1_500k"}).
std::vector<std::string_view> SocketcandWords(std::string_view message);

// "< frame 123 1700000000.123456 1122 >": three hex digits for standard identifiers, eight for
// extended ones; the data as one run of hex digits. CAN FD frames as "< fdframe ... FLAGS ... >".
std::string SocketcandFrame(const TFrame& frame, int64_t time_us);
// The frame of "send ID DLC B0 B1 ..." (bytes hex, with or without a leading zero) or of
// "fdsend ID FLAGS HEXDATA"; false with *error.
bool SocketcandSendFrame(const std::vector<std::string_view>& words, TFrame* frame, std::string* error);
// An identifier's text: more than three digits is extended.
bool SocketcandId(std::string_view text, uint32_t* id, bool* extended);
// A bus name for a net name: every space and tab as '_'.
std::string SocketcandBusName(const std::string& net_name);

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
  };
  explicit TSocketcandServer(TOptions options);
  ~TSocketcandServer();
  TSocketcandServer(const TSocketcandServer&) = delete;
  TSocketcandServer& operator=(const TSocketcandServer&) = delete;

  // Binds and listens, then serves on threads of its own. False with *error.
  bool Start(std::string* error);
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

// "[ADDRESS:]PORT" -> address and port; false for text that is neither.
bool ParseSocketcandListen(const std::string& text, std::string* address, int* port);

}  // namespace kelo::drox
