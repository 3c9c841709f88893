// The ASC reader: one event per line with its time in seconds.
#include "Drox.LogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Drox.FrameText.h"
#include "Drox.LogText.h"
#include "NumberReaders.h"

namespace kelo::drox {

using namespace logtext;

// Yields 0 for a line that is not a frame, 1 with *r filled, or -1 with *why set. A "base" line
// sets FnBase for the lines after it: "dec" gives 10 and any other word gives 16. Identifiers and
// data bytes are read in that base, while DLC fields are always hex and the FD size is always
// decimal.
int TLogReader::NextAsc(std::string_view line, TLogRecord* r, std::string* why) {
  std::string_view s = Trim(line);
  if (s.empty() || s.substr(0, 2) == "//") return 0;
  if (StartsWithNoCase(s, "base ")) {
    std::string_view rest = s.substr(5);
    const std::string_view base = Field(rest);
    FnBase = EqualsNoCase(base, "dec") ? 10 : 16;
    return 0;
  }
  // Header and block lines, and every event that does not begin with a time: not frames.
  if (s[0] < '0' || s[0] > '9') return 0;
  const std::string_view time = Field(s);
  if (!ReadTime(time, &r->time_us)) {
    *why = "bad time " + QuotedExcerpt(time);
    return -1;
  }
  // A classic line has the channel, then the identifier, then the direction. A CANFD line has the
  // channel, then the direction, then the identifier, as the two branches below read them.
  std::string_view first = Field(s);
  const bool fd = first == "CANFD";
  if (fd) first = Field(s);
  // A channel number, else another kind of event ("Start of measurement", "Statistic: ...").
  uint32_t channel = 0;
  if (!ReadNumber(first, 10, &channel)) return 0;
  r->channel = first;
  r->line = FnLine;
  r->frame = TFrame{};
  r->error_frame = false;
  std::string_view id, direction;
  if (fd) {
    direction = Field(s);
    id = Field(s);
  } else {
    id = Field(s);
    direction = Field(s);
  }
  // "ErrorFrame" can stand in either place, so both the classic and the CANFD layout are
  // recognised.
  if (EqualsNoCase(id, "ErrorFrame") || EqualsNoCase(direction, "ErrorFrame")) {
    r->frame = PlainErrorFrame();  // the form says no more of it
    r->error_frame = true;
    r->tx = false;
    return 1;
  }
  if (direction != "Rx" && direction != "Tx") return 0;  // chip status, statistics and other events
  r->tx = direction == "Tx";
  bool extended = false;
  // A trailing 'x' marks an extended identifier, so "1ABx" is read as 0x1AB with mtExtended. The
  // range check then allows up to 0x1FFFFFFF instead of 0x7FF.
  if (!id.empty() && (id.back() == 'x' || id.back() == 'X')) {
    extended = true;
    id.remove_suffix(1);
  }
  uint32_t v = 0;
  if (!ReadNumber(id, FnBase, &v) || v > (extended ? 0x1FFFFFFFu : 0x7FFu)) {
    *why = "bad identifier " + QuotedExcerpt(id);
    return -1;
  }
  TFrame& f = r->frame;
  f.id = v;
  if (extended) f.type |= mtExtended;
  uint32_t length = 0;
  if (fd) {
    std::string_view brs = Field(s);
    // The FD fields are brs, esi, dlc and size, and a non-digit word before brs is skipped as a
    // name.
    if (!brs.empty() && !(brs[0] >= '0' && brs[0] <= '9')) brs = Field(s);  // a symbolic name came first
    const std::string_view esi = Field(s), dlc = Field(s), size = Field(s);
    uint32_t dlcValue = 0;
    if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1") || !ReadNumber(dlc, 16, &dlcValue) || dlcValue > 15 ||
        !ReadNumber(size, 10, &length) || length > 64) {
      *why = "bad CAN FD fields after identifier " + QuotedExcerpt(id);
      return -1;
    }
    f.type |= mtFd;
    if (brs == "1") f.type |= mtBrs;
    if (esi == "1") f.type |= mtEsi;
    // A size of 0 with a nonzero DLC, e.g. DLC 8 and size 0, is how the line would show a remote
    // request, which CAN FD has not.
    if (length == 0 && dlcValue != 0) {
      *why = "a CAN FD frame cannot be a remote frame";
      return -1;
    }
  } else {
    const std::string_view kind = Field(s);
    const std::string_view dlc = Field(s);
    if (kind == "r" || kind == "R") {
      f.type |= mtRtr;
      if (!dlc.empty() && (!ReadNumber(dlc, 16, &length) || length > 8)) {
        *why = "bad length of a remote frame";
        return -1;
      }
      f.len = static_cast<uint8_t>(length);
      return 1;
    }
    if ((kind != "d" && kind != "D") || !ReadNumber(dlc, 16, &length) || length > 15) {
      *why = "expected \"d LENGTH DATA\" after the direction";
      return -1;
    }
    // For example, DLC 0xC reads 8 data bytes and gives a length of 8.
    length = length > 8 ? 8 : length;  // a classic DLC above 8 still carries 8 bytes
  }
  for (uint32_t i = 0; i < length; ++i) {
    const std::string_view byte = Field(s);
    uint32_t b = 0;
    if (!ReadNumber(byte, FnBase, &b) || b > 255) {
      *why = byte.empty() ? "fewer data bytes than the length says" : "bad data byte " + QuotedExcerpt(byte);
      return -1;
    }
    f.data[i] = static_cast<uint8_t>(b);
  }
  f.len = static_cast<uint8_t>(length);
  // Only the FD size can fail here: for example, a size of 13 is not one of 12, 16, 20 and so on.
  if (CheckFrame(f) != drOk) {
    *why = "a length of " + std::to_string(length) + " bytes is not a CAN FD length";
    return -1;
  }
  return 1;
}

}  // namespace kelo::drox
