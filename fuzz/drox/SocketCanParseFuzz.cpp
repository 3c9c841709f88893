// Feeds what droxd reads from the kernel and from its own wire into the SocketCAN parsers: a netlink
// link message, a socket's frame bytes and the status record. None may read past its input or crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Drox.SocketCan.h"

using namespace kelo::drox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCanLink link;
  if (ParseCanLinkMessage(data, size, &link)) (void)BusStateBits(link.up, link.state);
  TCanReceived rx;
  if (FromKernelFrame(data, size, &rx) && rx.error) (void)StateAfterErrorFrame(clsErrorActive, rx);
  TSocketCanStatus status;
  if (DecodeSocketCanStatus(std::string_view(reinterpret_cast<const char*>(data), size), &status))
    (void)SocketCanStatusText(status);
  return 0;
}
