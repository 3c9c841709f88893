// droxd's parameters by number (Drox.Types.h): of hardware, nets and clients.
#include <cstring>

#include "Drox.Server.h"

namespace kelo::drox {

namespace {

// The 4 bytes of v in the host's byte order.
std::string U32Bytes(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

// Each case sets either a number or a text. The shared tail then encodes it: a text with a
// terminating NUL, which needs buflen of at least its length plus 1 (a 4-character name needs 5),
// or a number in 4 bytes.
uint32_t TServer::DoGetParam(uint8_t object, THandle h, uint32_t number, uint32_t buflen, std::string* value) {
  std::optional<uint32_t> num;
  std::optional<std::string> text;
  switch (object) {
    case poHardware: {
      THardware* hw = Hw(h);
      if (!hw) return drIllHw;
      switch (number) {
        case hpChannel: num = hw->port ? 1u : hw->channel; break;
        case hpChannelCount: num = hw->port ? 1u : static_cast<uint32_t>(FOptions.hardware_count); break;
        case hpName: text = hw->port ? hw->port->Name() : "DROX Virtual"; break;
        case hpKind: num = hw->port ? hw->port->Kind() : uint32_t{hkVirtual}; break;
        case hpBitrateFixed: num = hw->port && hw->port->BitrateFixed() ? 1u : 0u; break;
        case hpNet: num = hw->net; break;
        case hpBusState: {
          // The hardware's own state, and the worst of the nodes on its bus.
          uint32_t worst = 0;
          for (const TClient* c : NodesOnBus(*hw)) worst |= c->errors.State();
          // The nodes' states are ORed together, then narrowed to bus off if any node is bus off,
          // else to passive if any is passive. The result is added to the hardware's own state.
          num = BusState(*hw) | ((worst & drBusOff) ? uint32_t{drBusOff} : (worst & drBusPassive) ? uint32_t{drBusPassive} : worst);
          break;
        }
        case hpFramesCarried: num = static_cast<uint32_t>(hw->carried); break;
        case hpBusLoad: {
          TBusStatistics st;
          hw->meter.Fill(NowNs(), &st);
          // Nanoseconds busy in the last second, given as milliseconds. For example, 250,000,000
          // ns gives 250, a quarter of the bus time.
          num = static_cast<uint32_t>(st.busy_ns_last_second / 1000000u);
          break;
        }
        case hpErrorFrames: num = static_cast<uint32_t>(hw->error_frames); break;
        // Nanoseconds of error time, given in microseconds.
        case hpErrorBusTime: num = static_cast<uint32_t>(hw->error_ns / 1000u); break;
        default: return drIllParamType;
      }
      break;
    }
    case poNet: {
      TNet* n = Net(h);
      if (!n) return drIllNet;
      switch (number) {
        case npHardware: num = n->hw; break;
        case npNominalBitrate: num = n->nominal.Bitrate(); break;
        case npName: text = n->name; break;
        case npDataBitrate: num = n->fd ? n->data.Bitrate() : 0; break;
        case npBtr: num = n->btr; break;
        case npClientCount: num = static_cast<uint32_t>(n->clients.size()); break;
        case npFd: num = n->fd ? 1 : 0; break;
        case npFdIso: num = n->iso ? 1 : 0; break;
        default: return drIllParamType;
      }
      break;
    }
    case poClient: {
      TClient* c = Client(h);
      if (!c) return drIllClient;
      switch (number) {
        case cpName: text = c->name; break;
        case cpQueueCapacity: num = c->capacity; break;
        case cpQueueCount: num = static_cast<uint32_t>(c->queue.size()); break;
        case cpFramesLost: num = c->lost_total; break;
        case cpNet: num = c->net; break;
        case cpReception: num = c->reception ? 1 : 0; break;
        case cpListenOnly: num = c->listen_only ? 1 : 0; break;
        case cpStartOfFrameTime: num = c->sof_time ? 1 : 0; break;
        case cpBusState: num = ClientBusState(*c); break;
        case cpTxErrorCount: num = c->errors.tec; break;
        case cpRxErrorCount: num = c->errors.rec; break;
        case cpErrorMask: num = c->error_mask; break;
        default: return drIllParamType;
      }
      break;
    }
    default:
      return drIllParamType;
  }
  if (text) {
    if (buflen < text->size() + 1) return drIllParamVal;
    *value = *text + std::string(1, '\0');
  } else {
    if (buflen < 4) return drIllParamVal;
    *value = U32Bytes(*num);
  }
  return drOk;
}

uint32_t TServer::DoSetParam(uint8_t object, THandle h, uint32_t number, const std::string& value) {
  if (IsTextParam(number)) {
    // Of the text parameters, only a client's name can be set. The value is cut at its first NUL
    // and must pass PrintableName with a limit of 63.
    if (object == poClient && number == cpName) {
      TClient* c = Client(h);
      if (!c) return drIllClient;
      std::string s = value.substr(0, value.find('\0'));
      if (!PrintableName(s, 63)) return drIllParamVal;
      c->name = s;
      return drOk;
    }
  }
  // Numeric values take 1 to 4 bytes. For other sizes the handle is still checked first, so a
  // missing object gets its own error before drIllParamVal or drIllParamType.
  if (value.empty() || value.size() > 4) {
    if (object == poHardware && !Hw(h)) return drIllHw;
    if (object == poNet && !Net(h)) return drIllNet;
    if (object == poClient && !Client(h)) return drIllClient;
    return IsTextParam(number) ? drIllParamType : drIllParamVal;
  }
  uint32_t v = 0;
  // With fewer than 4 bytes, the rest of v stays zero.
  std::memcpy(&v, value.data(), value.size());
  switch (object) {
    case poHardware:
      return Hw(h) ? drIllParamType : drIllHw;  // hardware parameters are read only
    case poNet: {
      TNet* n = Net(h);
      if (!n) return drIllNet;
      if (number != npFdIso) return drIllParamType;
      if (v > 1) return drIllParamVal;
      n->iso = v == 1;
      return drOk;
    }
    case poClient: {
      TClient* c = Client(h);
      if (!c) return drIllClient;
      switch (number) {
        case cpQueueCapacity:
          // Capacity must be from 1 to 65536. When it shrinks below the queued count, the frames
          // over it are dropped and counted. With 10 queued and a new capacity of 6, 4 are dropped
          // and lost_total rises by 4.
          if (v < 1 || v > 65536) return drIllParamVal;
          c->capacity = v;
          while (c->queue.size() > v) {  // frames beyond the new capacity are lost, oldest kept
            c->queue.pop_back();
            ++c->lost_total;
            c->overrun_unreported = true;
          }
          return drOk;
        case cpReception: c->reception = v != 0; return drOk;
        case cpListenOnly: c->listen_only = v != 0; return drOk;
        case cpStartOfFrameTime: c->sof_time = v != 0; return drOk;
        // Bits outside kErrClassMask are dropped, not refused.
        case cpErrorMask: c->error_mask = v & kErrClassMask; return drOk;
        default: return drIllParamType;
      }
    }
    default:
      return drIllParamType;
  }
}


}  // namespace kelo::drox
