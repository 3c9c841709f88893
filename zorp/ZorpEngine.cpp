/*
 * Runs one node of the protocol as a state machine driven by its owner. Feed decodes a received
 * frame into the single pending slot FLast, overwriting any frame not yet consumed, and Step
 * consumes it and acts according to FState. When idle, Step dispatches identify requests, packet
 * starts and short packets. While receiving, it collects 6-byte data frames into FBuffer and
 * answers each with its byte sum. Each sending state sends its frame in sub-state 0, then waits in
 * sub-state 1 for the answer that matches FOut, for a repetition or for the time-out; CountDown
 * lowers both countdowns from outside.
 */
#include "ZorpEngine.h"

#include <algorithm>
#include <cstring>

namespace kelo::zorp {

// The high nibble gives the tens and the low nibble the units: 0x25 gives 25.
uint8_t BcdValue(uint8_t b) { return static_cast<uint8_t>(10 * (b >> 4) + (b & 0x0F)); }

// Only the last two decimal digits are kept: 123 becomes 23, then 0x23.
uint8_t ToBcd(unsigned value) {
  value %= 100;
  return static_cast<uint8_t>((value / 10) << 4 | (value % 10));
}

// Address 0x0123 gives byte 0 = 0x01 plus the R and E flags and byte 1 = 0x23; rest bytes beyond 6
// are dropped and missing ones stay zero.
std::array<uint8_t, 8> EncodeFrame(bool r, bool e, uint16_t address, std::span<const uint8_t> rest) {
  std::array<uint8_t, 8> f{};
  f[0] = static_cast<uint8_t>((r ? 0x80 : 0) | (e ? 0x40 : 0) | ((address >> 8) & 0x3F));
  f[1] = static_cast<uint8_t>(address & 0xFF);
  std::copy_n(rest.begin(), std::min<size_t>(rest.size(), 6), f.begin() + 2);
  return f;
}

// A data frame takes 8 bytes and its answer 3 (address and sum). A start takes 5 (command and
// length). Commands 2 to 5 take 3; identify frames and short packets take 8.
uint8_t FrameLength(bool r, bool e, uint8_t command) {
  if (!r) return e ? 3 : 8;
  if (command == zcStart) return 5;
  if (command >= zcCancel && command <= zcEnd) return 3;
  return 8;
}

// The 8 spare bytes take the overshoot of the last data frame: a frame written at position 1026
// fills bytes up to 1031.
ZorpEngine::ZorpEngine() : FBuffer(kPacketLimit + 8, 0) {}

// Resets the session state and both frame slots; the repetition settings, the repetition count and
// the buffer are kept.
void ZorpEngine::Initialise(uint16_t own, uint32_t can_id, TZorpSendFunc send, uint8_t a, uint8_t b, uint8_t c) {
  FOwnAddress = own & 0x3FFF;
  FCanId = can_id;
  FSend = std::move(send);
  FIdentityA = a;
  FIdentityB = b;
  FIdentityC = c;
  FIdentityWord = 0;
  FEngineMode = 1;
  FfTakesPackets = true;
  FState = zsIdle;
  FSubState = 0;
  FResult = zrDelivered;
  FCountdown = 0;
  FLast = {};
  FOut = {};
}

// The zero-initialised bytes pad a short frame. Command frames below 0x80 carry their parameters
// from byte 3; data frames and short packets carry theirs from byte 2.
bool ZorpEngine::Feed(uint32_t can_id, const uint8_t* data, size_t length) {
  if (can_id != FCanId) return false;
  ZorpFrame f;
  std::copy_n(data, std::min<size_t>(length, 8), f.bytes.begin());
  f.r = f.bytes[0] & 0x80;
  f.e = f.bytes[0] & 0x40;
  f.address = static_cast<uint16_t>((f.bytes[0] & 0x3F) << 8 | f.bytes[1]);
  f.command = f.bytes[2];
  if (f.r && f.command < 0x80)
    std::copy_n(f.bytes.begin() + 3, 5, f.payload.begin());
  else
    std::copy_n(f.bytes.begin() + 2, 6, f.payload.begin());
  f.pending = true;
  FLast = f;
  return true;
}

// Only requests are stored in FOut, so an answer sent meanwhile never changes what AnswersLast
// matches.
void ZorpEngine::Send(bool r, bool e, uint16_t address, std::span<const uint8_t> rest, uint8_t command) {
  const auto frame = EncodeFrame(r, e, address, rest);
  if (!e) {
    // Remember the request, to recognise its answer.
    FOut = {};
    FOut.r = r;
    FOut.e = e;
    FOut.address = address;
    FOut.command = frame[2];
    FOut.bytes = frame;
  }
  if (FSend) {
    TZORP_SendFuncParms p;
    p.canId = FCanId;
    p.length = FrameLength(r, e, command);
    p.data = frame.data();
    FSend(p);
  }
}

// The command goes in byte 2 and up to 5 parameters follow it; `answer` sets the E bit.
void ZorpEngine::SendCommand(bool answer, uint16_t address, uint8_t command, std::span<const uint8_t> params) {
  uint8_t rest[6] = {command, 0, 0, 0, 0, 0};
  std::copy_n(params.begin(), std::min<size_t>(params.size(), 5), rest + 1);
  Send(true, answer, address, rest, command);
}

void ZorpEngine::SendEcho(const ZorpFrame& f) {
  // The echo of a command frame or short packet: the same bytes 2..7, as an answer from this node.
  Send(true, true, FOwnAddress, std::span<const uint8_t>(f.bytes.data() + 2, 6), f.command);
}

// A command request is answered by the same command; a data frame is answered by its byte sum.
// Data 1,2,3,4,5,6 sums to 21, so the answer's byte 2 must be 21.
bool ZorpEngine::AnswersLast(const ZorpFrame& f) const {
  if (f.address != FOut.address || f.r != FOut.r || !f.e || FOut.e) return false;
  if (f.r) return f.command == FOut.command;
  unsigned sum = 0;
  for (int i = 2; i < 8; ++i) sum += FOut.bytes[static_cast<size_t>(i)];
  return f.command == static_cast<uint8_t>(sum & 0xFF);
}

bool ZorpEngine::FromTarget(const ZorpFrame& f, uint8_t command) const {
  return f.r && f.e && f.address == FTarget && f.command == command;
}

// Value in bytes 3..4, mask in bytes 5..6: value 0x1200 with mask 0xFF00 matches every identity
// word 0x12xx, and mask 0 matches any.
bool ZorpEngine::IdentityMatches(const ZorpFrame& f) const {
  const uint16_t value = static_cast<uint16_t>(f.bytes[3] << 8 | f.bytes[4]);
  const uint16_t mask = static_cast<uint16_t>(f.bytes[5] << 8 | f.bytes[6]);
  return (FIdentityWord & mask) == (value & mask);
}

bool ZorpEngine::Waiting() const {
  switch (FState) {
    case zsReceiving:
    case zsAwaitingEnd:
    case zsIdentifyDelay: return true;
    case zsSendStart:
    case zsSendData:
    case zsSendEnd: return FSubState == 1;
    default: return false;
  }
}

// Only ms modulo 256 is applied, so a tick of 300 ms counts as 44. The compare-exchange loops
// retry when Step stores a new countdown between the load and the write.
void ZorpEngine::CountDown(uint32_t ms) {
  const uint16_t step = static_cast<uint16_t>(ms % 256);
  uint16_t cur = FCountdown.load();
  while (!FCountdown.compare_exchange_weak(cur, cur > step ? static_cast<uint16_t>(cur - step) : 0)) {
  }
  cur = FRepeatCountdown.load();
  while (!FRepeatCountdown.compare_exchange_weak(cur, cur > step ? static_cast<uint16_t>(cur - step) : 0)) {
  }
}

// With a count of 16, a packet goes out at most 17 times. The position resets because the
// repetition starts again with the start frame.
bool ZorpEngine::RepeatWhenOverdue(bool answered) {
  if (answered || FnRepeatMax == 0 || FnRepeatsDone >= FnRepeatMax || FRepeatCountdown.load() != 0) return false;
  ++FnRepeatsDone;
  ++FnRepetitions;
  FPosition = 0;
  SetState(zsSendStart);  // the next step sends the start again
  FResult = zrBusy;
  return true;
}

bool ZorpEngine::TakeAnswerUnderway(bool has_frame, const ZorpFrame& f) {
  // Only a start or a short packet (command 0x80 or more) to this node counts as the lost answer.
  if (!has_frame || FEngineMode != 1 || !FfTakesPackets || !IsOwnRequest(f)) return false;
  if (f.command != zcStart && f.command < 0x80) return false;
  // Returning to idle and stepping again lets the idle branch take the start; the own packet is
  // reported as delivered.
  SetState(zsIdle);
  FResult = zrDelivered;
  FLast = f;  // the start is taken as in the idle state
  FLast.pending = true;
  Step();
  return true;
}

// The buffer is zero-filled past the packet, so the last data frame of a 10-byte packet carries
// bytes 6..9 and two zeros.
bool ZorpEngine::StartSend(uint16_t target, std::span<const uint8_t> packet) {
  if (FState != zsIdle || packet.empty() || packet.size() > kPacketLimit) return false;
  std::copy(packet.begin(), packet.end(), FBuffer.begin());
  std::fill(FBuffer.begin() + static_cast<std::ptrdiff_t>(packet.size()), FBuffer.end(), 0);
  FTarget = target & 0x3FFF;
  FTotal = static_cast<uint16_t>(packet.size());
  FPosition = 0;
  FnRepeatsDone = 0;
  SetState(zsSendStart);
  return true;
}

void ZorpEngine::SetTakesPackets(bool takes) {
  FfTakesPackets = takes;
  if (takes) return;
  // The refusal is sent as an answer from this node, which the sender recognises through
  // FromTarget.
  if (FState == zsReceiving || FState == zsAwaitingEnd) {
    SendCommand(true, FOwnAddress, zcRefused);
    SetState(zsIdle);
  } else if (FState == zsComplete) {
    SetState(zsIdle);
  }
}

std::optional<std::vector<uint8_t>> ZorpEngine::TakePacket() {
  if (FState != zsComplete) return std::nullopt;
  // A short packet yields all 6 bytes, its command byte included.
  std::vector<uint8_t> out(FBuffer.begin(), FBuffer.begin() + FTotal);
  SetState(zsIdle);
  return out;
}

bool ZorpEngine::SendIdentify() {
  if (FEngineMode != 1) return false;
  const uint8_t params[5] = {0, 0, 0, 0, 0};  // value 0, mask 0: every node answers
  SendCommand(false, FOwnAddress, zcIdentify, params);
  return true;
}

TIdentifyAnswer ZorpEngine::ReadIdentifyAnswer() {
  TIdentifyAnswer a;
  // Any other pending frame stays pending for Step.
  if (!FLast.pending || !FLast.r || !FLast.e || FLast.command != zcIdentify) return a;
  FLast.pending = false;
  a.address = FLast.address;
  std::copy_n(FLast.bytes.begin() + 3, 5, a.raw.begin());
  // Bytes 3..5 are BCD-decoded; bytes 6 and 7 are taken as they are.
  a.day = BcdValue(FLast.bytes[3]);
  a.month = BcdValue(FLast.bytes[4]);
  a.year2000 = BcdValue(FLast.bytes[5]);
  a.version = FLast.bytes[6];
  a.extra = FLast.bytes[7];
  return a;
}

void ZorpEngine::Step() {
  const bool hasFrame = FLast.pending;
  const ZorpFrame f = FLast;
  // The pending slot is cleared before acting, so a nested Step sees only the frame stored again
  // for it.
  FLast.pending = false;  // the step consumes the pending frame
  // A countdown that was never armed also reads as timed out.
  const bool timedOut = FCountdown.load() == 0;

  switch (FState) {
    case zsIdle:
      if (!hasFrame) return;
      // Own address 0x123 waits (0x3 XOR 0x12) = 17 ms before answering.
      if (f.r && !f.e && f.command == zcIdentify && IdentityMatches(f)) {
        // Spread the answers of different nodes over time.
        FCountdown = static_cast<uint16_t>((FOwnAddress & 0x0F) ^ (FOwnAddress >> 4));
        SetState(zsIdentifyDelay);
      } else if (IsOwnRequest(f) && (f.command == zcStart || f.command >= 0x80) && !FfTakesPackets) {
        SendCommand(true, FOwnAddress, zcRefused);
      } else if (IsOwnRequest(f) && f.command == zcStart) {
        // Bytes 3..4 hold the total, big-endian.
        const uint16_t total = static_cast<uint16_t>(f.bytes[3] << 8 | f.bytes[4]);
        // A packet holds 1 to 1028 bytes: an empty or longer one is refused.
        if (total == 0 || total > kPacketLimit) {
          SendCommand(true, FOwnAddress, zcRefused);
          return;
        }
        FTotal = total;
        FPosition = 0;
        FCountdown = kAnswerTimeout_ms;
        SetState(zsReceiving);
        SendEcho(f);
      } else if (IsOwnRequest(f) && f.command >= 0x80) {
        // A command byte of 0x80 or more is the packet itself: the 6 bytes become a complete
        // packet of 6.
        std::copy_n(f.bytes.begin() + 2, 6, FBuffer.begin());
        FTotal = 6;
        SendEcho(f);
        SetState(zsComplete);
      }
      return;

    case zsReceiving:
      if (timedOut) {
        SendCommand(true, FOwnAddress, zcRefused);
        SetState(zsIdle);
        return;
      }
      // Only requests to this node: command frames and data frames.
      if (!hasFrame || f.e || f.address != FOwnAddress) return;
      if (f.r && f.command == zcStart && FnRepeatMax > 0) {
        // The sender repeats its packet: what came of it so far is abandoned.
        SetState(zsIdle);
        FLast = f;
        FLast.pending = true;
        Step();
      } else if (f.r && f.command == zcStart) {
        SendCommand(true, FOwnAddress, zcBusy);
      } else if (f.r && f.command == zcCancel) {
        SendEcho(f);
        SetState(zsIdle);
      } else if (!f.r) {
        // Bytes 10,20,30,40,50,60 sum to 210, so the answer carries 0xD2.
        std::copy_n(f.bytes.begin() + 2, 6, FBuffer.begin() + FPosition);
        FCountdown = kAnswerTimeout_ms;
        FPosition = static_cast<uint16_t>(FPosition + 6);
        unsigned sum = 0;
        for (int i = 2; i < 8; ++i) sum += f.bytes[static_cast<size_t>(i)];
        const uint8_t s = static_cast<uint8_t>(sum & 0xFF);
        Send(false, true, FOwnAddress, std::span<const uint8_t>(&s, 1), s);
        // A 10-byte packet reaches position 12 after two frames and then waits for the end.
        if (FPosition >= FTotal) SetState(zsAwaitingEnd);
      }
      return;

    case zsAwaitingEnd:
      if (timedOut) {
        SendCommand(true, FOwnAddress, zcRefused);
        SetState(zsIdle);
        return;
      }
      if (hasFrame && IsOwnRequest(f) && f.command == zcStart && FnRepeatMax > 0) {
        SetState(zsIdle);  // the sender repeats its packet (the end frame was lost)
        FLast = f;
        FLast.pending = true;
        Step();
        return;
      }
      // Data frames repeated in this state get no answer.
      if (hasFrame && IsOwnRequest(f) && f.command == zcEnd) {
        SendEcho(f);
        SetState(zsComplete);
      }
      return;

    case zsComplete:
      // Further starts are answered busy until TakePacket or SetTakesPackets(false) returns the
      // node to idle.
      if (hasFrame && IsOwnRequest(f) && f.command == zcStart) SendCommand(true, FOwnAddress, zcBusy);
      return;

    case zsSendStart:
      if (FSubState == 0) {
        if (IsShortPacket()) {
          // A short packet goes out as one command frame; its first byte, 0x80 or more, makes it 8
          // bytes long.
          Send(true, false, FTarget, std::span<const uint8_t>(FBuffer.data(), 6), FBuffer[0]);
        } else {
          const uint8_t params[2] = {static_cast<uint8_t>(FTotal >> 8), static_cast<uint8_t>(FTotal & 0xFF)};
          SendCommand(false, FTarget, zcStart, params);
        }
        FCountdown = kAnswerTimeout_ms;
        ArmRepeat();
        FSubState = 1;
        FResult = zrBusy;
        return;
      }
      if (IsShortPacket() && !(hasFrame && AnswersLast(f)) && TakeAnswerUnderway(hasFrame, f)) return;
      // Checked before the time-out, so an overdue repetition takes precedence while repetitions
      // remain.
      if (RepeatWhenOverdue(hasFrame && AnswersLast(f))) return;
      if (timedOut) {
        SetState(zsIdle);
        FResult = zrTimedOut;
      } else if (hasFrame && FnRepeatsDone > 0 && FromTarget(f, zcBusy)) {
        // Still taking the packet before: the next repetition comes after the repeat time.
        ArmRepeat();
        FResult = zrBusy;
      } else if (hasFrame && AnswersLast(f)) {
        if (IsShortPacket()) {
          SetState(zsIdle);
          FResult = zrDelivered;
        } else {
          SetState(zsSendData);
          FResult = zrBusy;
        }
      } else if (hasFrame && (FromTarget(f, zcRefused) || FromTarget(f, zcBusy))) {
        SetState(zsIdle);
        FResult = zrRefused;
      } else if (hasFrame && FromTarget(f, zcCancel)) {
        SetState(zsIdle);
        FResult = zrTimedOut;
      } else {
        FResult = zrBusy;
      }
      return;

    case zsSendData:
      if (FSubState == 0) {
        Send(false, false, FTarget, std::span<const uint8_t>(FBuffer.data() + FPosition, 6), FBuffer[FPosition]);
        FCountdown = kAnswerTimeout_ms;
        ArmRepeat();
        FSubState = 1;
        FResult = zrBusy;
        return;
      }
      if (RepeatWhenOverdue(hasFrame && AnswersLast(f))) return;
      // A time-out during data reports refused, whereas a time-out after the start reports timed
      // out.
      if (timedOut) {
        SetState(zsIdle);
        FResult = zrRefused;
      } else if (hasFrame && FromTarget(f, zcRefused)) {
        SetState(zsIdle);
        FResult = zrRefused;
      } else if (hasFrame && AnswersLast(f)) {
        FPosition = static_cast<uint16_t>(FPosition + 6);
        FResult = zrBusy;
        // A 10-byte packet sends frames at positions 0 and 6, then the end.
        SetState(FPosition < FTotal ? zsSendData : zsSendEnd);
      } else {
        FResult = zrBusy;
      }
      return;

    case zsSendEnd:
      if (FSubState == 0) {
        SendCommand(false, FTarget, zcEnd);
        FCountdown = kAnswerTimeout_ms;
        ArmRepeat();
        FSubState = 1;
        FResult = zrBusy;
        return;
      }
      // Unlike at the start, this applies to every packet, since only long packets reach the end
      // frame.
      if (!(hasFrame && AnswersLast(f)) && TakeAnswerUnderway(hasFrame, f)) return;
      if (RepeatWhenOverdue(hasFrame && AnswersLast(f))) return;
      if (timedOut) {
        SetState(zsIdle);  // the result stays busy
      } else if (hasFrame && AnswersLast(f)) {
        SetState(zsIdle);
        FResult = zrDelivered;
      } else if (hasFrame && FromTarget(f, zcRefused)) {
        SetState(zsIdle);
        FResult = zrRefused;
      } else {
        FResult = zrBusy;
      }
      return;

    case zsIdentifyDelay:
      if (!timedOut) return;
      {
        // The answer bytes are the identify command, the identity word (high byte first) and the
        // identity bytes B, A, C.
        const uint8_t rest[6] = {zcIdentify,
                                 static_cast<uint8_t>(FIdentityWord >> 8),
                                 static_cast<uint8_t>(FIdentityWord & 0xFF),
                                 FIdentityB,
                                 FIdentityA,
                                 FIdentityC};
        Send(true, true, FOwnAddress, rest, zcIdentify);
      }
      SetState(zsIdle);
      return;

    // An unknown state falls back to idle.
    default: SetState(zsIdle); return;
  }
}

}  // namespace kelo::zorp
