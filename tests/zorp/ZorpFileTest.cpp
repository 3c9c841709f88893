#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "ZorpFile.h"

using namespace kelo::zorp;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

TEST(ZorpFile, PacketsOfFilesRoundTrip) {
  struct Case {
    size_t size;
    size_t blocks;
  } cases[] = {{0, 1}, {1, 1}, {256, 1}, {257, 2}, {10000, 40}};
  for (const auto& c : cases) {
    const Bytes data = Sample(c.size);
    const auto packets = BuildFilePackets(data);
    ASSERT_EQ(packets.size(), c.blocks + 2) << c.size;
    EXPECT_EQ(packets.front().size(), 7u);
    for (size_t i = 1; i <= c.blocks; ++i) EXPECT_EQ(packets[i].size(), 260u);
    const Bytes& end = packets.back();
    ASSERT_EQ(end.size(), 6u);
    EXPECT_EQ(end[0], 0xFF);
    EXPECT_EQ(end[1], 0x01);
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(end[2], crc >> 24);  // most significant first
    EXPECT_EQ(end[5], crc & 0xFF);

    TZorpFileReceiver r;
    for (const auto& p : packets) r.Take(p);
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froComplete) << c.size;
    EXPECT_EQ(r.Data(), data);
  }
  // 257 bytes: the second block holds one byte and 255 zeros.
  const auto packets = BuildFilePackets(Sample(257));
  EXPECT_EQ(packets[2][4], Sample(257)[256]);
  for (size_t i = 5; i < 260; ++i) ASSERT_EQ(packets[2][i], 0);
  EXPECT_EQ((Bytes{packets[2][1], packets[2][2], packets[2][3]}), (Bytes{0, 1, 0}));  // offset 256
}

// A sender whose answer was lost sends the packet again: a header before any block, and a block at
// an offset already taken, are its repetitions and change nothing.
TEST(ZorpFile, RepeatedPacketsAreTakenOnce) {
  const Bytes data = Sample(700);
  const auto packets = BuildFilePackets(data);
  ASSERT_EQ(packets.size(), 5u);
  TZorpFileReceiver r;
  for (const size_t i : {0, 0, 1, 1, 2, 1, 3, 3, 4}) r.Take(packets[i]);
  EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froComplete);
  EXPECT_EQ(r.Data(), data);
}

TEST(ZorpFile, ReceiverRefusesWhatItCannotTakeAndNeverOverruns) {
  const Bytes data = Sample(300);
  auto packets = BuildFilePackets(data);
  {  // a data block before any header
    TZorpFileReceiver r;
    r.Take(packets[1]);
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froRefused);
    EXPECT_EQ(r.State(), TZorpFileReceiver::frsFinished);
  }
  {  // blocks beyond the announced total
    TZorpFileReceiver r;
    r.Take(packets[0]);
    r.Take(packets[1]);
    r.Take(packets[2]);
    r.Take(BuildDataPacket(data, 512));
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froRefused);
    EXPECT_TRUE(r.Data().empty());
  }
  {  // a gap: the block after next
    TZorpFileReceiver r;
    r.Take(packets[0]);
    r.Take(packets[2]);
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froRefused);
  }
  {  // a wrong CRC
    auto bad = packets;
    bad.back()[5] ^= 1;
    TZorpFileReceiver r;
    for (const auto& p : bad) r.Take(p);
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froBadChecksum);
  }
  {  // missing bytes
    TZorpFileReceiver r;
    r.Take(packets[0]);
    r.Take(packets[1]);
    r.Take(packets.back());
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froIncomplete);
  }
  {  // no packet at all, and a short block on a file of 256 bytes or more
    TZorpFileReceiver r;
    r.Finish();
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froNone);
    TZorpFileReceiver s;
    s.Take(packets[0]);
    s.Take(Bytes{0xFC, 0, 0, 0, 1, 2});
    EXPECT_EQ(s.Outcome(), TZorpFileReceiver::froRefused);
  }
  {  // checksum kinds 0 and 2
    const Bytes small = Sample(10);
    auto p = BuildFilePackets(small);
    p.back() = Bytes{0xFF, 0x00};
    TZorpFileReceiver r;
    for (const auto& q : p) r.Take(q);
    EXPECT_EQ(r.Outcome(), TZorpFileReceiver::froComplete);
    EXPECT_EQ(r.Data(), small);
    p.back() = Bytes{0xFF, 0x02, 0x00, 0x01};
    TZorpFileReceiver s;
    for (const auto& q : p) s.Take(q);
    EXPECT_EQ(s.Outcome(), TZorpFileReceiver::froBadChecksum);
  }
}

TEST(ZorpFile, ReadRequestAndHeader) {
  EXPECT_EQ(BuildReadRequest(7, 5), (Bytes{0xFE, 0, 0, 0, 7, 5}));
  EXPECT_EQ(BuildReadRequest(255, 0x105), (Bytes{0xFE, 0, 0, 0, 255, 5}));
  EXPECT_EQ(BuildHeaderPacket(0x123456, "ab"), (Bytes{0xFD, 0, 0, 0, 0x12, 0x34, 0x56, 'a', 'b'}));
}

}  // namespace
