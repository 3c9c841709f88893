// Reads the frames of a net of droxd on a thread of its own, so that a droxd that is slow or stops
// answering never holds up the window: the thread joins the net as a client of its own, takes the
// frames in batches and keeps them until the GUI thread takes them (Take, from a timer). What
// became of the bus (the driver gone, the client or its net removed) is kept as its state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Drox.Types.h"

namespace kelo::app {

enum class TReaderState {
  rsStarting,    // joining the net
  rsReading,     // frames are read
  rsNoDriver,    // droxd cannot be reached, or went away
  rsLost,        // the client or its net was removed
  rsNotJoined,   // the net could not be joined (its name is gone)
};

class TLiveReader {
 public:
  // Starts reading net `net_name` of the droxd of `runtime_dir`.
  TLiveReader(const std::string& runtime_dir, const std::string& net_name, const std::string& client_name);
  // Stops the thread; one that hangs in a call to droxd is left to end by itself.
  ~TLiveReader();
  TLiveReader(const TLiveReader&) = delete;
  TLiveReader& operator=(const TLiveReader&) = delete;

  // The frames read since the last call, oldest first (appended to *frames), and the frames that
  // could not be kept because nobody took them (more than kKeptFrames waiting).
  uint64_t Take(std::vector<drox::TRxFrame>* frames);
  TReaderState State() const { return FShared->state.load(); }
  // droxd's result code behind the state (0 while it reads).
  uint32_t Result() const { return FShared->result.load(); }

  static constexpr size_t kKeptFrames = 200000;
  static constexpr int kPause_ms = 50;  // between reads that found fewer frames than a batch

 private:
  struct TShared {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool ended = false;
    std::vector<drox::TRxFrame> frames;
    uint64_t dropped = 0;
    std::atomic<TReaderState> state{TReaderState::rsStarting};
    std::atomic<uint32_t> result{0};
  };
  static void Run(std::shared_ptr<TShared> shared, std::string runtime_dir, std::string net_name,
                  std::string client_name);

  std::shared_ptr<TShared> FShared;
  std::thread FThread;
};

}  // namespace kelo::app
