// The machine's own SocketCAN: netlink listing, the reason for its absence, "drox status", and a
// real vcan0 through droxd where the kernel offers one.
#include <net/if.h>  // before the linux headers: they give way to its definitions
#include <linux/can.h>
#include <linux/can/raw.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../drox/DroxTestDaemon.h"
#include "Drox.Client.h"
#include "Drox.SocketCan.h"

using namespace kelo::drox;
using namespace kelo::drox::testing;

namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool KernelHasAfCan() {
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(SocketCanLinux, NetlinkListsOnlyCanInterfaces) {
  auto sys = MakeLinuxCanSystem();
  std::vector<TCanLink> links;
  ASSERT_EQ(sys->ListLinks(&links), 0) << "RTM_GETLINK works on every Linux kernel";
  for (const TCanLink& l : links) {
    EXPECT_FALSE(l.name.empty());
    EXPECT_GT(l.index, 0);
  }
  // The loopback interface every machine has is no CAN interface.
  for (const TCanLink& l : links) EXPECT_NE(l.name, "lo");
}

TEST(SocketCanLinux, SaysWhyThereIsNoAfCan) {
  const std::string why = MakeLinuxCanSystem()->Unavailable();
  if (KernelHasAfCan()) {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_EQ(why.rfind("this kernel has no AF_CAN (socket: ", 0), 0u) << why;
  }
}

TEST(SocketCanLinux, DroxStatusShowsSocketCan) {
  {
    TPrivateDroxd d;
    ASSERT_TRUE(d.Ok());
    const std::string out = RunCommand(std::string(KELO_BIN_DIR) + "/drox --runtime-dir " + d.Dir() + " status 2>&1");
    if (KernelHasAfCan()) {
      EXPECT_NE(out.find("\nSocketCAN: "), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("\nSocketCAN: not available (this kernel has no AF_CAN (socket: "), std::string::npos) << out;
    }
    TSocketCanStatus st;
    ASSERT_EQ(d.S().SocketCanStatus(&st), drOk);
    EXPECT_EQ(st.availability, KernelHasAfCan() ? saOn : saUnavailable);
  }
  TPrivateDroxd off({"--no-socketcan"});
  ASSERT_TRUE(off.Ok());
  const std::string out = RunCommand(std::string(KELO_BIN_DIR) + "/drox --runtime-dir " + off.Dir() + " status 2>&1");
  EXPECT_NE(out.find("\nSocketCAN: off (droxd runs with --no-socketcan)\n"), std::string::npos) << out;
}

// A real vcan0 through droxd: skipped where the kernel has no AF_CAN or no vcan0 is up.
TEST(SocketCanVcan, FramesOfARealVcan0ReachDroxdClientsAndTheBus) {
  const std::string why = MakeLinuxCanSystem()->Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  std::vector<TCanLink> links;
  MakeLinuxCanSystem()->ListLinks(&links);
  const TCanLink* vcan = nullptr;
  for (const TCanLink& l : links)
    if (l.name == "vcan0" && l.up) vcan = &l;
  if (!vcan) GTEST_SKIP() << "no vcan0 that is up (make one: ip link add dev vcan0 type vcan && ip link set vcan0 up)";

  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  std::vector<THardwareInfo> hws;
  ASSERT_EQ(d.S().ListHardware(&hws), drOk);
  THandle hw = 0;
  for (const THardwareInfo& h : hws)
    if (h.name == "SocketCAN vcan0") {
      hw = h.handle;
      EXPECT_EQ(h.kind, uint32_t{hkSocketCan});
    }
  ASSERT_NE(hw, 0) << "vcan0 is a hardware of droxd";
  TNetSpec bench;
  bench.name = "VcanBench";
  bench.hardware = hw;
  THandle net = 0;
  ASSERT_EQ(d.S().RegisterNet(bench, &net), drOk);
  const THandle a = Join(d.S(), "a", "VcanBench", true);
  const THandle b = Join(d.S(), "b", "VcanBench", true);

  // A program of its own on vcan0, as candump and cansend are.
  const int raw = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  ASSERT_GE(raw, 0);
  sockaddr_can addr{};
  addr.can_family = AF_CAN;
  addr.can_ifindex = static_cast<int>(::if_nametoindex("vcan0"));
  ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  // Out: a's frame reaches b through droxd and the program through the kernel.
  const TFrame out = MakeFrame(0x7E7, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(d.S().Write(a, net, out), drOk);
  TRxFrame rx;
  ASSERT_EQ(d.S().Read(b, &rx, 2000), drOk);
  EXPECT_EQ(rx.frame.id, 0x7E7u);
  EXPECT_EQ(std::memcmp(rx.frame.data.data(), out.data.data(), 8), 0);
  pollfd p{raw, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  can_frame k{};
  ASSERT_EQ(::read(raw, &k, sizeof(k)), static_cast<ssize_t>(sizeof(k)));
  EXPECT_EQ(k.can_id, 0x7E7u);

  // In: the program's frame reaches both clients, time-stamped by the kernel.
  can_frame in{};
  in.can_id = 0x1234 | CAN_EFF_FLAG;
  in.len = 2;
  in.data[0] = 0xAB;
  const uint64_t before_us = DroxNowUs();
  ASSERT_EQ(::write(raw, &in, sizeof(in)), static_cast<ssize_t>(sizeof(in)));
  for (const THandle c : {a, b}) {
    ASSERT_EQ(d.S().Read(c, &rx, 2000), drOk);
    EXPECT_EQ(rx.frame.id, 0x1234u);
    EXPECT_TRUE(rx.frame.type & mtExtended);
    EXPECT_GE(rx.time_us + 1000, before_us);
    EXPECT_LE(rx.time_us, DroxNowUs());
  }
  ::close(raw);
}

}  // namespace
