// A daemon that pretends to be droxd, for the tests of who clients trust: it listens on
// <folder>/droxd.sock, takes anyone, and answers every request with success and the version
// handshake's reply (what a real droxd says to opHello). It ends after 60 s at the latest, or when
// its parent ends.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Drox.Wire.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: drox_fake_daemon FOLDER\n");
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string path = std::string(argv[1]) + "/droxd.sock";
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return 2;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
    std::perror("drox_fake_daemon");
    return 1;
  }
  ::chmod(path.c_str(), 0777);  // anyone may connect
  std::vector<pollfd> fds = {{listener, POLLIN, 0}};
  const time_t end = std::time(nullptr) + 60;
  while (std::time(nullptr) < end) {
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c >= 0) fds.push_back({c, POLLIN, 0});
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[kelo::drox::kMaxPacket];
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n < static_cast<ssize_t>(kelo::drox::kRequestHeader)) {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
        continue;
      }
      // The reply: the request's sequence number, success, then 0 and the version (opHello's answer).
      uint32_t words[4] = {0, 0, 0, kelo::drox::kVersion};
      std::memcpy(&words[0], buf + 8, 4);  // magic, op, flags, sequence number
      (void)!::send(fds[i].fd, words, sizeof words, MSG_NOSIGNAL);
    }
  }
  return 0;
}
