// TModuleSession: one exchange with the modules through the module communication library, as every
// front end runs it: bind the library to the open connection, start an operation (a block read, a
// configuration transfer, a detection), poll it until it ends, fetch its result, release the
// library. The detection and transmission jobs (TCommunication), kalvo's block reads and the
// wizard's read-back all talk to the library through it; none of them calls its exports directly.
#pragma once

#include <cstdint>
#include <string>

#include "DroxConnection.h"

namespace kelo::communication {

class TDllLoader;

// The blocks of a module that are no configuration block.
inline constexpr int kBaseboardInfoBlock = 253;
inline constexpr int kFirmwareInfoBlock = 254;
inline constexpr int kFailureRegisterBlock = 255;

// The connection a session binds to, taken when the job starts (the connection may change later).
struct TSessionTarget {
  connection::TDroxDevice device = connection::drox_unknown;
  uint32_t client = 0, hardware = 0, net = 0;
  std::string bitrate;  // the connection's text of its bit rate
  bool fd = false;
  static TSessionTarget Of(const connection::TDroxConnection& connection);
};

class TModuleSession {
 public:
  // The library's status of an operation that still runs; 0 is a regular end, others a failure.
  static constexpr int32_t kRunning = 1;

  explicit TModuleSession(const TDllLoader& loader) : FLoader(&loader) {}
  ~TModuleSession() { Release(); }
  TModuleSession(const TModuleSession&) = delete;
  TModuleSession& operator=(const TModuleSession&) = delete;

  // Binds the library to the connection: 0 or the library's status.
  int32_t Bind(const TSessionTarget& target);
  bool Bound() const { return FfBound; }
  // Starts reading a block of a module (a configuration block, or the baseboard or firmware
  // information or the failure register): kRunning, or the library's status.
  int32_t StartBlockRead(int module, int block, int32_t wait_s = 5) const;
  int32_t StartTransfer(int module, const std::string& file, int32_t wait_s) const;
  int32_t StartDetection(int32_t timeout_ms) const;
  // The state of the running operation: kRunning (with its progress in percent), 0 or a failure.
  int32_t Poll(uint32_t* percent = nullptr) const;
  // The result of the operation that ended: false when the library has none to hand over.
  bool Fetch(std::string& data) const;
  // Why the last operation ended as it did (a LINKORA_REASON_*), 0 when the library does not say.
  int32_t Reason() const;
  // Lets the library go; ends a running operation. Safe to call twice.
  void Release();

 private:
  const TDllLoader* FLoader;
  bool FfBound = false;
};

}  // namespace kelo::communication
