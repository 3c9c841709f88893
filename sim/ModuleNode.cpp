/*
 * Runs the protocol engine as one module node. The constructor gives the engine its address,
 * identify answer and repetition settings. Feed passes frames to the engine unless a fault answers
 * first. Advance and Step drive the engine's time and state. Step hands each received packet to
 * OnPacket, which queues a requested block's file packets or builds an incoming file in a
 * receiver. SendNext then sends the queued packets to the master one at a time, each only once the
 * engine is idle.
 */
#include "ModuleNode.h"

namespace kelo::sim {

using namespace kelo::zorp;

TModuleNode::TModuleNode(const TModuleIdentity& identity, TZorpSendFunc send)
    : FIdentity(identity), FSend(std::move(send)) {
  // The identify answer carries the firmware date (BCD) and version: identity word = day, month;
  // byte B = year; byte A = version; byte C = the extra byte.
  FEngine.Initialise(NodeAddress(identity.module_type, identity.module_id), kZorpCanId,
                     [this](const TZORP_SendFuncParms& p) {
                       // Being silent also suppresses every frame the engine would send, identify
                       // answers included.
                       if (!Faults.silent && FSend) FSend(p);
                     },
                     identity.version, ToBcd(identity.year % 100), identity.extra);
  // Example: day 15 and month 3 give the identity word 0x1503.
  FEngine.SetIdentityWord(static_cast<uint16_t>(ToBcd(identity.day) << 8 | ToBcd(identity.month)));
  FEngine.SetEngineMode(0);
  FEngine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
}

void TModuleNode::Feed(const uint8_t* data, size_t length) {
  if (Faults.silent) return;
  // A refusing node answers the start of every transfer itself.
  if ((Faults.busy || Faults.refuse_transfers) && length >= 3) {
    // Byte 0 holds a two-bit kind (10 for requests) and the top six address bits; byte 1 holds the
    // low eight.
    const bool request = (data[0] & 0xC0) == 0x80;
    const uint16_t address = static_cast<uint16_t>((data[0] & 0x3F) << 8 | data[1]);
    // The answer carries kind 11, the node's own address and the busy or refused code. The frame
    // never reaches the engine, so no transfer begins.
    if (request && address == Address() && (data[2] == zcStart || data[2] >= 0x80)) {
      const uint8_t answer[3] = {static_cast<uint8_t>(0xC0 | (Address() >> 8)), static_cast<uint8_t>(Address() & 0xFF),
                                 static_cast<uint8_t>(Faults.busy ? zcBusy : zcRefused)};
      if (FSend) {
        TZORP_SendFuncParms p;
        p.length = 3;
        p.data = answer;
        FSend(p);
      }
      return;
    }
  }
  FEngine.Feed(kZorpCanId, data, length);
}

void TModuleNode::Advance(uint32_t ms) {
  while (ms > 0) {
    // Example: 600 ms is counted down as 255, 255 and 90.
    const uint32_t step = ms > 255 ? 255 : ms;
    FEngine.CountDown(step);
    ms -= step;
  }
}

bool TModuleNode::Waiting() const { return FEngine.Waiting() || FfSending || !FOutgoing.empty(); }

void TModuleNode::Step() {
  FEngine.Step();
  while (FEngine.ReadyToSend()) FEngine.Step();
  if (const auto packet = FEngine.TakePacket()) OnPacket(*packet);
  // An idle engine after a send means the packet ended: a delivered one leaves the queue, a failed
  // one drops the whole file.
  if (FfSending && FEngine.State() == zsIdle) {
    if (FEngine.Result() == zrDelivered) {
      FOutgoing.pop_front();
    } else {
      FOutgoing.clear();  // the master did not take a packet: the file is abandoned
    }
    FfSending = false;
  }
  SendNext();
}

void TModuleNode::SendNext() {
  if (FfSending || FOutgoing.empty() || FEngine.State() != zsIdle) return;
  if (FEngine.StartSend(kMasterAddress, FOutgoing.front())) {
    FfSending = true;
    FEngine.Step();  // sends the first frame of the packet
  }
}

void TModuleNode::OnPacket(const TBytes& p) {
  if (p.empty()) return;
  switch (p[0]) {
    case zptReadRequest: {
      ++FnReadRequests;
      // Byte 4 is the requested block number, so shorter packets are ignored.
      if (Faults.no_answer_after_identify || p.size() < 5 || !OnReadBlock) return;
      const auto data = OnReadBlock(p[4]);
      if (!data) return;
      auto packets = BuildFilePackets(*data);
      // Flips one bit of the last packet, which is how wrong_crc makes a sent file fail its check.
      if (Faults.wrong_crc) packets.back()[5] ^= 0x01;
      FOutgoing.assign(packets.begin(), packets.end());
      return;
    }
    case zptHeader:
      // A header always starts a new receiver, discarding any file left unfinished.
      FReceiver.emplace();
      FReceiver->Take(p);
      FnDataPackets = 0;
      return;
    case zptData:
    case zptEnd:
      if (!FReceiver) FReceiver.emplace();  // the receiver refuses data before a header
      // Fires once per file, on the first data or end packet after its header.
      if (++FnDataPackets == 1 && OnTransferBegins) OnTransferBegins();
      if (FReceiver->Take(p) == TZorpFileReceiver::frsFinished) {
        const auto outcome = FReceiver->Outcome();
        std::optional<TBytes> file;
        if (outcome == TZorpFileReceiver::froComplete) file = FReceiver->TakeData();
        // Reset before the callback, so the next header or data packet starts afresh.
        FReceiver.reset();
        if (OnFileReceived) OnFileReceived(std::move(file), outcome);
      }
      return;
    default: return;
  }
}

}  // namespace kelo::sim
