// droxd's request loop in the test's own process, over the server of a TBridgeRig (SocketCAN on a
// fake kernel), on a private runtime folder: the client library, the connection and the tools reach
// it as they reach droxd. The rig is shared with the test thread: touch it only under Lock().
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SocketCanFakes.h"
#include "TempDir.h"

namespace kelo::drox::testing {

class TInProcessDroxd {
 public:
  explicit TInProcessDroxd(TBridgeRig& rig) : FRig(rig) {
    const std::string path = FDir.Path() + "/droxd.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    FnListen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_EQ(::bind(FnListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(FnListen, 16), 0);
    FnStop = ::eventfd(0, EFD_CLOEXEC);
    FThread = std::thread([this] { Loop(); });
  }
  ~TInProcessDroxd() {
    const uint64_t one = 1;
    (void)!::write(FnStop, &one, sizeof(one));
    FThread.join();
    for (const auto& [fd, open] : FConns) ::close(fd);
    ::close(FnListen);
    ::close(FnStop);
  }
  const std::string& Dir() const { return FDir.Path(); }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(FLock); }

 private:
  void Loop() {
    std::vector<char> buf(kMaxPacket + 1);
    for (;;) {
      std::vector<pollfd> fds = {{FnStop, POLLIN, 0}, {FnListen, POLLIN, 0}};
      for (const auto& [fd, open] : FConns) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 5);  // a short beat: replies the test's pumping completed go out
      if (fds[0].revents) return;
      std::lock_guard g(FLock);
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(FnListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          FConns[fd] = true;
          FRig.Server().OpenConnection(static_cast<TServer::TConnId>(1000 + fd), 4242);
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        const int fd = fds[i].fd;
        if (!fds[i].revents) continue;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) {
          FRig.Server().CloseConnection(static_cast<TServer::TConnId>(1000 + fd));
          FConns.erase(fd);
          ::close(fd);
          continue;
        }
        const auto reply = FRig.Server().Handle(static_cast<TServer::TConnId>(1000 + fd),
                                                std::string_view(buf.data(), static_cast<size_t>(n)));
        if (reply) ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
      }
      FRig.Server().Advance();
      for (auto& [id, reply] : FRig.Server().TakeReplies())
        if (id >= 1000 && FConns.count(static_cast<int>(id - 1000)))
          ::send(static_cast<int>(id - 1000), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  TBridgeRig& FRig;
  kelo::testing::TTempDir FDir;
  int FnListen = -1, FnStop = -1;
  std::map<int, bool> FConns;
  std::mutex FLock;
  std::thread FThread;
};

}  // namespace kelo::drox::testing
