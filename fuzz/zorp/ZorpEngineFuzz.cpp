// Random frames for the protocol engine in every state: as a sender of a short or long packet, as
// a receiver, waiting for its identify answer. The engine must never crash, never send a frame
// longer than 8 bytes and never hand out a packet beyond the packet limit; the file receiver must
// take whatever packets come out of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZorpEngine.h"
#include "ZorpFile.h"

using namespace kelo::zorp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ZorpEngine engine;
  engine.Initialise(static_cast<uint16_t>((data[0] << 8 | data[1]) & 0x3FFF), kZorpCanId,
                    [](const TZORP_SendFuncParms& p) {
                      if (p.length > 8 || p.data == nullptr) std::abort();
                    },
                    32, 1, 62);
  engine.SetIdentityWord(data[1]);
  // The starting state: idle, or sending a packet of a chosen length.
  const uint8_t mode = data[2] % 3;
  if (mode != 0) {
    std::vector<uint8_t> packet(mode == 1 ? 6 : 1 + (data[2] * 7) % kPacketLimit, 0x55);
    packet[0] = mode == 1 ? 0xFE : 0x01;
    if (!engine.StartSend(0xB05, packet)) std::abort();
    engine.Step();
  }
  TZorpFileReceiver receiver;
  size_t i = 3;
  while (i < size) {
    const uint8_t op = data[i++];
    if (op < 0x20) {  // time passes
      engine.CountDown(op * 13u);
    } else if (op < 0x28) {  // a new packet to send when idle
      std::vector<uint8_t> packet(1 + (op * 131u) % kPacketLimit, op);
      engine.StartSend(static_cast<uint16_t>(op * 97u & 0x3FFF), packet);
    } else {  // a frame of up to 12 bytes (FD frames are cut to 8)
      const size_t len = op % 13;
      if (i + len > size) break;
      const uint32_t id = (op & 0x80) ? kZorpCanId : (op & 1 ? kZorpCanId : 0x123);
      engine.Feed(id, data + i, len);
      i += len;
      if (op & 0x40) engine.ReadIdentifyAnswer();
    }
    engine.Step();
    if (const auto p = engine.TakePacket()) {
      if (p->empty() || p->size() > kPacketLimit) std::abort();
      receiver.Take(*p);
    }
    const auto s = engine.State();
    if (s != zsIdle && s != zsReceiving && s != zsAwaitingEnd && s != zsComplete && s != zsSendStart &&
        s != zsSendData && s != zsSendEnd && s != zsIdentifyDelay)
      std::abort();
  }
  receiver.Finish();
  if (receiver.Outcome() == TZorpFileReceiver::froComplete && receiver.Data().size() != receiver.Total()) std::abort();
  return 0;
}
