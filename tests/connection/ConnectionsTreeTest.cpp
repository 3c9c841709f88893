// The connections tree: entries from droxd's lists and the codes that say what the CAN page may do
// with a selected entry.
#include <gtest/gtest.h>

#include "DroxConnectionsTree.h"

using namespace kelo::connection;
using kelo::drox::THardwareInfo;
using kelo::drox::TNetInfo;

namespace {

THardwareInfo Hw(uint8_t handle, uint8_t net = 0, bool fixed = false) {
  THardwareInfo h;
  h.handle = handle;
  h.name = "DROX Virtual";
  h.channel = handle;
  h.channel_count = 2;
  h.net = net;
  h.bitrate_fixed = fixed;
  return h;
}

TNetInfo Net(uint8_t handle, const char* name, uint8_t hardware, uint32_t clients, bool fd = false) {
  TNetInfo n;
  n.handle = handle;
  n.name = name;
  n.hardware = hardware;
  n.client_count = clients;
  n.fd = fd;
  return n;
}

}  // namespace

TEST(ConnectionsTree, HardwareWithItsNetsThenNetsWithoutHardwareSorted) {
  TDroxConnectionsTree tree;
  tree.Fill({Hw(2), Hw(1, 3)}, {Net(3, "Bench", 1, 1), Net(9, "zeta", 0, 0), Net(8, "Alpha", 7, 0)});
  const auto& items = tree.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].m_hardwareHandle, 1);
  EXPECT_EQ(items[0].Text(), "DROX Virtual, Channel 1");
  ASSERT_EQ(items[0].Children.size(), 1u);
  EXPECT_EQ(items[0].Children[0].Name, "Bench");
  EXPECT_EQ(items[0].ClientCount, 1u);
  EXPECT_TRUE(items[1].Children.empty());
  EXPECT_EQ(items[2].Kind, tnkInternal);
  ASSERT_EQ(items[2].Children.size(), 2u);
  EXPECT_EQ(items[2].Children[0].Name, "Alpha");  // alphabetical
  EXPECT_EQ(items[2].Children[1].Name, "zeta");
}

TEST(ConnectionsTree, SelectionCodes) {
  TDroxConnectionsTree tree;
  // hw 1 runs "Bench" with two clients; hw 2 idle; hw 3 fixed; hw 4 runs "Solo" with nobody on it;
  // hw 5 runs an FD net but cannot do FD.
  tree.Fill({Hw(1, 10), Hw(2), Hw(3, 0, true), Hw(4, 12), Hw(5, 13)},
            {Net(10, "Bench", 1, 2), Net(11, "Other", 1, 0), Net(12, "Solo", 4, 0), Net(13, "Fast", 5, 1, true),
             Net(14, "Free", 0, 0)});
  tree.Items()[4].SupportsFD = false;
  TDroxConnection none;  // not connected
  const auto& it = tree.Items();
  struct Case {
    const TTreeNodeData& entry;
    TSelectionCode code;
    bool may_continue;
  } cases[] = {
      {it[0], scHardwareInUse, true},               // another application's net runs there
      {it[1], scUsable, true},                      // idle hardware
      {it[2], scBitrateFixed, true},                // the hardware fixes its bit rate
      {it[3], scUsable, true},                      // its net has no client
      {it[4], scHardwareBlocked, false},            // an FD net on hardware without FD
      {it[0].Children[0], scUsable, true},          // the running net itself can be joined
      {it[0].Children[1], scNetNotUsable, false},   // the hardware runs another net with clients
      {it[3].Children[0], scUsable, true},
      {it[4].Children[0], scNetNotUsable, false},
      {it[5].Children[0], scUsable, true},          // a net without hardware
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto code = TDroxConnectionsTree::SelectionCode(cases[i].entry, none, it);
    EXPECT_EQ(code, cases[i].code) << "case " << i;
  }
  EXPECT_TRUE(TDroxConnectionsTree::MayContinue(it[0], scHardwareInUse));
  EXPECT_TRUE(TDroxConnectionsTree::MayContinue(it[2], scBitrateFixed));
  EXPECT_FALSE(TDroxConnectionsTree::MayContinue(it[4], scHardwareBlocked));
  EXPECT_TRUE(TDroxConnectionsTree::MayContinue(it[0].Children[0], scUsable));
  EXPECT_FALSE(TDroxConnectionsTree::MayContinue(it[0].Children[1], scNetNotUsable));

  // Our own connection on hardware 1: the hardware is ours, and with a second client it is "in use".
  TDroxConnection own;
  own.m_hardwareHandle = 1;
  own.m_netHandle = 10;
  EXPECT_EQ(TDroxConnectionsTree::SelectionCode(it[0], own, it), scHardwareInUse);
  tree.Items()[0].ClientCount = 1;
  EXPECT_EQ(TDroxConnectionsTree::SelectionCode(it[0], own, it), scUsable);
  // ... and another net of our hardware may be chosen while we are the only client of ours.
  EXPECT_EQ(TDroxConnectionsTree::SelectionCode(it[0].Children[1], own, it), scUsable);
  own.m_netHandle = 0;
  own.m_hardwareHandle = 0;
}

TEST(ConnectionsTree, InitialSelectionOrder) {
  TDroxConnectionsTree tree;
  tree.Fill({Hw(1, 10), Hw(2, 11)}, {Net(10, "A", 1, 1), Net(11, "B", 2, 1), Net(12, "C", 0, 0)});
  TDroxConnection c;
  EXPECT_EQ(tree.InitialSelection(c, 0), (std::vector<int>{0}));   // the first hardware
  EXPECT_EQ(tree.InitialSelection(c, 2), (std::vector<int>{1}));   // the last hardware
  c.m_hardwareHandle = 2;
  c.m_netHandle = 11;
  EXPECT_EQ(tree.InitialSelection(c, 1), (std::vector<int>{1, 0}));  // the connection's hardware and net
  c.m_hardwareHandle = 0;
  c.m_netHandle = 12;
  EXPECT_EQ(tree.InitialSelection(c, 0), (std::vector<int>{2, 0}));  // the connection's net
  c.m_netHandle = 0;
  TDroxConnectionsTree empty;
  EXPECT_TRUE(empty.InitialSelection(c, 1).empty());
  EXPECT_EQ(tree.At({2, 0})->Name, "C");
  EXPECT_EQ(tree.At({5}), nullptr);
}
