// A socketcand bus on another machine as a hardware channel of droxd: `droxd --remote
// socketcand://HOST:PORT/BUS` (repeatable, or one URL a line in the file of --remote-file). The
// hardware is named "socketcand HOST:PORT/BUS"; clients join nets on it as on any hardware, and its
// frames reach the remote bus and come from it. The remote sets the bus's bit rate: nets at any
// bit rate are taken. A remote that cannot be reached or drops is "bus off" for its clients; it is
// joined again once it answers, as an interface that goes down and comes back: attempts come after
// 1 s, then ever more slowly up to every 30 s (a join that lasted 30 s starts again from 1 s).
//
// A remote cannot carry more than a bus does: its frames reach droxd at the end of their bus time
// at the bit rate of the net on it (1 Mbit/s while there is none), and what comes faster than that
// (more than 100 ms of bus time ahead) is dropped and counted in the log. The loop guard: a frame
// that came from the remote is not sent back to it within a second, and one that droxd sent it and
// that comes back within a second is dropped; both are counted in the log as a loop. A remote that
// is droxd's own socketcand server is not joined (it would loop). The log says what a remote sent
// when it did not answer as expected (an escaped excerpt); its "< error ... >" messages are
// logged, a few per 10 s, with the count of those left out.
//
// Each remote has a thread of its own for its TCP connection; what it receives reaches droxd's
// thread through a queue and a descriptor that the event loop watches (OnReadable), so that the
// server is only ever touched on droxd's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Drox.Server.h"

namespace kelo::drox {

struct TSocketcandUrl {
  std::string host;
  int port = 0;
  std::string bus;
  std::string Text() const { return host + ":" + std::to_string(port) + "/" + bus; }
};
// "socketcand://HOST:PORT/BUS"; false with *error.
bool ParseSocketcandUrl(const std::string& text, TSocketcandUrl* url, std::string* error);

class TSocketcandRemotes {
 public:
  using TWatch = std::function<void(int fd, bool watch)>;
  TSocketcandRemotes(TServer& server, TWatch watch);
  ~TSocketcandRemotes();
  TSocketcandRemotes(const TSocketcandRemotes&) = delete;
  TSocketcandRemotes& operator=(const TSocketcandRemotes&) = delete;

  // Adds a remote bus as a hardware channel and starts joining it.
  void Add(const TSocketcandUrl& url);
  // Handles a readable descriptor; false when it is not the remotes'.
  bool OnReadable(int fd);
  // Log lines (joined, dropped); default: stderr.
  std::function<void(const std::string&)> Log;

 private:
  class TPort;
  TServer& FServer;
  TWatch FWatch;
  std::vector<std::pair<std::shared_ptr<TPort>, THandle>> FPorts;  // with the handle the server gave each
};

}  // namespace kelo::drox
