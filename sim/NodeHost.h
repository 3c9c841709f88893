// Runs module nodes on a hardware of droxd: one client per node, on a thread of its own that sleeps
// in droxd until a frame arrives or the node's next timed event is due. When droxd goes away or
// the node's client is removed, the thread ends and reports it through OnLost (once).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Drox.Client.h"
#include "ModuleNode.h"

namespace kelo::sim {

class TNodeHost {
 public:
  // Joins the net `net_name` as client `client_name`. Check Ok() afterwards.
  TNodeHost(std::shared_ptr<drox::TDroxSession> session, const std::string& client_name, const std::string& net_name,
            const TModuleIdentity& identity);
  ~TNodeHost();
  TNodeHost(const TNodeHost&) = delete;
  TNodeHost& operator=(const TNodeHost&) = delete;

  bool Ok() const { return FnClient != 0; }
  // The node's client and net: the module sends its measurement frames through them too.
  drox::THandle Client() const { return FnClient; }
  drox::THandle Net() const { return FnNet; }
  const std::string& Error() const { return FsError; }
  // Work on the node under the host's lock (set faults, sources, read counters).
  void With(const std::function<void(TModuleNode&)>& f);
  // Set before Start. Called on the node's thread with the read result that showed the loss.
  std::function<void(uint32_t result)> OnLost;
  void Start();
  void Stop();
  // True once droxd or the client was found gone.
  bool Lost() const { return FfLost; }
  // The client handle is not droxd's any more (droxd restarted): it is not removed at the end,
  // since the number may now be another program's client.
  void Abandon() { FfLost = true; }

 private:
  void Run();

  std::shared_ptr<drox::TDroxSession> FSession;
  drox::THandle FnClient = 0;
  drox::THandle FnNet = 0;
  std::string FsError;
  std::mutex FLock;
  std::unique_ptr<TModuleNode> FNode;
  std::atomic<bool> FfStop{false};
  std::atomic<bool> FfLost{false};
  std::thread FThread;
};

}  // namespace kelo::sim
