/*
 * Reads CAN frames from a droxd net on a background thread and hands them over in batches. The
 * thread and the owner share one TShared block through a shared_ptr. The thread fills the frame
 * buffer under the lock, counts the frames it had to drop, and records its final state and result,
 * while Take empties the buffer from the owner's side. Destruction sets stop and waits briefly for
 * the thread to end.
 */
#include "Live.Reader.h"

#include <chrono>

#include "Drox.Client.h"

namespace kelo::app {

TLiveReader::TLiveReader(const std::string& runtime_dir, const std::string& net_name, const std::string& client_name)
    : FShared(std::make_shared<TShared>()) {
  // The thread gets its own copies of the shared_ptr and the strings, so it never touches this
  // object.
  FThread = std::thread(&TLiveReader::Run, FShared, runtime_dir, net_name, client_name);
}

TLiveReader::~TLiveReader() {
  std::unique_lock<std::mutex> l(FShared->lock);
  FShared->stop = true;
  FShared->wake.notify_all();
  // A reader blocked in a call to a droxd that stopped answering must not hold up the window: it
  // keeps what it shares alive and ends when the call returns.
  if (FShared->wake.wait_for(l, std::chrono::seconds(1), [this] { return FShared->ended; })) {
    l.unlock();
    FThread.join();
  } else {
    l.unlock();
    // Detaching is possible because the thread's own shared_ptr keeps TShared alive after this
    // object is gone.
    FThread.detach();
  }
}

uint64_t TLiveReader::Take(std::vector<drox::TRxFrame>* frames) {
  std::lock_guard<std::mutex> l(FShared->lock);
  // Appends rather than replaces, so the caller's earlier frames stay, and the returned count
  // covers the drops since the previous Take.
  frames->insert(frames->end(), FShared->frames.begin(), FShared->frames.end());
  FShared->frames.clear();
  const uint64_t dropped = FShared->dropped;
  FShared->dropped = 0;
  return dropped;
}

void TLiveReader::Run(std::shared_ptr<TShared> shared, std::string runtime_dir, std::string net_name,
                      std::string client_name) {
  const auto end = [&](TReaderState state, uint32_t result) {
    shared->result = result;
    shared->state = state;
    std::lock_guard<std::mutex> l(shared->lock);
    shared->ended = true;
    shared->wake.notify_all();
  };
  uint32_t r = 0;
  const auto session = drox::TDroxSession::Open(runtime_dir, false, &r);
  // A failed open that gives a zero code is recorded as drNoDriver, so a failure never ends with
  // result 0.
  if (!session) return end(TReaderState::rsNoDriver, r ? r : drox::drNoDriver);
  drox::THandle client = 0, net = 0;
  r = session->RegisterClient(client_name, &client);
  if (!r) r = session->Connect(client, net_name, &net);
  // Registers the whole 11-bit identifier range, then the whole 29-bit range with the last flag
  // set.
  if (!r) r = session->RegisterMessages(client, net, 0, 0x7FF, false);
  if (!r) r = session->RegisterMessages(client, net, 0, 0x1FFFFFFF, true);
  if (r) {
    if (client) session->RemoveClient(client);
    return end(r == drox::drNoDriver ? TReaderState::rsNoDriver : TReaderState::rsNotJoined, r);
  }
  shared->state = TReaderState::rsReading;
  std::vector<drox::TRxFrame> batch;
  TReaderState state = TReaderState::rsReading;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(shared->lock);
      if (shared->stop) break;
    }
    r = session->ReadMany(client, &batch, drox::kMaxReadBatch, 0);
    // The loop ends on an error only when the read was empty; frames that arrive together with an
    // error code are still kept.
    if (batch.empty() && r == drox::drNoDriver) {
      state = TReaderState::rsNoDriver;
      break;
    }
    if (batch.empty() && (r & drox::drIllMask)) {
      state = TReaderState::rsLost;
      break;
    }
    std::unique_lock<std::mutex> l(shared->lock);
    for (const drox::TRxFrame& rx : batch) {
      // Once kKeptFrames frames are waiting, new frames are counted as dropped until Take empties
      // the buffer.
      if (shared->frames.size() >= kKeptFrames) {
        ++shared->dropped;
        continue;
      }
      shared->frames.push_back(rx);
    }
    // A full batch: more are waiting. Otherwise a pause, so that frames come in batches.
    if (batch.size() < static_cast<size_t>(drox::kMaxReadBatch))
      shared->wake.wait_for(l, std::chrono::milliseconds(kPause_ms), [&] { return shared->stop; });
  }
  // Only a requested stop removes the client here; after a driver loss or a lost state the client
  // is left alone.
  if (state == TReaderState::rsReading) session->RemoveClient(client);
  end(state, state == TReaderState::rsReading ? 0 : r);
}

}  // namespace kelo::app
