// A module node of the configuration protocol: it answers identify requests after its own delay
// with its firmware date and version, receives files and sends the numbered blocks it is asked for.
// Pure logic on the protocol engine: the owner feeds frames, lets time pass and steps it; frames go
// out through the send function. What the blocks hold and what a received file means is the
// owner's (the simulated module's) business.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "ZorpEngine.h"
#include "ZorpFile.h"

namespace kelo::sim {

inline constexpr uint8_t kTemperatureModuleType = 44;

struct TModuleIdentity {
  uint8_t module_type = kTemperatureModuleType;
  uint8_t module_id = 1;
  uint8_t day = 1, month = 1;
  uint16_t year = 2024;
  uint8_t version = 0x21;  // bits 7..5 main version, bits 4..0 sub version
  uint8_t extra = 0;
};

// Faults for tests of the reader's error handling.
struct TNodeFaults {
  bool silent = false;                 // answers nothing, not even identify requests
  bool no_answer_after_identify = false;  // answers identify requests, then ignores read requests
  bool wrong_crc = false;              // files sent carry a wrong CRC
  bool busy = false;                   // refuses every transfer as busy
  bool refuse_transfers = false;       // refuses every transfer (command 3)
};

class TModuleNode {
 public:
  using TBytes = std::vector<uint8_t>;
  // (block number) -> the block's content, or nothing when the module has no such block.
  using TBlockSource = std::function<std::optional<TBytes>(uint8_t block)>;
  // A file arrived: its bytes when complete with a matching CRC; nothing when it failed.
  using TFileSink = std::function<void(std::optional<TBytes> file, zorp::TZorpFileReceiver::TOutcome outcome)>;

  TModuleNode(const TModuleIdentity& identity, zorp::TZorpSendFunc send);

  const TModuleIdentity& Identity() const { return FIdentity; }
  uint16_t Address() const { return FEngine.OwnAddress(); }
  TNodeFaults Faults;
  TBlockSource OnReadBlock;
  TFileSink OnFileReceived;
  // The first data packet of a file arrived: a transfer is under way.
  std::function<void()> OnTransferBegins;

  void Feed(const uint8_t* data, size_t length);  // a frame on 0x7E7
  void Advance(uint32_t elapsed_ms);              // time passes
  void Step();                                    // after a feed or when time passed
  // True while the node waits for something timed (an identify delay, an answer, the next packet).
  bool Waiting() const;
  uint32_t ReadRequests() const { return FnReadRequests; }

 private:
  void OnPacket(const TBytes& packet);
  void SendNext();

  TModuleIdentity FIdentity;
  zorp::ZorpEngine FEngine;
  zorp::TZorpSendFunc FSend;
  std::optional<zorp::TZorpFileReceiver> FReceiver;
  std::deque<TBytes> FOutgoing;  // packets of a file being sent, to the master
  bool FfSending = false;
  uint32_t FnDataPackets = 0;  // of the file being received
  uint32_t FnReadRequests = 0;
};

}  // namespace kelo::sim
