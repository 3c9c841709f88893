// droxd's wire: every request and reply encodes and decodes to the same message, a request cut
// short is refused, the byte layout stays what older clients and daemons read, and the frame
// text forms of the drox tool read back what they print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Drox.FrameText.h"
#include "Drox.Wire.h"

namespace kelo::drox {
namespace {

TFrame MakeFrame(uint32_t id, uint8_t type, std::vector<uint8_t> data) {
  TFrame f;
  f.id = id;
  f.type = type;
  f.len = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
  return f;
}

// Encodes, decodes and encodes again: the same message and the same bytes. A request cut short
// by any number of bytes does not decode (but for a field that older peers leave out,
// `optional_tail` bytes at its end), nor does one with a byte too many.
template <class T>
void ExpectRoundTrip(const T& m, bool is_request, size_t optional_tail = 0) {
  // Encodes `m` once; the decode, the re-encode and every truncation below are checked against
  // these same bytes.
  const std::string bytes = Encode(m);
  T back;
  if (is_request) {
    ASSERT_TRUE(DecodeRequest(bytes, &back)) << testing::PrintToString(bytes);
  } else {
    ASSERT_TRUE(DecodeReply(bytes, &back)) << testing::PrintToString(bytes);
  }
  EXPECT_TRUE(back == m);
  // Encoding the decoded copy must give identical bytes, so a field that decodes but is dropped or
  // altered on encode fails here even when `==` ignores it.
  EXPECT_EQ(Encode(back), bytes);
  // Replies skip the truncation and extra-byte checks: their decoders accept missing trailing
  // fields and extra trailing bytes, as OlderRepliesDecode shows.
  if (!is_request) return;
  // Cuts run from one byte up to the whole message, so the empty string is tried too. With the
  // default `optional_tail` of 0 no cut may decode; with 4, only the cut of exactly four bytes
  // succeeds, and cuts of 3 or 5 still fail.
  for (size_t cut = 1; cut <= bytes.size(); ++cut) {
    T partial;
    EXPECT_EQ(DecodeRequest(std::string_view(bytes).substr(0, bytes.size() - cut), &partial), cut == optional_tail)
        << "cut " << cut;
  }
  T longer;
  // One trailing zero byte must make a request fail, unlike a reply, which may carry later fields
  // at its end.
  EXPECT_FALSE(DecodeRequest(bytes + '\0', &longer));
}

TEST(WireTest, EveryRequestRoundTrips) {
  ExpectRoundTrip(TRequestHeader{kWireMagic, opWrite, 0, 77}, true);
  ExpectRoundTrip(THelloRequest{}, true);
  ExpectRoundTrip(TRegisterClientRequest{"Kalvocfg"}, true);
  // A 255-byte name round-trips like a short one; the length prefix is two bytes (see the layout
  // test), so the name length is not limited to one byte.
  ExpectRoundTrip(TRegisterClientRequest{std::string(255, 'x')}, true);
  ExpectRoundTrip(THandleMessage{42}, true);
  // The nominal timing and the data timing with brp 1 match what the rig's FD net helper describes
  // as 500 kbit/s with 4 Mbit/s in the data phase.
  TRegisterNetRequest net{5, 2, "Bench", nfFd | nfPersistent, 0x001C, {80000000, 2, 63, 16, 16}, {80000000, 1, 15, 4, 4}};
  ExpectRoundTrip(net, true);
  ExpectRoundTrip(TConnectRequest{3, "Bench"}, true);
  ExpectRoundTrip(TDisconnectRequest{3, 4}, true);
  ExpectRoundTrip(TRegisterMessagesRequest{3, 4, 0x100, 0x1FFFFFFF, 1}, true);
  ExpectRoundTrip(TGetParamRequest{poClient, 7, cpQueueCapacity, 256}, true);
  // Parameter values travel as raw bytes: here a four-byte little-endian 1 for npFdIso.
  ExpectRoundTrip(TSetParamRequest{poNet, 1, npFdIso, std::string("\x01\x00\x00\x00", 4)}, true);
  // The explicit length keeps the terminating NUL inside the value, so a trailing zero must
  // survive encode and decode.
  ExpectRoundTrip(TSetParamRequest{poClient, 1, cpName, std::string("name\0", 5)}, true);
  ExpectRoundTrip(TWriteRequest{1, 2, MakeFrame(0x123, mtStandard, {1, 2, 3}), -1}, true);
  // Full 64-byte FD payload with all three FD-related type bits and an extended identifier, the
  // largest write the wire carries.
  ExpectRoundTrip(TWriteRequest{1, 33, MakeFrame(0x1ABCDEF, mtExtended | mtFd | mtBrs, std::vector<uint8_t>(64, 0xA5)), 1000}, true);
  ExpectRoundTrip(TReadRequest{1, 64, 250}, true);
  ExpectRoundTrip(TWaitFrameRequest{9, -1}, true);
  TFaults faults{10, 20, 300, true, false, 12345, 7};
  // The last four bytes of this request may be missing and it still decodes.
  ExpectRoundTrip(TSetFaultsRequest{1, faults}, true, 4);  // corrupt_delivered_percent came later
}

TEST(WireTest, EveryReplyRoundTrips) {
  ExpectRoundTrip(TReplyHeader{77, drQRcvEmpty | drBusOff}, false);
  ExpectRoundTrip(THelloReply{}, false);
  ExpectRoundTrip(THandleMessage{64}, false);
  ExpectRoundTrip(THardwareListReply{}, false);
  ExpectRoundTrip(THardwareListReply{{{1, "DROX Virtual", 1, 2, hkVirtual, false, 0, 0},
                                      {3, "SocketCAN can0", 1, 1, hkSocketCan, true, 5, drBusPassive}}},
                  false);
  ExpectRoundTrip(TNetListReply{{{1, "Bench", 1, false, 500000, 0, 2, true}, {33, "Fd", 2, true, 500000, 2000000, 0, false}}},
                  false);
  ExpectRoundTrip(TClientListReply{{{1, "kalvo", 4242, 1, 17, 3}, {2, "sim", -1, 0, 0, 0}}}, false);
  ExpectRoundTrip(TParamValueReply{std::string("DROX Virtual\0", 13)}, false);
  ExpectRoundTrip(TReadReply{}, false);
  TReadReply read;
  read.frames.push_back({MakeFrame(0x7FF, mtStandard, {9}), 1, 123456789, 0, 0});
  // The last two fields are lost_before 3 and lost_kinds with two flags ORed, both non-zero so
  // their encoding is exercised.
  read.frames.push_back({MakeFrame(0x1FFFFFFF, mtExtended | mtFd, std::vector<uint8_t>(12, 1)), 34, 5, 3, drQOverrun | drOverrun});
  // ready_us only goes on the wire when frames are present; an empty read reply is its count
  // alone.
  read.ready_us = 987654321;
  ExpectRoundTrip(read, false);
  ExpectRoundTrip(TWaitFrameReply{555}, false);
  ExpectRoundTrip(TFaultsReply{TFaults{1, 2, 3, false, true, 4, 5}}, false);
  ExpectRoundTrip(TSocketCanStatusReply{}, false);
  TSocketCanStatusReply status;
  status.status.availability = saOn;
  status.status.may_configure = true;
  TSocketCanInterface can0;
  can0.hardware = 3;
  can0.link.name = "can0";
  can0.link.kind = "can";
  can0.link.up = true;
  can0.link.state = clsErrorPassive;
  can0.link.bitrate = 500000;
  can0.link.mtu = 72;
  can0.link.fd_mode = true;
  can0.link.data_bitrate = 2000000;
  can0.in_use = true;
  can0.note = "set by droxd";
  status.status.interfaces.push_back(can0);
  ExpectRoundTrip(status, false);
  ExpectRoundTrip(TRefusalReply{"can0 carries net \"Bench\" at 500000 bit/s"}, false);
}

// The layout older peers read, byte for byte.
TEST(WireTest, LayoutIsLittleEndianInFieldOrder) {
  // Twelve bytes: the four magic characters, the operation as two little-endian bytes, two zero
  // bytes, then the sequence 0x01020304 as 04 03 02 01.
  EXPECT_EQ(Encode(TRequestHeader{kWireMagic, opRead, 0, 0x01020304}), std::string("DRX1\x12\x00\x00\x00\x04\x03\x02\x01", 12));
  // Client 1, net 2, identifier 0x123 as 23 01 00 00, type byte 00, length 02, only the two data
  // bytes rather than 64, then wait 5 as four little-endian bytes: 14 bytes in all.
  EXPECT_EQ(Encode(TWriteRequest{1, 2, MakeFrame(0x123, mtStandard, {0xAA, 0xBB}), 5}),
            std::string("\x01\x02\x23\x01\x00\x00\x00\x02\xAA\xBB\x05\x00\x00\x00", 14));
  // Strings are a two-byte little-endian length followed by the bytes, with no terminator.
  EXPECT_EQ(Encode(TRegisterClientRequest{"ab"}), std::string("\x02\x00" "ab", 4));
  EXPECT_EQ(Encode(TParamValueReply{"xyz"}), std::string("\x03\x00xyz", 5));
  // A read reply without frames is its count alone: no ready_us, no kinds.
  EXPECT_EQ(Encode(TReadReply{}), std::string(1, '\0'));
  // SocketCAN off is the empty payload.
  EXPECT_EQ(Encode(TSocketCanStatusReply{}), "");
}

// Replies of a droxd before ready_us, lost kinds and corrupt_delivered_percent still decode.
TEST(WireTest, OlderRepliesDecode) {
  // A read reply as an older droxd wrote it: count 1, the frame, a byte 2, a 64-bit 99 and
  // lost_before 4, then nothing more. The missing lost_kinds and ready_us must decode as zero.
  TWireWriter w;
  w.U8(1);
  w.Frame(MakeFrame(0x10, mtStandard, {1}));
  w.U8(2);
  w.U64(99);
  w.U32(4);
  TReadReply read;
  ASSERT_TRUE(DecodeReply(w.Data(), &read));
  ASSERT_EQ(read.frames.size(), 1u);
  EXPECT_EQ(read.frames[0].lost_before, 4u);
  EXPECT_EQ(read.frames[0].lost_kinds, 0u);
  EXPECT_EQ(read.ready_us, 0u);

  // Three 32-bit fields, two one-byte flags and one 32-bit field, without the
  // corrupt_delivered_percent that came later; the decoder must default it to 0.
  TWireWriter faults;
  faults.U32(5);
  faults.U32(6);
  faults.U32(7);
  faults.U8(1);
  faults.U8(1);
  faults.U32(8);
  TFaultsReply got;
  ASSERT_TRUE(DecodeReply(faults.Data(), &got));
  EXPECT_EQ(got.faults, (TFaults{5, 6, 7, true, true, 8, 0}));
  // A reply may carry fields that a later droxd added at its end.
  THandleMessage handle;
  EXPECT_TRUE(DecodeReply(Encode(THandleMessage{3}) + "later", &handle));
  EXPECT_EQ(handle.handle, 3);
}

TEST(WireTest, MalformedRepliesAreRefused) {
  THardwareListReply hw;
  EXPECT_FALSE(DecodeReply(std::string("\x02\x01\x00\x00", 4), &hw));  // two announced, one cut short
  TNetListReply nets;
  // The name length 0x00FF announces 255 bytes while only two follow.
  EXPECT_FALSE(DecodeReply(std::string("\x01\x01\xFF\x00" "ab", 6), &nets));  // name beyond the packet
  TClientListReply clients;
  // A count of one with no entry after it.
  EXPECT_FALSE(DecodeReply(std::string("\x01", 1), &clients));
  TReadReply read;
  EXPECT_FALSE(DecodeReply(std::string("\x01\x00\x00\x00\x00\x00\x41", 7), &read));  // 65 data bytes
  TParamValueReply value;
  // The length announces five bytes but three follow.
  EXPECT_FALSE(DecodeReply(std::string("\x05\x00" "abc", 5), &value));
  TSocketCanStatusReply status;
  EXPECT_FALSE(DecodeReply(std::string("\x09", 1), &status));  // availability out of range
}

TEST(WireTest, EveryOperationHasAName) {
  // Every operation below opOpCount has a real name; opOpCount itself gets the "?" fallback,
  // checked below.
  for (uint16_t op = opHello; op < opOpCount; ++op) {
    ASSERT_NE(OpName(op), nullptr) << op;
    EXPECT_STRNE(OpName(op), "?") << op;
  }
  EXPECT_STREQ(OpName(opSocketCanStatus), "SocketCanStatus");
  EXPECT_STREQ(OpName(opOpCount), "?");
}

// ---- frame text ----

TEST(FrameTextTest, ReadsEveryForm) {
  const struct {
    const char* text;
    TFrame frame;
  } cases[] = {
      {"123#", MakeFrame(0x123, mtStandard, {})},
      {"123#1122", MakeFrame(0x123, mtStandard, {0x11, 0x22})},
      {"7ff#aa.bb.cc", MakeFrame(0x7FF, mtStandard, {0xAA, 0xBB, 0xCC})},
      {"1234#0102030405060708", MakeFrame(0x1234, mtExtended, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"1FFFFFFF#", MakeFrame(0x1FFFFFFF, mtExtended, {})},
      {"123#R", MakeFrame(0x123, mtRtr, {})},
      {"12345678#R", MakeFrame(0x12345678, mtExtended | mtRtr, {})},
      {"123##0", MakeFrame(0x123, mtFd, {})},
      {"123##1AABB", MakeFrame(0x123, mtFd | mtBrs, {0xAA, 0xBB})},
      {"123##3AA", MakeFrame(0x123, mtFd | mtBrs | mtEsi, {0xAA})},
      {"123##511", MakeFrame(0x123, mtFd | mtBrs, {0x11})},  // FD-frame bit of newer kernels
      {"123##AABB", MakeFrame(0x123, mtFd, {0xAA, 0xBB})},
      {"123##+AABB", MakeFrame(0x123, mtFd | mtBrs, {0xAA, 0xBB})},
      {"123##1" "000102030405060708090A0B", MakeFrame(0x123, mtFd | mtBrs, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
  };
  for (const auto& c : cases) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(c.text, &f, &error)) << c.text << ": " << error;
    EXPECT_EQ(f, c.frame) << c.text;
  }
  TFrame rtr;
  std::string error;
  // A remote request may carry a length digit with no data bytes: len becomes 5 and the type stays
  // plain mtRtr.
  ASSERT_TRUE(ParseFrameText("123#R5", &rtr, &error)) << error;
  EXPECT_EQ(rtr.type, mtRtr);
  EXPECT_EQ(rtr.len, 5);
}

TEST(FrameTextTest, RefusesWhatIsNotAFrame) {
  const struct {
    const char* text;
    const char* error_part;
  } cases[] = {
      {"", "missing '#'"},
      {"123", "missing '#'"},
      {"#11", "bad identifier"},
      {"12G#11", "bad identifier"},
      {"-12#11", "bad identifier"},
      {"123456789#", "bad identifier"},
      {"800#", "not valid"},          // beyond 11 bits
      {"20000000#", "not valid"},     // beyond 29 bits
      {"123#1", "bad data"},          // half a byte
      {"123#11.", "bad data"},
      {"123#.11", "bad data"},
      {"123#11..22", "bad data"},
      {"123#1G", "bad data"},
      {"123#112233445566778899", "not valid"},  // 9 bytes classic
      {"123##1" "00112233445566778899", "not valid"},  // 10 bytes: no FD length
      {"123##G11", "bad flags digit"},
      {"123#R9", "bad remote request"},
      {"123#RR", "bad remote request"},
      {"123##+1", "bad data"},
  };
  for (const auto& c : cases) {
    TFrame f;
    std::string error;
    EXPECT_FALSE(ParseFrameText(c.text, &f, &error)) << c.text;
    // Only part of the error text is matched, so messages may grow around it.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << ": " << error;
  }
  // 65 data bytes do not overrun the frame.
  TFrame f;
  std::string error;
  // Flag digit 1 followed by 130 hex characters is 65 bytes of data, one more than a frame holds,
  // and must be refused.
  EXPECT_FALSE(ParseFrameText("123##1" + std::string(130, 'A'), &f, &error));
}

// Standard identifiers print as three zero-padded hex digits (005), extended ones as eight
// (01ABCDEF). FD frames always print a flag digit, 0 when no flag is set.
TEST(FrameTextTest, PrintsTheLogFormAndReadsItBack) {
  const struct {
    TFrame frame;
    const char* text;
  } cases[] = {
      {MakeFrame(0x123, mtStandard, {0x11, 0x22}), "123#1122"},
      {MakeFrame(0x5, mtStandard, {}), "005#"},
      {MakeFrame(0x1ABCDEF, mtExtended, {0xFF}), "01ABCDEF#FF"},
      {MakeFrame(0x123, mtRtr, {}), "123#R"},
      {MakeFrame(0x123, mtFd, {0xAA}), "123##0AA"},
      {MakeFrame(0x123, mtFd | mtBrs | mtEsi, {}), "123##3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFrameText(c.frame), c.text);
    TFrame back;
    std::string error;
    // Parsing the printed text must give back the very frame it came from, so print and parse stay
    // inverse.
    ASSERT_TRUE(ParseFrameText(FormatFrameText(c.frame), &back, &error)) << error;
    EXPECT_EQ(back, c.frame);
  }
  TFrame rtr = MakeFrame(0x10, mtRtr, {});
  rtr.len = 3;
  // A remote request with a non-zero length prints it after R even though no data follows, the
  // form ReadsEveryForm parses.
  EXPECT_EQ(FormatFrameText(rtr), "010#R3");
}

TEST(FrameTextTest, PrintsTheDumpColumns) {
  // The expected strings are exact: the identifier, then an FD marker column (blank, "FD " or
  // "FD+" with bit-rate switch), a two-digit length in brackets and the bytes separated by spaces.
  // Any change of spacing breaks this test.
  EXPECT_EQ(FrameColumns(MakeFrame(0x123, mtStandard, {0x11, 0x22})), "123     [02]  11 22");
  EXPECT_EQ(FrameColumns(MakeFrame(0x1ABCDEF, mtExtended | mtFd | mtBrs, {1})), "01ABCDEF  FD+[01]  01");
  EXPECT_EQ(FrameColumns(MakeFrame(0x7, mtFd, {})), "007  FD [00] ");
  // A remote request shows the words "remote request" in place of data bytes.
  EXPECT_EQ(FrameColumns(MakeFrame(0x7, mtRtr, {})), "007     [00]  remote request");
}

}  // namespace
}  // namespace kelo::drox
