/*
 * Writes the time-stamped trace lines of DROX_TRACE: TraceFd opens the named file once per
 * process, TraceOn tests whether that open succeeded, and TraceLine formats one line and appends
 * it in a single write.
 */
#include "Drox.Trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kelo::drox {

namespace {

int TraceFd() {
  // A function-local static, so the environment is read and the file opened on the first call
  // only; an unset or empty variable, or a failed open, leaves -1 and tracing off.
  static const int fd = [] {
    const char* path = std::getenv("DROX_TRACE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

bool TraceOn() { return TraceFd() >= 0; }

void TraceLine(const char* fmt, ...) {
  const int fd = TraceFd();
  if (fd < 0) return;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[512];
  int n = std::snprintf(line, sizeof line, "%llu %d/%ld ",
                        static_cast<unsigned long long>(ts.tv_sec) * 1000000ull + static_cast<unsigned long long>(ts.tv_nsec) / 1000u,
                        static_cast<int>(::getpid()), static_cast<long>(::syscall(SYS_gettid)));
  va_list args;
  va_start(args, fmt);
  n += std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, fmt, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what fit, so n is clamped to 510 to keep the
  // newline inside the 512 bytes.
  if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
  line[n++] = '\n';
  (void)!::write(fd, line, static_cast<size_t>(n));  // one append: lines of processes do not mix
}

}  // namespace kelo::drox
