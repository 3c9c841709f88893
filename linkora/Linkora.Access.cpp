/*
 * Wraps the eight drox access operations so each passes through Run. Only the virtual device type
 * reaches drox::access; every other type fails with the no-driver result. Run asks the
 * process-wide TLog for its level, writes an entry line, calls the operation and writes a leave
 * line built by the operation's own lambda. TLog reads its level and folder from the registry
 * once, on first use and under its mutex. ReloadLogSettings makes it read them again, then open,
 * switch or close the file.
 */
#include "Linkora.Access.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "Drox.Types.h"
#include "Registry.h"

namespace kelo::linkora::access {
namespace {

constexpr const char* kLogVersion = "4.0.2.49";
constexpr const char* kSeparator = "------------------------------------";

// Index 0, and anything outside 1 to kDeviceTypeCount - 1, gives "drox_unknown" instead of an
// index into kDeviceNames.
std::string DeviceName(int type) {
  return type >= 1 && type < drox::kDeviceTypeCount ? drox::kDeviceNames[type] : "drox_unknown";
}

// The debug log of the process.
class TLog {
 public:
  // One log per process, built on the first call; a function-local static is initialised only
  // once, even with concurrent callers.
  static TLog& Get() {
    static TLog log;
    return log;
  }

  int Level() {
    std::lock_guard g(FLock);
    EnsureSettings();
    return FnLevel;
  }

  void Reload() {
    std::lock_guard g(FLock);
    FfRead = false;
    EnsureSettings();
  }

  void Line(int level, const std::string& device, const std::string& text) {
    std::lock_guard g(FLock);
    EnsureSettings();
    // A level-1 line shows at log levels 1 to 3, a level-2 line only at 2 and 3. With no file
    // open, Write drops the line as well.
    if (FnLevel < level || FnLevel == 0) return;
    Write(device, text);
  }

 private:
  void EnsureSettings() {
    if (FfRead) return;
    // Set before reading, so a missing key or a failed open is not retried on every call, only
    // after Reload.
    FfRead = true;
    std::optional<int32_t> level;
    std::optional<std::string> path;
    {
      platform::TRegistry user;
      if (user.OpenKeyReadOnly("Software\\Kelo\\DroxApi")) {
        level = user.ReadInteger("LogLevel");
        // LogPath comes from the same key as LogLevel. A user LogLevel without a user LogPath
        // leaves the folder empty, even when the machine key has one.
        if (level) path = user.ReadString("LogPath");
      }
    }
    if (!level) {
      platform::TRegistry machine(platform::TRegistryRoot::rrLocalMachine);
      if (machine.OpenKeyReadOnly("Software\\Kelo\\DroxApi")) {
        level = machine.ReadInteger("LogLevel");
        path = machine.ReadString("LogPath");
      }
    }
    // A missing or negative level also leaves the level and the file as they were.
    if (!level || *level < 0 || *level > 3) return;  // a level above 3 is ignored
    const std::string folder = path.value_or("");
    if (*level == 0) {
      if (FnLevel > 0) Close("");
      FnLevel = 0;
      return;
    }
    // An empty folder means no file: an open file is closed with the end banner (Close with an
    // empty next), and lines are dropped while the level stays set.
    const std::string file = folder.empty() ? std::string() : folder + "/DroxApi.log";
    // A new folder closes the old file with a "Continued in" line naming the new one; Open then
    // names the old one as continued from.
    if (FFile && file != FsFile) Close(file);
    FnLevel = *level;
    if (!FFile && !file.empty()) Open(file);
  }

  void Open(const std::string& file) {
    // Only Close sets FsPreviousFile, so the continued-from line appears only after a switch of
    // files.
    const std::string previous = FsPreviousFile;
    FFile = std::fopen(file.c_str(), "a");
    if (!FFile) {
      std::fprintf(stderr, "DroxApi - Cannot open Debug Log file %s, error = %s\n", file.c_str(), std::strerror(errno));
      // A file that cannot be opened turns logging off until the next Reload.
      FnLevel = 0;
      return;
    }
    FsFile = file;
    Write("", kSeparator);
    Write("", std::string("DroxApi v") + kLogVersion + " Debug Log start");
    if (!previous.empty()) Write("", "Continued from " + previous);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    Write("", "Process id=" + std::to_string(::getpid()) + " (" + exe.filename().string() + ")");
    Write("", "LogLevel=" + std::to_string(FnLevel));
    Write("", "DLL loaded statically");
    Write("", kSeparator);
  }

  void Close(const std::string& next) {
    if (!FFile) return;
    if (next.empty()) {
      Write("", "Logging to file switched off");
      Write("", kSeparator);
      Write("", "DroxApi Debug Log end");
      Write("", kSeparator);
      std::fputs("\n", FFile);
    } else {
      Write("", "Continued in " + next);
    }
    std::fclose(FFile);
    FFile = nullptr;
    FsPreviousFile = FsFile;
    FsFile.clear();
  }

  void Write(const std::string& device, const std::string& text) {
    if (!FFile) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The millisecond part of the same instant, 0 to 999, printed with three digits: 7 gives
    // "007".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S", &tm);  // 19 characters
    // The kernel thread id, which %.4ld pads to at least four digits (123 gives "0123"). Each line
    // reads stamp.ms [tid] device: text, and the device part is left out when empty.
    const long tid = static_cast<long>(::syscall(SYS_gettid));
    if (device.empty())
      std::fprintf(FFile, "%.19s.%.3u [%.4ld] %s\n", stamp, static_cast<unsigned>(ms), tid, text.c_str());
    else
      std::fprintf(FFile, "%.19s.%.3u [%.4ld] %s: %s\n", stamp, static_cast<unsigned>(ms), tid, device.c_str(),
                   text.c_str());
    // Flushed after each line, so the file holds every line written so far even if the process
    // ends abruptly.
    std::fflush(FFile);
  }

  std::mutex FLock;
  bool FfRead = false;
  int FnLevel = 0;
  std::FILE* FFile = nullptr;
  std::string FsFile;
  std::string FsPreviousFile;
};

// Output longer than 511 characters is cut by snprintf, which still ends the buffer with a zero.
std::string Printf(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// Runs one operation: log settings, entry and exit lines. The driver layer below serialises the
// request between processes with the named mutex "Global\BusApiMutex".
template <class F, class L>
uint32_t Run(const char* op, int type, bool /*serialised*/, const std::string& entry, F&& call, L&& leave_ok) {
  TLog& log = TLog::Get();
  // Read before anything is logged: at levels 2 and 3 the entry line is the full parameter text,
  // at level 1 only the operation's name.
  const int level = log.Level();
  const std::string device = DeviceName(type);
  uint32_t r;
  // Any device type other than the virtual one fails without calling the operation, logging
  // NODRIVER with code 0200h at level 1.
  if (type != drox::kDeviceTypeVirtual) {
    log.Line(1, device, Printf("%s  ERROR %s(%.4Xh)", op, ErrorFlagNames(drox::drNoDriver).c_str(), 0x200u));
    r = drox::drNoDriver;
  } else {
    log.Line(1, device, level >= 2 ? entry : std::string(op));
    r = call();
    // A result of 0 is success, and a set top bit is a system error. On DROX_Read the
    // receive-empty flag counts as success, so its leave lambda can report an empty queue. Any
    // other result lists its flag names: 0x0201 gives "XMTFULL NODRIVER (0201h)". The leave lambda
    // runs for its text even when the level drops the line.
    if (r == 0)
      log.Line(2, device, leave_ok());
    else if (r & 0x80000000u)
      log.Line(2, device, Printf("%s -Leave  ERROR, result=%.8Xh=%s", op, r, "system error"));
    else if ((r & drox::drQRcvEmpty) && std::string(op) == "DROX_Read")
      log.Line(2, device, leave_ok());
    else
      log.Line(2, device, Printf("%s -Leave  ERROR, result=%s(%.4Xh)", op, ErrorFlagNames(r).c_str(), r));
  }
  return r;
}

}  // namespace

std::string ErrorFlagNames(uint32_t r) {
  // Each set flag adds its name and a space. Bits 10 to 12 (mask 0x1C00) are matched as patterns,
  // not as single flags: 0x1400 gives only "ILLHW ".
  if (r == 0) return "OK ";
  std::string s;
  if (r & 0x0010) s += "BUSOFF ";
  if (r & 0x40000) s += "BUSPASSIVE ";
  if (r & 0x0008) s += "BUSWARNING ";
  if (r & 0x0004) s += "BUSLIGHT ";
  if (r & 0x0008) s += "BUSHEAVY ";
  if (r & 0x0001) s += "XMTFULL ";
  if (r & 0x0002) s += "OVERRUN ";
  if (r & 0x0020) s += "QRCVEMPTY ";
  if (r & 0x0040) s += "QOVERRUN ";
  if (r & 0x0080) s += "QXMTFULL ";
  if (r & 0x0100) s += "REGTEST ";
  if (r & 0x0200) s += "NODRIVER ";
  if ((r & 0x1400) == 0x0400) s += "HWINUSE ";
  if ((r & 0x1800) == 0x0800) s += "NETINUSE ";
  if ((r & 0x1C00) == 0x1400) s += "ILLHW ";
  if ((r & 0x1C00) == 0x1C00) s += "ILLCLIENT ";
  if ((r & 0x1C00) == 0x1800) s += "ILLNET ";
  if (r & 0x2000) s += "RESOURCE ";
  if (r & 0x4000) s += "ILLPARAMTYPE ";
  if (r & 0x8000) s += "ILLPARAMVAL ";
  if (r & 0x10000) s += "UNKNOWN ";
  if (r & 0x20000) s += "ILLFUNCTION";
  if (r & 0x80000) s += "ILLMODE";
  return s;
}

// Reads the settings at once, so a changed level, folder or switch-off takes effect before the
// next operation.
void ReloadLogSettings() { TLog::Get().Reload(); }

uint32_t DROX_GetHwParam(int type, THandle hw, uint32_t param, void* buffer, uint32_t len) {
  // A null buffer is refused before Run, so no log line is written.
  if (!buffer) return drox::drIllParamVal;
  return Run(
      "DROX_GetHwParam", type, true, Printf("DROX_GetHwParam -Enter  hw=%u, param=%u, buffLen=%u", hw, param, len),
      [&] { return drox::access::GetHwParam(type, hw, param, buffer, len); },
      [&] {
        // Text parameters are logged as a string from the buffer. Other parameters are logged as
        // the first min(len, 4) bytes, read into a zeroed uint32_t in host byte order.
        if (drox::IsTextParam(param))
          return Printf("DROX_GetHwParam -Leave  OK, value=\"%s\"", static_cast<const char*>(buffer));
        uint32_t v = 0;
        std::memcpy(&v, buffer, std::min<uint32_t>(len, 4));
        return Printf("DROX_GetHwParam -Leave  OK, value=%u", v);
      });
}

uint32_t DROX_Read(int type, THandle client, TDroxMsg* msg, THandle* rcv_net, TDroxTime* time) {
  if (!msg) return drox::drIllParamVal;
  // The receiving net goes to a local first. Only the leave lambda copies it to rcv_net, and that
  // lambda runs on success or an empty-queue result at any log level, so other errors leave
  // rcv_net untouched.
  THandle net = 0;
  uint32_t result = 0;
  return Run(
      "DROX_Read", type, true, Printf("DROX_Read -Enter  client=%d", client),
      [&] { return result = drox::access::Read(type, client, msg, &net, time); },
      [&] {
        if (rcv_net) *rcv_net = net;
        if (result & drox::drQRcvEmpty) return Printf("DROX_Read -Leave  OK, hClient=%u, Queue Empty", client);
        std::string s = Printf("DROX_Read -Leave  OK, client=%u, rcvNet=%u, msg=%.3X %u", client, net, msg->id, msg->len);
        // At most 8 data bytes are logged, whatever msg->len says.
        for (int i = 0; i < msg->len && i < 8; ++i) s += Printf(" %.2X", msg->data[i]);
        return s;
      });
}

uint32_t DROX_Write(int type, THandle client, THandle net, const TDroxMsg* msg, const TDroxTime* send_time) {
  if (!msg) return drox::drIllParamVal;
  // The entry text is built before Run from the message, with at most 8 data bytes and 0 for a
  // null send_time.
  std::string entry = Printf("DROX_Write -Enter  client=%u, net=%u, msg=%.3X %u", client, net, msg->id, msg->len);
  for (int i = 0; i < msg->len && i < 8; ++i) entry += Printf(" %.2X", msg->data[i]);
  entry += Printf(", sendTime.millis=%u", send_time ? send_time->millis : 0u);
  return Run(
      "DROX_Write", type, true, entry, [&] { return drox::access::Write(type, client, net, msg, send_time); },
      [] { return std::string("DROX_Write -Leave  OK"); });
}

uint32_t DROX_RegisterMessages(int type, THandle client, THandle net, uint32_t from, uint32_t to, uint8_t ext) {
  return Run(
      "DROX_RegisterMessages", type, true,
      Printf("DROX_RegisterMessages -Enter  client=%u, net=%u, IDfrom=%Xh, IDto=%Xh, extended=%u", client, net, from,
             to, ext),
      [&] { return drox::access::RegisterMessages(type, client, net, from, to, ext); },
      [] { return std::string("DROX_RegisterMessages -Leave  OK"); });
}

uint32_t DROX_RemoveAllMsgs(int type, THandle client, THandle net) {
  return Run(
      "DROX_RemoveAllMsgs", type, false, Printf("DROX_RemoveAllMsgs -Enter  hClient=%u", client),
      [&] { return drox::access::RemoveAllMsgs(type, client, net); },
      [] { return std::string("DROX_RemoveAllMsgs -Leave  OK"); });
}

uint32_t DROX_ResetClient(int type, THandle client) {
  return Run(
      "DROX_ResetClient", type, true, Printf("DROX_ResetClient -Enter  client=%u", client),
      [&] { return drox::access::ResetClient(type, client); }, [] { return std::string("DROX_ResetClient -Leave  OK"); });
}

uint32_t DROX_ResetHardware(int type, THandle hw) {
  return Run(
      "DROX_ResetHardware", type, true, Printf("DROX_ResetHardware -Enter  hw=%u", hw),
      [&] { return drox::access::ResetHardware(type, hw); }, [] { return std::string("DROX_ResetHardware -Leave  OK"); });
}

uint32_t DROX_SetClientParam(int type, THandle client, uint32_t param, uint32_t value) {
  return Run(
      "DROX_SetClientParam", type, true,
      Printf("DROX_SetClientParam -Enter  hClient=%u, param=%u, value=%u", client, param, value),
      [&] { return drox::access::SetClientParam(type, client, param, value); },
      [] { return std::string("DROX_SetClientParam -Leave  OK"); });
}

}  // namespace kelo::linkora::access
