// The state of droxd without its sockets: hardware, nets, clients, receive queues, the bus-time
// model and fault injection. droxd feeds it request packets and connection events and sends the
// replies it produces; the fuzz target drives it the same way. The requests are handled in
// Drox.Server.Ops.cpp (one handler each), the buses in Drox.Server.Bus.cpp, the parameters in
// Drox.Server.Params.cpp and the real buses in Drox.Server.Ports.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Drox.BusErrors.h"
#include "Drox.BusStatistics.h"
#include "Drox.Types.h"
#include "Drox.Wire.h"

namespace kelo::drox {

struct TServerOptions {
  int hardware_count = 2;          // virtual channels, 1..kMaxHardware
  bool bus_time = true;            // default of every hardware's bus time (faults can change it)
  uint32_t queue_capacity = 1024;  // default receive queue capacity, frames
  uint32_t tx_queue = 64;          // frames one client may have waiting for the bus
  // Frames enter the receive queues this long before they end on the bus (see Drox.Wire.h,
  // ready_us): droxd and the reader wake while the frame's last bits are on the bus.
  uint32_t hand_over_us = 100;
  // When a frame is handed over, the frames queued behind it on the same bus that end within this
  // span after it go with it, in the same wake-up (a busy bus: one wake-up of droxd and of each
  // reader for several frames). Their time stamps stay their own ends on the bus, and readers still
  // get each frame no earlier than its end (ready_us); 0: each frame on its own.
  uint32_t batch_us = 0;
  TFaults faults;                  // faults every hardware starts with (bus_time is overridden by bus_time)
};

// The bit rates a net asks of the bus.
struct TBusRate {
  bool fd = false;
  uint32_t nominal = 0;  // bit/s
  uint32_t data = 0;     // bit/s, 0 for classic nets
};

// A hardware channel on a real bus (a SocketCAN interface; see Drox.SocketCanLink.h). The server
// keeps its nets, clients and queues as for a virtual channel; the port carries the frames, and
// feeds back what the bus brings through TServer::PortFrame and its neighbours.
class IBusPort {
 public:
  virtual ~IBusPort() = default;
  virtual std::string Name() const = 0;   // hardware name in the list
  virtual uint32_t Kind() const = 0;      // THardwareKind
  virtual bool BitrateFixed() const = 0;  // droxd may not choose the bit rate
  virtual uint32_t BusState() const = 0;  // drBusOff, drBusPassive, drBusHeavy bits
  // drOk when a net at `rate` may run on this bus (now or after setting it); else a result with
  // *why saying what would make it possible.
  virtual uint32_t Accepts(const TBusRate& rate, std::string* why) const = 0;
  // A net at `rate` takes the idle bus: the port sets or checks the bit rate and starts carrying
  // frames. drOk, or a result with *why.
  virtual uint32_t TakeBus(const TBusRate& rate, std::string* why) = 0;
  virtual void ReleaseBus() = 0;                   // no net has clients on it any more
  virtual uint32_t Send(const TFrame& frame) = 0;  // drOk, drXmtFull, drBusOff, drIllMode, ...
  virtual void Reset() = 0;                        // the hardware reset of the callers: ends bus off where it may
};

class TServer {
 public:
  using TConnId = uint64_t;
  using TClockNs = std::function<uint64_t()>;  // CLOCK_MONOTONIC in ns

  explicit TServer(TServerOptions options, TClockNs clock = nullptr);

  void OpenConnection(TConnId conn, int32_t pid);
  // Removes the connection; when it was the last of its process, the process's clients go, and
  // nets the process set up go when no client is left on them.
  void CloseConnection(TConnId conn);
  // Handles one request packet. Returns the reply, or nullopt when the reply is deferred (a read
  // that waits for a frame, a write that waits for room): it then comes from TakeReplies().
  // While a reply is deferred the connection must not send further requests: they are refused.
  std::optional<std::string> Handle(TConnId conn, std::string_view packet);
  // Delivers the frames whose bus time has passed and ends the waits whose time-out has passed.
  void Advance();
  // Replies completed by Advance() or by another connection's request.
  std::vector<std::pair<TConnId, std::string>> TakeReplies();
  // Next moment (CLOCK_MONOTONIC ns) at which Advance() has work; nullopt when none.
  std::optional<uint64_t> NextDeadlineNs() const;
  bool HasDeferred(TConnId conn) const;

  uint64_t NowNs() const { return FClock(); }
  uint64_t HandOverNs() const { return FOptions.hand_over_us * 1000ull; }
  uint64_t BatchNs() const { return FOptions.batch_us * 1000ull; }

  // Real bus channels. AddPort gives the port a hardware handle after the virtual ones (the
  // handle it had before when a port of the same name comes back); 0 when none is free.
  THandle AddPort(std::shared_ptr<IBusPort> port);
  // The port's interface is gone: its hardware answers drIllHw from now on, and so do the reads of
  // its clients once their queues are empty. Its nets stay for its return.
  void RemovePort(THandle hw);
  // A frame from the bus, ended at end_ns (CLOCK_MONOTONIC); own: one the port sent, back from the bus.
  void PortFrame(THandle hw, const TFrame& frame, uint64_t end_ns, bool own);
  // The bus lost `frames` frames before they reached droxd: its receiving clients see an overrun.
  void PortLost(THandle hw, uint32_t frames);
  // The port's bus state changed (BusState()); bus off abandons the frames not yet sent.
  void PortStateChanged(THandle hw);
  // The payload of opSocketCanStatus (empty: SocketCAN is off).
  void SetSocketCanStatus(std::function<std::string()> payload) { FSocketCanStatus = std::move(payload); }

 private:
  struct TRange { uint32_t from, to; bool ext; };
  struct TQueued {
    TRxFrame rx;
    uint32_t lost_kinds = 0;  // what the frames lost before this one were lost to
    uint64_t ready_ns = 0;    // end of the frame on the bus: handed out no earlier (see Drox.Wire.h)
  };
  struct TClient {
    THandle handle = 0;
    std::string name;
    int32_t pid = 0;
    THandle net = 0;
    std::deque<TQueued> queue;
    uint32_t capacity = 1024;
    uint32_t lost_pending = 0;   // lost since the last queued frame
    uint32_t lost_total = 0;
    bool overrun_unreported = false;     // the queue lost frames: drQOverrun
    bool hw_overrun_unreported = false;  // the controller lost frames (dropped): drOverrun
    uint32_t lost_kinds = 0;             // drQOverrun / drOverrun of the frames lost since the last queued one
    TNodeErrors errors;                  // the node's error counters as the bus has seen them so far
    TNodeErrors projected;               // ... once every frame it has written has left the bus
    std::vector<TRange> ranges;
    bool reception = true, listen_only = false, sof_time = false;
    uint32_t in_flight = 0;
    uint32_t error_mask = 0;             // the error classes whose error frames it receives (cpErrorMask)
  };
  struct TNet {
    THandle handle = 0;
    std::string name;
    THandle hw = 0;
    bool fd = false;
    bool iso = true;
    bool persistent = false;
    int32_t owner_pid = 0;
    uint16_t btr = 0;
    TTiming nominal, data;
    std::set<THandle> clients;
  };
  struct TInFlight {
    uint64_t start_ns = 0, deliver_ns = 0;
    THandle src = 0, net = 0;
    TFrame frame;
    // An error frame: a transmission of `frame` that was disturbed; the sender sends it again
    // (the next entry) unless it went bus off with this error (`abandons`).
    bool error = false;
    bool abandons = false;
    uint64_t error_ns = 0;  // an error frame's bus time, with the disturbed transmission it ended
    TDisturbance disturbance;  // of an error frame: what the nodes found, and where
    uint64_t end_ns = 0;       // its end on the bus (deliver_ns without the delay fault)
    uint64_t busy_ns = 0;      // the bus time it took
    // True for the entry that ends the sender's transmission of the frame.
    bool EndsFrame() const { return !error || abandons; }
  };
  struct THardware {
    THandle handle = 0;
    uint32_t channel = 0;
    THandle net = 0;  // assigned net: sets the bus's bit rate
    TFaults faults;
    std::mt19937 rng;
    uint64_t busy_until_ns = 0;
    uint64_t carried = 0;
    uint64_t error_frames = 0;
    uint64_t error_ns = 0;
    TBusLoadMeter meter;  // the bus statistics: load, frames and error frames by the second, overruns
    std::deque<TInFlight> in_flight;
    std::shared_ptr<IBusPort> port;                  // a real bus channel; null for a virtual one
    bool gone = false;                               // the port's interface vanished
    std::deque<std::pair<THandle, TFrame>> sent;     // port: frames handed to it, not yet back from the bus
  };
  struct TWait {
    TOp op = opRead;
    uint32_t seq = 0;
    THandle client = 0, net = 0;
    uint8_t max_frames = 1;
    TFrame frame;
    std::optional<uint64_t> deadline_ns;
  };
  struct TConn {
    int32_t pid = 0;
    std::optional<TWait> wait;
  };

  using TReplyOrWait = std::optional<std::string>;  // nullopt: the reply is deferred
  template <class TRequest>
  using THandler = TReplyOrWait (TServer::*)(TConnId conn, uint32_t seq, const TRequest& request);

  std::string Reply(uint32_t seq, uint32_t result, std::string_view payload = {}) const;
  // The reply of a handled request: with the payload when the result is drOk, else with the
  // refusal text when one was given.
  std::string Answer(uint32_t seq, uint32_t result, std::string_view payload = {}) const;
  TReplyOrWait Dispatch(TConnId conn, TOp op, uint32_t seq, std::string_view payload);
  // Decodes the request and hands it to its handler; a malformed one is answered drIllParamType.
  template <class TRequest>
  TReplyOrWait Run(THandler<TRequest> handler, TConnId conn, uint32_t seq, std::string_view payload) {
    TRequest request;
    if (!DecodeRequest(payload, &request)) return Reply(seq, drIllParamType);
    return (this->*handler)(conn, seq, request);
  }
  // Makes the connection wait (wait_ms < 0: without limit); its reply comes from CompleteWaits.
  std::nullopt_t Defer(TConnId conn, TWait wait, int32_t wait_ms);

  // One handler per operation (Drox.Server.Ops.cpp).
  TReplyOrWait OnHello(TConnId, uint32_t seq, const THelloRequest& q);
  TReplyOrWait OnRegisterClient(TConnId, uint32_t seq, const TRegisterClientRequest& q);
  TReplyOrWait OnRemoveClient(TConnId, uint32_t seq, const THandleMessage& q);
  TReplyOrWait OnListHardware(TConnId, uint32_t seq, const TEmptyRequest& q);
  TReplyOrWait OnListNets(TConnId, uint32_t seq, const TEmptyRequest& q);
  TReplyOrWait OnListClients(TConnId, uint32_t seq, const TEmptyRequest& q);
  TReplyOrWait OnRegisterNet(TConnId, uint32_t seq, const TRegisterNetRequest& q);
  TReplyOrWait OnRemoveNet(TConnId, uint32_t seq, const THandleMessage& q);
  TReplyOrWait OnConnect(TConnId, uint32_t seq, const TConnectRequest& q);
  TReplyOrWait OnDisconnect(TConnId, uint32_t seq, const TDisconnectRequest& q);
  TReplyOrWait OnRegisterMessages(TConnId, uint32_t seq, const TRegisterMessagesRequest& q);
  TReplyOrWait OnRemoveAllMsgs(TConnId, uint32_t seq, const THandleMessage& q);
  TReplyOrWait OnResetClient(TConnId, uint32_t seq, const THandleMessage& q);
  TReplyOrWait OnResetHardware(TConnId, uint32_t seq, const THandleMessage& q);
  TReplyOrWait OnGetParam(TConnId, uint32_t seq, const TGetParamRequest& q);
  TReplyOrWait OnSetParam(TConnId, uint32_t seq, const TSetParamRequest& q);
  TReplyOrWait OnWrite(TConnId, uint32_t seq, const TWriteRequest& q);
  TReplyOrWait OnRead(TConnId, uint32_t seq, const TReadRequest& q);
  TReplyOrWait OnWaitFrame(TConnId, uint32_t seq, const TWaitFrameRequest& q);
  TReplyOrWait OnSetFaults(TConnId, uint32_t seq, const TSetFaultsRequest& q);
  TReplyOrWait OnGetFaults(TConnId, uint32_t seq, const THandleMessage& q);
  TReplyOrWait OnSocketCanStatus(TConnId, uint32_t seq, const TEmptyRequest& q);
  TReplyOrWait OnBusStatistics(TConnId, uint32_t seq, const TBusStatisticsRequest& q);
  // The replies of a read and a frame wait (also of deferred ones).
  std::string ReadReply(uint32_t seq, THandle client, uint8_t max_frames);
  std::string WaitFrameReply(uint32_t seq, THandle client);
  static bool PrintableName(const std::string& s, size_t max_len);

  uint32_t DoRegisterNet(THandle want, THandle hw, const std::string& name, uint8_t flags, uint16_t btr,
                         const TTiming& nom, const TTiming& data, int32_t pid, THandle* out);
  uint32_t DoWrite(THandle client, THandle net, const TFrame& f, bool* would_wait);
  uint32_t DoRead(THandle client, uint8_t max, TReadReply* out);
  // drOk (with the front frame's ready_us in *out) when the client has a frame queued, else what an
  // empty read answers (without taking an overrun report, which the next read gives).
  uint32_t QueueState(THandle client, TWaitFrameReply* out);
  uint32_t DoGetParam(uint8_t object, THandle h, uint32_t number, uint32_t buflen, std::string* value);
  uint32_t DoSetParam(uint8_t object, THandle h, uint32_t number, const std::string& value);
  void RemoveClient(THandle client);
  void DisconnectClient(TClient& c);
  void UpdateAssignment(THardware& hw);
  bool OnBus(const TNet& net, const THardware& hw) const;
  void Deliver(THardware& hw, const TInFlight& f);
  // Puts a frame (or error frame) into the client's receive queue as received on `net`, or counts
  // it lost when the queue is full.
  void Enqueue(THardware& hw, TClient& c, THandle net, const TFrame& frame, uint64_t start_ns, uint64_t deliver_ns);
  // An error frame for the client, when it asked for its classes.
  void EnqueueError(THardware& hw, TClient& c, THandle net, const TFrame& error_frame, uint64_t start_ns,
                    uint64_t deliver_ns);
  // The error frame of the node's controller when its state is no longer `before`.
  void StateChanged(THardware& hw, TClient& c, THandle net, uint32_t before, uint64_t start_ns, uint64_t deliver_ns);
  // The figures of the hardware's bus.
  TBusStatistics Statistics(THardware& hw);
  void DeliverDue(THardware& hw, uint64_t now);
  void CompleteWaits();
  bool CompleteWaitsOnce();
  void CleanupNets();
  uint32_t BusState(const THardware& hw) const;
  // The state bits a client's reads and writes report: its node's and its hardware's.
  uint32_t ClientBusState(const TClient& c) const;
  // The clients of the nodes on the hardware's bus (nets at the bus's bit rates).
  std::vector<TClient*> NodesOnBus(const THardware& hw);
  THardware* Hw(THandle h);
  // Port helpers (Drox.Server.Ports.cpp).
  bool OnGoneHardware(const TClient& c);
  static TBusRate RateOf(const TNet& n);
  uint32_t PortJoin(THardware& hw, const TNet& n, std::string* why);
  uint32_t PortWrite(THardware& hw, TClient& c, const TNet& n, const TFrame& f, bool* would_wait);
  void PortAbandon(THardware& hw);  // the frames handed to the port will not come back
  std::string Refuse(uint32_t seq, uint32_t result, const std::string& why) const;
  TNet* Net(THandle h);
  TClient* Client(THandle h);

  TServerOptions FOptions;
  TClockNs FClock;
  std::map<THandle, std::unique_ptr<TClient>> FClients;
  std::map<THandle, std::unique_ptr<TNet>> FNets;
  std::vector<THardware> FHardware;
  std::map<TConnId, TConn> FConns;
  std::vector<std::pair<TConnId, std::string>> FReady;
  std::function<std::string()> FSocketCanStatus;
  std::string FsRefusal;  // why the request being handled was refused, for its reply
};

// Requests to the server from other threads of droxd's own process, without its socket: the
// socketcand connections send their frames this way. Each channel is a connection of the server
// whose request packets wait in a queue and are handled in order on the server's thread, as many
// per wake-up as have come (one eventfd wake-up for a batch, no round trip per request); a request
// whose reply is deferred holds up the channel's later ones, as on a socket. Replies go to the
// channel's handler, on the server's thread.
class TServerInbox {
 public:
  using TChannel = uint64_t;  // the channel's connection id in the server
  using TReplyHandler = std::function<void(std::string_view reply)>;
  // Requests a channel may have waiting; Post waits while that many wait, until half have gone.
  static constexpr size_t kMaxWaiting = 256;

  TServerInbox();
  ~TServerInbox();
  TServerInbox(const TServerInbox&) = delete;
  TServerInbox& operator=(const TServerInbox&) = delete;

  // -- Any thread.
  // A new channel, as a connection of process `pid`. The handler must not call the inbox.
  TChannel Open(int32_t pid, TReplyHandler on_reply);
  // Queues a request packet (header and payload, as on the socket). Waits while the channel has
  // kMaxWaiting requests waiting; false, without queuing, once the channel is cancelled or closed.
  bool Post(TChannel channel, std::string packet);
  // Ends the waits of Post on the channel and refuses further posts (the channel's user ends);
  // what was posted before is still handled.
  void Cancel(TChannel channel);
  // Waits up to timeout_ms until the server has handled every request of the channel and has
  // no reply of it deferred; false when the time ran out.
  bool Drain(TChannel channel, int timeout_ms);
  // Drops the channel: its handler is not called any more once Close returns; its connection ends
  // on the server's thread with what it still had waiting.
  void Close(TChannel channel);

  // -- The server's thread.
  int WakeFd() const { return FnWake; }
  bool Owns(TServer::TConnId conn) const { return conn >= kFirstChannel; }
  // Handles the requests waiting, in order per channel, until each channel has none left, waits
  // for a deferred reply or has had kMaxWaiting handled (then the inbox wakes again); true when it
  // handled or closed anything.
  bool Serve(TServer& server);
  // A reply for a channel (a deferred one, from TServer::TakeReplies): the channel's next requests
  // may go (at the next Serve).
  void Reply(TServer::TConnId conn, std::string_view reply);
  // Makes WakeFd readable (once until the next Serve): the server's thread serves the inbox again.
  void Wake();

 private:
  static constexpr TChannel kFirstChannel = TChannel{1} << 40;  // above every socket's id
  struct TQueue {
    int32_t pid = 0;
    bool opened = false;  // known to the server
    bool deferred = false;  // the server defers the reply of its request (under FLock)
    std::atomic<bool> cancelled{false}, closed{false};
    std::deque<std::string> waiting;
    TReplyHandler on_reply;
  };
  std::shared_ptr<TQueue> Find(TChannel channel);

  int FnWake = -1;  // eventfd
  std::atomic<bool> FfWakePending{false};
  std::mutex FLock;             // the channels and their queues
  std::condition_variable FRoom;
  std::mutex FHandlerLock;      // held while a handler runs
  std::map<TChannel, std::shared_ptr<TQueue>> FChannels;
  std::vector<TChannel> FClosed;  // closed, their connections not yet ended in the server
  TChannel FnNext = kFirstChannel;
};

}  // namespace kelo::drox
