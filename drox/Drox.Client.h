// The client library of droxd: the one way programs of the suite reach the CAN driver.
//
//   auto s = TDroxSession::Open();              // starts droxd from the program folder if needed
//   THandle client, net;
//   s->RegisterClient("Kalvocfg", &client);
//   s->RegisterNet({.name = "Bench", .hardware = 1, .btr = 0x001C}, &net);
//   s->Connect(client, "Bench", &net);
//   s->RegisterMessages(client, net, 0, 0x7FF, false);
//   s->Write(client, net, frame);
//   TRxFrame rx; s->Read(client, &rx, 100);     // blocks up to 100 ms
//   s->SetParam(poClient, client, cpErrorMask, kErrClassMask);  // error frames too (mtError)
//   TBusStatistics st; s->BusStatistics(poNet, net, &st);         // load, error frames, nodes
//
// Every call returns a TDroxResult code (0 success); nothing throws. A session is thread-safe:
// each call takes one of its connections, so a thread blocked in Read does not hold up others.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.Error.h"
#include "Drox.SocketCan.h"
#include "Drox.Types.h"
#include "Drox.Wire.h"

namespace kelo::drox {

// What a net is registered with. Classic nets: `btr` (bus-timing register word, 8 MHz SJA1000)
// when use_btr, else `nominal`. FD nets (handles 33..64): `nominal` and `data`.
struct TNetSpec {
  std::string name;       // 1..20 characters, unique
  THandle hardware = 1;
  THandle handle = 0;     // 0: the first free handle of the kind
  bool fd = false;
  bool use_btr = true;
  uint16_t btr = 0x001C;  // 500 kbit/s
  TTiming nominal;
  TTiming data;
  bool persistent = false;  // stays when the registering process ends
};

class TDroxSession;

// A session opened, or why none was: the error says so (e.g. "refusing the daemon on
// /tmp/drox-1000/droxd.sock: it runs as uid 65534 (pid 4242), not as this user (uid 1000) or
// root"); a refusal, or a runtime folder that is not the user's own and private, is also written
// to stderr (once per text): `told` says so.
struct TDroxOpened {
  std::shared_ptr<TDroxSession> session;
  TDroxError error;
  bool told = false;
};

class TDroxSession {
 public:
  // Opens a session to the droxd of `runtime_dir` (empty: DroxRuntimeDir()). When none answers and
  // `autostart`, starts droxd from the program folder (a lock keeps two starters from racing). Only
  // a daemon that runs as this user or as root is trusted.
  static TDroxOpened Connect(const std::string& runtime_dir = {}, bool autostart = true);
  // The same, for callers that want the session and the wire's code alone: nullptr with *result =
  // drNoDriver when droxd can neither be reached nor started.
  static std::shared_ptr<TDroxSession> Open(const std::string& runtime_dir = {}, bool autostart = true,
                                            uint32_t* result = nullptr);
  ~TDroxSession();
  TDroxSession(const TDroxSession&) = delete;
  TDroxSession& operator=(const TDroxSession&) = delete;

  const std::string& RuntimeDir() const { return FsDir; }

  uint32_t RegisterClient(const std::string& name, THandle* client);
  uint32_t RemoveClient(THandle client);
  uint32_t ListHardware(std::vector<THardwareInfo>* out);
  uint32_t ListNets(std::vector<TNetInfo>* out);
  uint32_t ListClients(std::vector<TClientInfo>* out);
  uint32_t RegisterNet(const TNetSpec& net_spec, THandle* net);
  uint32_t RemoveNet(THandle net);
  uint32_t Connect(THandle client, const std::string& net_name, THandle* net);
  uint32_t Disconnect(THandle client, THandle net);
  uint32_t RegisterMessages(THandle client, THandle net, uint32_t id_from, uint32_t id_to, bool extended);
  uint32_t RemoveAllMsgs(THandle client);
  uint32_t ResetClient(THandle client);
  uint32_t ResetHardware(THandle hw);

  // Parameters by number. Buffers: numbers are 4 bytes little-endian, texts NUL-terminated;
  // *size receives the bytes written. A buffer too small answers drIllParamVal.
  uint32_t GetParam(TParamObject object, THandle handle, uint32_t number, void* buffer, uint32_t buffer_len,
                    uint32_t* size = nullptr);
  uint32_t GetParam(TParamObject object, THandle handle, uint32_t number, uint32_t* value);
  uint32_t GetParam(TParamObject object, THandle handle, uint32_t number, std::string* text);
  uint32_t SetParam(TParamObject object, THandle handle, uint32_t number, uint32_t value);
  uint32_t SetParamText(TParamObject object, THandle handle, uint32_t number, const std::string& text);

  // Queues a frame for the bus. When the client's transmit queue is full, waits up to wait_ms for
  // room (negative: without limit), then answers drQXmtFull.
  uint32_t Write(THandle client, THandle net, const TFrame& frame, int wait_ms = 1000);
  // Takes the next frame of the client's queue, waiting up to wait_ms for one (0: do not wait,
  // negative: without limit). Empty: drQRcvEmpty, with drQOverrun when frames were lost and bus
  // state bits such as drBusOff.
  uint32_t Read(THandle client, TRxFrame* frame, int wait_ms = 0);
  // Takes up to `max` (1..64) frames at once.
  uint32_t ReadMany(THandle client, std::vector<TRxFrame>* frames, int max, int wait_ms = 0);
  // Waits up to wait_ms (negative: without limit) until the client has a frame queued, taking none:
  // drOk then (the frame may still be ending on the bus: a read returns it once it has ended), else
  // what an empty read answers. When `cancel_fd` (e.g. an eventfd) becomes
  // readable first, the wait ends at once with drQRcvEmpty (the connection is dropped, not reused).
  uint32_t WaitFrame(THandle client, int wait_ms, int cancel_fd = -1);

  uint32_t SetFaults(THandle hw, const TFaults& faults);
  uint32_t GetFaults(THandle hw, TFaults* faults);

  // The statistics of a bus, live (Drox.BusStatistics.h): of hardware `handle` (object poHardware),
  // or of the bus net `handle` is on (poNet): its load over the last whole second, frames and error
  // frames (by kind), overruns, and every node on it with its error state and counters. A droxd of
  // before answers drIllFunction.
  uint32_t BusStatistics(TParamObject object, THandle handle, TBusStatistics* out);

  // The daemon's version handshake; 0 when it answers with version kVersion.
  uint32_t Hello();

  // What droxd knows of the machine's SocketCAN interfaces; a droxd without SocketCAN reports saOff.
  uint32_t SocketCanStatus(TSocketCanStatus* status);

  // The text droxd gave when it refused the session's last request, e.g. why a net's bit rate
  // cannot run on a SocketCAN interface and the command that would set it; empty when it gave
  // none. (A session used by several threads at once: the last request of any of them.)
  std::string LastErrorText() const;

 private:
  explicit TDroxSession(std::string dir) : FsDir(std::move(dir)) {}
  // One request and its reply. With cancel_fd >= 0 the wait for the reply also ends when that
  // descriptor becomes readable: then the connection is closed and drQRcvEmpty returned.
  uint32_t Call(TOp op, const std::string& payload, std::string* reply, int cancel_fd = -1);
  int TakeConnection();
  void GiveBack(int fd);

  std::string FsDir;
  mutable std::mutex FLock;
  std::vector<int> FIdle;
  uint32_t FnSeq = 0;
  std::string FsLastErrorText;  // see LastErrorText; under FLock
};

// The net that `name` names in one of its spellings: its name ("Sim1 500k"), the name with an
// underscore for each space (the socketcand bus "Sim1_500k"), or its letters and digits alone (its
// log channel "Sim1500k", LogChannelOfNet). A net of exactly that name is preferred. True with
// *out; false with *error when no net matches, or when two or more do (naming them). Every tool and
// library of the suite looks a net up by name here.
bool FindNetByName(const std::vector<TNetInfo>& nets, const std::string& name, TNetInfo* out, std::string* error);

// The channel of a log that holds a net's frames: the net's name with every character other than an
// ASCII letter or digit left out ("Sim1 500k" -> "Sim1500k"), as candump, python-can and cantools all
// take an interface name; "net" and the handle for a name without a letter or digit.
std::string LogChannelOfNet(const TNetInfo& net);
// Whether a log's `channel` is that of `net` (LogChannelOfNet), or names it as FindNetByName does.
bool LogChannelIsNet(std::string_view channel, const TNetInfo& net);

// CLOCK_MONOTONIC in µs: the clock of frame time stamps.
uint64_t DroxNowUs();

// Path of droxd next to the code of this library (the program folder), then next to the program.
std::string FindDroxd();

// Starts droxd detached for `runtime_dir` unless one answers there; a lock file serialises starters.
// The folder must be the user's own and private (see platform::OpenPrivateDir); a daemon that
// answers as another user (neither this one nor root) is refused, and none is started beside it.
// No error when droxd answers; *told as with TDroxOpened.
TDroxError EnsureDaemon(const std::string& runtime_dir);
TDroxError EnsureDaemon(const std::string& runtime_dir, bool* told);

// A droxd child process, for tests and tools: Start waits until the socket accepts connections,
// Stop (also the destructor) ends it with SIGTERM and reaps it. The daemon also ends by itself
// when this process ends, however it ends.
class TDaemonProcess {
 public:
  TDaemonProcess() = default;
  ~TDaemonProcess() { Stop(); }
  TDaemonProcess(const TDaemonProcess&) = delete;
  TDaemonProcess& operator=(const TDaemonProcess&) = delete;
  bool Start(const std::string& droxd_path, const std::string& runtime_dir,
             const std::vector<std::string>& extra_args = {}, std::string* error = nullptr);
  // Ends the daemon; returns its exit status as waitpid reports it (-1 when none ran).
  int Stop();
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
};

}  // namespace kelo::drox
