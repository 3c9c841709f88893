/*
 * Wraps the loader's entries for one job. Bind initialises the library on a connection's handles,
 * the Start calls hand it a read, transfer or detection, Poll reads its state and percent, and
 * Fetch copies the result. Release deinitialises only what Bind set up, so a session may be
 * rebound or released repeatedly.
 */
#include "ModuleSession.h"

#include <algorithm>

#include "DllLoader.h"

namespace kelo::communication {

TSessionTarget TSessionTarget::Of(const connection::TDroxConnection& c) {
  // Copies the connection's device, handles, bit-rate text and FD flag, so a job keeps them as
  // they were when it started.
  TSessionTarget t;
  t.device = c.Device();
  t.client = c.m_clientHandle;
  t.hardware = c.m_hardwareHandle;
  t.net = c.m_netHandle;
  t.bitrate = c.BitrateParameterText();
  t.fd = c.IsFD();
  return t;
}

int32_t TModuleSession::Bind(const TSessionTarget& t) {
  // Releasing first means rebinding deinitialises the previous binding. FfBound is set only on
  // status 0, so a failed init is never deinitialised.
  Release();
  const int32_t status = FLoader->FInitZORPEx(connection::DroxDeviceName(t.device), t.client, t.hardware, t.net,
                                              t.bitrate.c_str(), t.fd ? 1 : 0, 0, 0);
  FfBound = status == 0;
  return status;
}

int32_t TModuleSession::StartBlockRead(int module, int block, int32_t timeout_s) const {
  switch (block) {
    case kBaseboardInfoBlock: return FLoader->FReadBaseboardInfo(module, timeout_s, 1);
    case kFirmwareInfoBlock: return FLoader->FReadFirmwareInfo(module, timeout_s, 1);
    case kFailureRegisterBlock: return FLoader->FReadFailureCode(module, timeout_s, 1);
    // Any block number other than the three special blocks is a configuration block.
    default: return FLoader->FReadConfig(module, block, timeout_s, 1);
  }
}

int32_t TModuleSession::StartTransfer(int module, const std::string& file, int32_t timeout_s) const {
  return FLoader->FSendConfig(module, reinterpret_cast<const uint8_t*>(file.data()), static_cast<uint32_t>(file.size()),
                              timeout_s, 1);
}

int32_t TModuleSession::StartDetection(int32_t timeout_ms) const { return FLoader->FDetectModues(timeout_ms); }

int32_t TModuleSession::Poll(uint32_t* percent) const {
  uint32_t p = 0;
  const int32_t status = FLoader->FGetStatus(&p);
  // The percent is capped at 100, and a null pointer skips it.
  if (percent) *percent = std::min<uint32_t>(p, 100);
  return status;
}

bool TModuleSession::Fetch(std::string& data) const {
  data.clear();
  uint32_t size = 0;
  if (FLoader->FGetResultData(nullptr, &size) != 0) return false;
  // The first call asks only for the size. The buffer holds at least one byte so data() is usable
  // even for size 0. The second call's length is cut to the first size, so 40 then 52 keeps 40
  // bytes.
  std::string buffer(std::max<uint32_t>(size, 1), '\0');
  uint32_t length = size;
  if (FLoader->FGetResultData(reinterpret_cast<uint8_t*>(buffer.data()), &length) != 0) return false;
  buffer.resize(std::min(length, size));  // never more than the buffer holds
  data = std::move(buffer);
  return true;
}

int32_t TModuleSession::Reason() const { return FLoader->StatusReason(); }

void TModuleSession::Release() {
  // Deinit runs only while bound and while the library is still loaded.
  if (FfBound && FLoader->IsDllLoaded()) FLoader->FDeinitZORP();
  FfBound = false;
}

}  // namespace kelo::communication
