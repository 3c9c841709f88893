#include "Module.BlockRead.h"

#include <algorithm>

#include "DllLoader.h"
#include "DroxConnection.h"

namespace kelo::app {

namespace {
constexpr int kPoll_ms = 20;
}

TModuleBlockRead::TModuleBlockRead(QObject* parent) : QObject(parent) {
  m_Timer.setInterval(kPoll_ms);
  connect(&m_Timer, &QTimer::timeout, this, [this] { Poll(); });
}

TModuleBlockRead::~TModuleBlockRead() { Abort(); }

bool TModuleBlockRead::Start(const communication::TDllLoader& loader, const connection::TDroxConnection& c, int module,
                             int block) {
  if (Running()) return false;
  m_Status = -2;
  m_Reason = 0;
  m_Data.clear();
  if (!loader.IsDllLoaded() || !c.IsConnected()) return false;
  const std::string rate = c.BitrateParameterText();
  m_Status = loader.FInitZORPEx(connection::DroxDeviceName(c.Device()), c.m_clientHandle, c.m_hardwareHandle,
                                c.m_netHandle, rate.c_str(), c.IsFD() ? 1 : 0, 0, 0);
  if (m_Status != 0) {
    m_Reason = loader.StatusReason();
    return false;
  }
  m_Loader = &loader;
  m_Status = block == 253   ? loader.FReadBaseboardInfo(module, 5, 1)
             : block == 254 ? loader.FReadFirmwareInfo(module, 5, 1)
             : block == 255 ? loader.FReadFailureCode(module, 5, 1)
                            : loader.FReadConfig(module, block, 5, 1);
  if (m_Status != 1 && m_Status != 0) {
    m_Reason = loader.StatusReason();
    loader.FDeinitZORP();
    m_Loader = nullptr;
    return false;
  }
  // Even a read that ended at once is reported from the event loop, as every other one.
  m_Timer.start();
  return true;
}

void TModuleBlockRead::Poll() {
  if (!m_Loader) return;
  uint32_t percent = 0;
  if (m_Status == 1) m_Status = m_Loader->FGetStatus(&percent);
  if (m_Status == 1) return;
  if (m_Status == 0) {
    uint32_t size = 0;
    if (m_Loader->FGetResultData(nullptr, &size) == 0 && size > 0) {
      m_Data.assign(size, '\0');
      uint32_t length = size;
      if (m_Loader->FGetResultData(reinterpret_cast<uint8_t*>(m_Data.data()), &length) == 0)
        m_Data.resize(std::min(length, size));
      else
        m_Data.clear();
    }
  } else {
    m_Reason = m_Loader->StatusReason();
  }
  End();
  emit Finished();
}

void TModuleBlockRead::End() {
  m_Timer.stop();
  if (m_Loader) m_Loader->FDeinitZORP();
  m_Loader = nullptr;
}

void TModuleBlockRead::Abort() {
  if (!m_Loader) return;
  m_Status = -2;
  End();
}

}  // namespace kelo::app
