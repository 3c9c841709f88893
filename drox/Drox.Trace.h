// A time-stamped trace of bus exchanges, for finding where the time of a frame-and-answer pair
// goes. When the environment variable DROX_TRACE names a file, droxd and every user of the client
// library append one line per event to it:
//   <CLOCK_MONOTONIC µs> <pid>/<thread id> <text>
// Lines of all processes interleave in time order (one append per line). Off, a trace point
// costs one test of a flag.
#pragma once

namespace kelo::drox {

// True when DROX_TRACE was set (read once per process).
bool TraceOn();
// Appends one line; printf-style. Call only when TraceOn().
void TraceLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kelo::drox

// A trace point that builds its text only when tracing.
#define DROX_TRACE(...)                                              \
  do {                                                               \
    if (::kelo::drox::TraceOn()) ::kelo::drox::TraceLine(__VA_ARGS__); \
  } while (0)
