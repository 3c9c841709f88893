// What a transmission came to, judged from what is known after it: the transfer, the module's
// answer (its failure register line), the read-back of block 0 and whether the module moved to
// another bit rate. A pure function: the same facts give the same reason and words, whichever
// front end asks (the wizard's Transmit page and `kalvo transmit`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::communication {

struct TTransmitFacts {
  int module = 0;
  std::string bitrate;            // the connection's bit rate ("500 kbit/s")
  bool transferred = false;       // the configuration reached the module
  int32_t transferReason = 0;     // why not (LINKORA_REASON_..., the bus checked), 0 unknown
  int32_t transferStatus = 0;     // the library's status there
  std::string movedTo;            // the module restarted at this bit rate ("" it did not move)
  bool answerRead = false;        // the failure register was read
  std::string answer;             // its line ("0 OK configuration 3 taken ...")
  int32_t answerReason = 0;       // why it was not read (LINKORA_REASON_...), 0 unknown
  std::string answerWhy;          // words for it where no reason is known
  bool verify = true;             // the configuration is read back and compared
  std::optional<bool> readBack;   // block 0 equals what was sent; nullopt: it could not be read
  int32_t readBackReason = 0;     // why not (LINKORA_REASON_...), 0 unknown
  int32_t readBackStatus = 0;
  int32_t answerStatus = 0;       // the library's status where the answer was not read
};

struct TTransmitJudgement {
  // Empty: the module holds this configuration. Otherwise a short name ("other_configuration",
  // "bus_off", ...); the command line turns it into its exit code.
  std::string reason;
  std::string text;                   // what went wrong, in words
  std::vector<std::string> warnings;  // what the user should know all the same
  bool Held() const { return reason.empty(); }
};

TTransmitJudgement JudgeTransmit(const TTransmitFacts& facts);

// Reasons after which the bus itself is gone for this job (the bus is off, the driver went away,
// the client was removed): nothing more can be asked of the module.
bool IsBusFailure(int32_t reason);

}  // namespace kelo::communication
