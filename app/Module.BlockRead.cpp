/*
 * Runs one module block read through a TModuleSession and polls it every 20 ms on the GUI thread.
 * Start creates the session, binds it to the connection and starts the read, and keeps the session
 * and starts the timer only when both steps succeed. Poll advances the status until it leaves
 * kRunning, then fetches the data or records the reason, ends the session and emits Finished.
 * Abort and the destructor drop the session without the signal, and Running simply means a session
 * is held.
 */
#include "Module.BlockRead.h"

#include <algorithm>

#include "DllLoader.h"
#include "DroxConnection.h"
#include "ModuleSession.h"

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
  // A read in progress is left alone, and its results are not reset.
  if (Running()) return false;
  // Results of any earlier read are reset before the checks, so a refused start never shows old
  // data.
  m_Status = -2;
  m_Reason = 0;
  m_Data.clear();
  if (!loader.IsDllLoaded() || !c.IsConnected()) return false;
  auto session = std::make_unique<communication::TModuleSession>(loader);
  m_Status = session->Bind(communication::TSessionTarget::Of(c));
  if (m_Status != 0) {
    m_Reason = session->Reason();
    return false;
  }
  m_Status = session->StartBlockRead(module, block);
  if (m_Status != communication::TModuleSession::kRunning && m_Status != 0) {
    m_Reason = session->Reason();
    return false;
  }
  m_Session = std::move(session);
  // Even a read that ended at once is reported from the event loop, as every other one.
  m_Timer.start();
  return true;
}

void TModuleBlockRead::Poll() {
  if (!m_Session) return;
  // A read that already ended with 0 in Start skips the library's Poll and goes straight to the
  // fetch.
  if (m_Status == communication::TModuleSession::kRunning) m_Status = m_Session->Poll();
  if (m_Status == communication::TModuleSession::kRunning) return;
  if (m_Status == 0) {
    // If the fetch fails, Data stays empty, so Ok() is false even though the status is 0.
    if (!m_Session->Fetch(m_Data)) m_Data.clear();
  } else {
    m_Reason = m_Session->Reason();
  }
  // The session ends before the signal, so Finished handlers see Running() as false and may call
  // Start again.
  End();
  emit Finished();
}

void TModuleBlockRead::End() {
  m_Timer.stop();
  m_Session.reset();  // releases the library
}

void TModuleBlockRead::Abort() {
  if (!m_Session) return;
  // Resetting the status makes Ok() false after an abort.
  m_Status = -2;
  End();
}

}  // namespace kelo::app
