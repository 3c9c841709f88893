// One block of a module read through the module communication library without holding up the GUI
// thread: the library runs the exchange on its own worker; a timer asks it for its state now and
// then, and Finished is emitted once on the GUI thread. Used by the Transmit page to read the
// configuration back (block 0) after the module's answer.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

namespace kelo::communication {
class TDllLoader;
class TModuleSession;
}
namespace kelo::connection {
class TDroxConnection;
}

namespace kelo::app {

class TModuleBlockRead : public QObject {
  Q_OBJECT
 public:
  explicit TModuleBlockRead(QObject* parent = nullptr);
  ~TModuleBlockRead() override;

  // Starts reading `block` of `module` on the open connection. False when the read could not start
  // (the library is not loaded, the connection not open, the library refused): Status() and
  // Reason() say why, and Finished is not emitted. A read that runs is not started twice.
  bool Start(const communication::TDllLoader& loader, const connection::TDroxConnection& connection, int module,
             int block);
  // Ends a running read at once (the library's context is released); Finished is not emitted.
  void Abort();
  bool Running() const { return m_Session != nullptr; }

  // After Finished: 0 and the block's bytes, or the library's status and reason.
  int32_t Status() const { return m_Status; }
  int32_t Reason() const { return m_Reason; }
  const std::string& Data() const { return m_Data; }
  bool Ok() const { return m_Status == 0 && !m_Data.empty(); }

 signals:
  void Finished();

 private:
  void Poll();
  void End();

  std::unique_ptr<communication::TModuleSession> m_Session;
  QTimer m_Timer;
  int32_t m_Status = -2;
  int32_t m_Reason = 0;
  std::string m_Data;
};

}  // namespace kelo::app
