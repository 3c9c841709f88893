/*
 * Joins a droxd net on the configuration protocol's CAN identifier and runs a TModuleNode on its
 * own thread. The thread reads a frame or times out, turns elapsed steady time into Advance, feeds
 * standard frames and steps the node. All of this runs under FLock, which With also takes, so
 * callers reach the node only between steps. A failed join leaves FsError set and no node.
 */
#include "NodeHost.h"

#include <chrono>

namespace kelo::sim {

using Clock = std::chrono::steady_clock;

TNodeHost::TNodeHost(std::shared_ptr<drox::TDroxSession> session, const std::string& client_name,
                     const std::string& net_name, const TModuleIdentity& identity)
    : FSession(std::move(session)) {
  if (!FSession) {
    FsError = "no connection to droxd";
    return;
  }
  drox::THandle client = 0;
  uint32_t r = FSession->RegisterClient(client_name, &client);
  // Each step runs only when the one before it succeeded; on any failure the registered client is
  // removed again.
  if (r == drox::drOk) r = FSession->Connect(client, net_name, &FnNet);
  if (r == drox::drOk) r = FSession->RegisterMessages(client, FnNet, zorp::kZorpCanId, zorp::kZorpCanId, false);
  if (r != drox::drOk) {
    FsError = "cannot join net '" + net_name + "': " + drox::ResultText(r);
    if (client) FSession->RemoveClient(client);
    return;
  }
  FnClient = client;
  FNode = std::make_unique<TModuleNode>(identity, [this](const zorp::TZORP_SendFuncParms& p) {
    drox::TFrame f;
    f.id = p.canId;
    f.len = p.length;
    std::copy_n(p.data, p.length, f.data.begin());
    // The write's result is not checked, so a frame that fails to go out is simply lost.
    FSession->Write(FnClient, FnNet, f, 100);
  });
}

TNodeHost::~TNodeHost() {
  Stop();
  // After a lost connection the handle is gone, so it is not removed.
  if (FSession && FnClient && !FfLost) FSession->RemoveClient(FnClient);
}

void TNodeHost::With(const std::function<void(TModuleNode&)>& f) {
  std::lock_guard g(FLock);
  if (FNode) f(*FNode);
}

void TNodeHost::Start() {
  // A second Start while the thread runs does nothing.
  if (!Ok() || FThread.joinable()) return;
  FfStop = false;
  FThread = std::thread([this] { Run(); });
}

void TNodeHost::Stop() {
  FfStop = true;
  if (FThread.joinable()) FThread.join();
}

void TNodeHost::Run() {
  auto last = Clock::now();
  while (!FfStop) {
    bool waiting;
    {
      std::lock_guard g(FLock);
      waiting = FNode->Waiting();
    }
    // Sleep in droxd: 1 ms while something timed runs, otherwise until a frame comes (checking
    // for a stop now and then).
    drox::TRxFrame rx;
    const uint32_t r = FSession->Read(FnClient, &rx, waiting ? 1 : 250);
    if (drox::DriverOrHandleGone(r)) {
      // Asking again would fail at once, again and again: the node stops and says why.
      FfLost = true;
      if (OnLost) OnLost(r);
      return;
    }
    std::lock_guard g(FLock);
    const auto now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    // `last` moves on by whole milliseconds only, so fractions carry over: 2.7 ms advances 2 and
    // keeps 0.7 for the next round.
    if (elapsed > 0) {
      FNode->Advance(static_cast<uint32_t>(elapsed));
      last += std::chrono::milliseconds(elapsed);
    }
    // A timeout still steps the node, so its timers run without frames.
    if (r == drox::drOk && rx.frame.type == drox::mtStandard) FNode->Feed(rx.frame.data.data(), rx.frame.len);
    FNode->Step();
  }
}

}  // namespace kelo::sim
