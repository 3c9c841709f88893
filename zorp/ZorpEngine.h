// The protocol engine of the module configuration protocol: packets of up to 1028 bytes between
// nodes over single 8-byte CAN frames on one identifier, an answer for every frame, a 3-second
// answer time-out and an identify service.
//
// The engine knows no threads and no clocks: its owner feeds received frames, steps it, and counts
// its countdown down as time passes. The same engine serves the library (a master that sends
// packets, receives files and broadcasts identify requests) and a module node (which answers
// identify requests after its delay, receives packets and sends files).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kelo::zorp {

inline constexpr uint32_t kZorpCanId = 0x7E7;  // the one identifier of the protocol
inline constexpr size_t kPacketLimit = 1028;   // bytes
inline constexpr uint16_t kAnswerTimeout_ms = 3000;
inline constexpr uint16_t kMasterAddress = 63;  // the library: module type 0, module ID 63
// Packet repetition of the library and the simulated module: an answer is overdue after 100 ms
// (two frames take under 30 ms even at 10 kbit/s), and a packet is sent at most 17 times.
inline constexpr uint8_t kPacketRepetitions = 16;
inline constexpr uint16_t kRepeatAfter_ms = 100;

// Node address: module type shifted left by 6, OR module ID.
constexpr uint16_t NodeAddress(uint8_t module_type, uint8_t module_id) {
  return static_cast<uint16_t>((module_type << 6 | (module_id & 0x3F)) & 0x3FFF);
}

// Commands of command frames (R = 1, command below 0x80).
enum TZorpCommand : uint8_t {
  zcStart = 1,     // start of a packet transfer; parameters: total length, big-endian
  zcCancel = 2,    // transfer cancelled by the sender
  zcRefused = 3,   // answer: transfer refused or aborted
  zcBusy = 4,      // answer: receiver busy
  zcEnd = 5,       // end of the packet transfer
  zcIdentify = 6,  // identify request / answer
};

enum TZorpState : uint8_t {
  zsIdle = 0,
  zsReceiving = 1,
  zsAwaitingEnd = 2,
  zsComplete = 3,
  zsSendStart = 11,
  zsSendData = 12,
  zsSendEnd = 13,
  zsIdentifyDelay = 101,
};

enum TZorpResult : uint8_t { zrDelivered = 0, zrBusy = 1, zrTimedOut = 2, zrRefused = 3 };

// One frame handed to the send function.
struct TZORP_SendFuncParms {
  uint16_t reserved = 0;
  uint32_t canId = kZorpCanId;
  uint8_t length = 0;  // 3, 5 or 8
  const uint8_t* data = nullptr;
};
using TZorpSendFunc = std::function<void(const TZORP_SendFuncParms&)>;

// A decoded frame.
struct ZorpFrame {
  bool r = false;  // command frame
  bool e = false;  // answer
  uint16_t address = 0;
  uint8_t command = 0;                // byte 2
  std::array<uint8_t, 6> payload{};   // bytes 3..7 for commands below 0x80, else bytes 2..7
  std::array<uint8_t, 8> bytes{};     // the frame as received, padded with zeros
  bool pending = false;
};

struct TIdentifyAnswer {
  uint16_t address = 0xFFFF;
  uint8_t day = 0, month = 0, year2000 = 0;  // BCD-decoded
  uint8_t version = 0, extra = 0;
  std::array<uint8_t, 5> raw{};  // answer bytes 3..7
};

uint8_t BcdValue(uint8_t b);
uint8_t ToBcd(unsigned value);  // 0..99

// Encodes a frame: byte 0 = R*0x80 + E*0x40 + address bits 13..8, byte 1 = address bits 7..0.
std::array<uint8_t, 8> EncodeFrame(bool r, bool e, uint16_t address, std::span<const uint8_t> rest);
// The data length code of a sent frame.
uint8_t FrameLength(bool r, bool e, uint8_t command);

class ZorpEngine {
 public:
  ZorpEngine();

  void Initialise(uint16_t own_address, uint32_t can_id, TZorpSendFunc send, uint8_t identity_a, uint8_t identity_b,
                  uint8_t identity_c);
  void SetIdentityWord(uint16_t word) { FIdentityWord = word; }
  uint16_t IdentityWord() const { return FIdentityWord; }
  // 1: identify requests may be sent and identify answers are decoded (the master).
  void SetEngineMode(uint8_t mode) { FEngineMode = mode; }
  uint16_t OwnAddress() const { return FOwnAddress; }

  // Decodes a received frame into the pending frame; frames of another identifier are dropped
  // (false). Frames longer than 8 bytes lose the rest, shorter ones are padded with zeros.
  bool Feed(uint32_t can_id, const uint8_t* data, size_t length);
  // Advances the state machine once; sends frames through the send function.
  void Step();
  // Only when idle and for 1..1028 bytes.
  bool StartSend(uint16_t target, std::span<const uint8_t> packet);
  TZorpResult Result() const { return static_cast<TZorpResult>(FResult); }
  TZorpState State() const { return static_cast<TZorpState>(FState); }
  uint8_t SubState() const { return FSubState; }
  bool HasPacket() const { return FState == zsComplete; }
  // Only in the complete state: the received packet; the engine becomes idle.
  std::optional<std::vector<uint8_t>> TakePacket();
  // Master only: command 6 from the own address with value 0 and mask 0.
  bool SendIdentify();
  // Consumes a pending identify answer; otherwise leaves the pending frame (address 0xFFFF).
  TIdentifyAnswer ReadIdentifyAnswer();
  const ZorpFrame& PendingFrame() const { return FLast; }
  bool HasPendingFrame() const { return FLast.pending; }
  void DropPendingFrame() { FLast.pending = false; }

  // Packet repetition, for buses that lose frames (a receiver's overrun, a disturbed bus): a packet
  // whose frame or answer does not come within `timeout_ms` is sent again from its start, up to
  // `count` times, before the answer time-out applies. A receiving engine with repetition takes a
  // new start from its sender as the sender's repetition and abandons the unfinished packet.
  // count 0 (the default) keeps one attempt per packet.
  void SetRepetition(uint8_t count, uint16_t timeout_ms) {
    FnRepeatMax = count;
    FnRepeatTimeout = timeout_ms;
  }
  // Repetitions of all packets sent so far (for reports and tests).
  uint32_t Repetitions() const { return FnRepetitions; }

  // Whether the node takes packets addressed to it (the default). A node that takes none, such as
  // a master between its reads, refuses the start of a packet, so that a sender repeating a packet
  // whose last answer was lost gives it up at once instead of holding the node busy with a packet
  // that nobody asked for. Stopping drops a packet in reception (refused, so that its sender stops)
  // or received and not taken; the engine is idle again.
  void SetTakesPackets(bool takes);
  bool TakesPackets() const { return FfTakesPackets; }

  // Counts the countdown down by ms modulo 256, not below 0. Safe from another thread.
  void CountDown(uint32_t ms);
  uint16_t Countdown() const { return FCountdown.load(); }
  // True while the engine waits for something timed (an answer, the identify delay, more frames),
  // for owners that sleep until something happens.
  bool Waiting() const;
  // True when the next step sends a frame at once (a sending state that has not sent yet): owners
  // step again instead of waiting for the next frame or tick.
  bool ReadyToSend() const {
    return (FState == zsSendStart || FState == zsSendData || FState == zsSendEnd) && FSubState == 0;
  }

 private:
  void SetState(uint8_t state) {
    FState = state;
    FSubState = 0;
  }
  void Send(bool r, bool e, uint16_t address, std::span<const uint8_t> rest, uint8_t command);
  void SendCommand(bool answer, uint16_t address, uint8_t command, std::span<const uint8_t> params = {});
  void SendEcho(const ZorpFrame& f);
  // With repetition: the packet is sent again from its start when its answer is overdue and
  // repetitions are left (true then).
  bool RepeatWhenOverdue(bool answered);
  void ArmRepeat() { FRepeatCountdown = FnRepeatTimeout; }
  bool AnswersLast(const ZorpFrame& f) const;
  bool FromTarget(const ZorpFrame& f, uint8_t command) const;
  bool IsOwnRequest(const ZorpFrame& f) const { return f.r && !f.e && f.address == FOwnAddress; }
  bool IdentityMatches(const ZorpFrame& f) const;
  bool IsShortPacket() const { return FTotal <= 6 && FTotal >= 1 && FBuffer[0] >= 0x80; }
  // A master that takes packets, waiting for the answer to the last frame of its packet, takes a
  // packet that starts towards it as that answer (true then): the node it sends to answers only a
  // packet that it has taken whole, so the answer was lost on the way. Without this, both nodes
  // would repeat their packets to a peer that listens to none while it sends.
  bool TakeAnswerUnderway(bool has_frame, const ZorpFrame& f);

  TZorpSendFunc FSend;
  uint16_t FOwnAddress = kMasterAddress;
  uint32_t FCanId = kZorpCanId;
  uint8_t FIdentityA = 0, FIdentityB = 0, FIdentityC = 0;
  uint16_t FIdentityWord = 0;
  uint8_t FEngineMode = 1;
  bool FfTakesPackets = true;
  uint8_t FState = zsIdle;
  uint8_t FSubState = 0;
  uint16_t FTarget = 0;
  uint16_t FTotal = 0;
  uint16_t FPosition = 0;
  uint8_t FResult = zrDelivered;
  std::atomic<uint16_t> FCountdown{0};
  std::atomic<uint16_t> FRepeatCountdown{0};
  uint8_t FnRepeatMax = 0;
  uint16_t FnRepeatTimeout = 0;
  uint8_t FnRepeatsDone = 0;  // of the packet being sent
  uint32_t FnRepetitions = 0;
  ZorpFrame FLast;
  ZorpFrame FOut;  // the last frame built for a request
  std::vector<uint8_t> FBuffer;  // packet limit + 8
};

}  // namespace kelo::zorp
