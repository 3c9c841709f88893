// Runs module nodes on a hardware of droxd: one client per node, on a thread of its own that sleeps
// in droxd until a frame arrives or the node's next timed event is due.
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
  const std::string& Error() const { return FsError; }
  // Work on the node under the host's lock (set faults, sources, read counters).
  void With(const std::function<void(TModuleNode&)>& f);
  void Start();
  void Stop();

 private:
  void Run();

  std::shared_ptr<drox::TDroxSession> FSession;
  drox::THandle FnClient = 0;
  drox::THandle FnNet = 0;
  std::string FsError;
  std::mutex FLock;
  std::unique_ptr<TModuleNode> FNode;
  std::atomic<bool> FfStop{false};
  std::thread FThread;
};

}  // namespace kelo::sim
