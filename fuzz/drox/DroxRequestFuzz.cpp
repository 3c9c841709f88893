// Feeds droxd's request handling with packets from the fuzzer: byte 0 of each chunk picks one of
// four connections (and sometimes closes it), byte 1 the chunk's length, byte 2 how far the clock
// moves. The server must answer or defer every packet without crashing or growing without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Drox.Server.h"

using namespace kelo::drox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t now = 1000000000;
  TServerOptions o;
  o.queue_capacity = 8;
  TServer server(o, [&now] { return now; });
  for (int c = 0; c < 4; ++c) server.OpenConnection(c, 100 + c % 2);
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t sel = data[pos];
    const size_t len = data[pos + 1];
    now += static_cast<uint64_t>(data[pos + 2]) * 50000;  // up to 12.75 ms per step
    pos += 3;
    const size_t n = len < size - pos ? len : size - pos;
    const TServer::TConnId conn = sel & 3;
    if ((sel & 0xF0) == 0xF0) {
      server.CloseConnection(conn);
      server.OpenConnection(conn, 100 + static_cast<int>(conn % 2));
    } else if (!server.HasDeferred(conn)) {
      server.Handle(conn, std::string_view(reinterpret_cast<const char*>(data + pos), n));
    }
    pos += n;
    server.Advance();
    server.TakeReplies();
  }
  return 0;
}
