// The TRC reader: trace files of adapter tools, versions 1.0 to 2.1.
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

namespace {

// Milliseconds with up to three decimals ("1059.9", "123.456") as µs.
bool ReadMilliseconds(std::string_view s, int64_t* us) {
  // ReadTime takes the text as seconds, so "1059.9" gives 1059900000, and dividing by 1000 gives
  // 1059900 µs. Since ReadTime keeps six decimals, only three decimals of the milliseconds
  // survive.
  int64_t whole_us = 0;
  if (!ReadTime(s, &whole_us)) return false;  // read as seconds: 1000 times the µs
  *us = whole_us / 1000;
  return true;
}

// The columns of a frame line of a trace's version, where its header names none.
const char* TrcColumns(int version) {
  // The frame-line layout of each version. A version the switch does not name, 2.1 among them,
  // gets the full nine columns. 10, the reader's value before any ";$FILEVERSION" line, gets the
  // layout of 1.0.
  switch (version) {
    case 10: return "NOILD";
    case 11: return "NOTILD";
    case 12: return "NOBTILD";
    case 13: return "NOBTIRLD";
    case 20: return "NOTIdlD";
    default: return "NOTBIdRLD";
  }
}

}  // namespace

// Comment lines only update the version and the column letters and yield 0. A frame line is cut
// into blank-separated fields, one per column letter in order, and then read by the letters it
// filled.
int TLogReader::NextTrc(std::string_view line, TLogRecord* r, std::string* why) {
  std::string_view s = Trim(line);
  if (s.empty()) return 0;
  if (s[0] == ';') {
    if (StartsWithNoCase(s, ";$FILEVERSION=")) {
      const std::string_view v = Trim(s.substr(14));
      // "1.1" gives 11 and "2.1" gives 21. A value not shaped like digit-dot-digit falls back to
      // 10. Clearing the columns lets the new version's default layout apply until a ";$COLUMNS"
      // line names one.
      FnTrcVersion = v.size() >= 3 && v[1] == '.' ? (v[0] - '0') * 10 + (v[2] - '0') : 10;
      FsTrcColumns.clear();
    } else if (StartsWithNoCase(s, ";$COLUMNS=")) {
      FsTrcColumns.clear();
      // "N,O,T,B,I,d,R,L,D" becomes "NOTBIdRLD"; commas and blanks are dropped.
      for (const char c : s.substr(10))
        if (c != ',' && !IsSpace(c)) FsTrcColumns += c;
    }
    return 0;
  }
  const std::string_view columns =
      FsTrcColumns.empty() ? std::string_view(TrcColumns(FnTrcVersion)) : std::string_view(FsTrcColumns);
  // One slot per 7-bit letter. Letters that are not in the layout stay empty, and later steps rely
  // on that: an empty B becomes channel "1", an empty l sends the length through L, and an empty
  // 1.x type counts as a data frame.
  std::string_view cols[128];
  // The field of a column letter (an index of plain char would be signed).
  const auto col = [&cols](char c) -> std::string_view& { return cols[static_cast<unsigned char>(c) & 127]; };
  std::string_view data;
  for (const char c : columns) {
    // D is the last column and takes the whole remaining text, because it holds several
    // blank-separated bytes or "RTR".
    if (c == 'D') {
      data = Trim(s);
      break;
    }
    const std::string_view f = Field(s);
    if (f.empty()) {
      *why = "fewer columns than the trace's header names (" + std::string(columns) + ")";
      return -1;
    }
    col(c) = f;
  }
  if (!ReadMilliseconds(col('O'), &r->time_us)) {
    *why = "bad time offset " + QuotedExcerpt(col('O'));
    return -1;
  }
  const std::string_view type = col('T');
  const bool v2 = FnTrcVersion >= 20;
  r->frame = TFrame{};
  r->error_frame = false;
  r->line = FnLine;
  r->channel = col('B').empty() ? std::string_view("1") : col('B');
  // Version 2.x marks the direction in its d column, while 1.1 writes "Rx" or "Tx" in the type
  // column itself.
  r->tx = col('d') == "Tx" || (!v2 && type == "Tx");
  TFrame& f = r->frame;
  if (v2) {
    if (type == "ER") return r->frame = PlainErrorFrame(), r->error_frame = true, 1;
    if (type == "FD" || type == "FB" || type == "FE" || type == "BI") {
      f.type |= mtFd;
      if (type == "FB" || type == "BI") f.type |= mtBrs;
      if (type == "FE" || type == "BI") f.type |= mtEsi;
    } else if (type == "RR") {
      f.type |= mtRtr;
    } else if (type != "DT") {
      return 0;  // status, error counters, events
    }
  } else if (type == "Error") {
    return r->frame = PlainErrorFrame(), r->error_frame = true, 1;
  } else if (!type.empty() && type != "Rx" && type != "Tx") {
    return 0;  // warnings, information
  }
  std::string_view id = col('I');
  if (!v2 && id == "FFFFFFFF") return 0;  // bus information of version 1.0
  uint32_t v = 0;
  // Four digits ("0123") make a standard identifier, limited to 0x7FF, so "0800" is bad. More
  // digits ("18FEF100") make an extended one, limited to 0x1FFFFFFF.
  const bool extended = id.size() > 4;
  if (!ReadNumber(id, 16, &v) || v > (extended ? 0x1FFFFFFFu : 0x7FFu)) {
    *why = "bad identifier " + QuotedExcerpt(id);
    return -1;
  }
  f.id = v;
  if (extended) f.type |= mtExtended;
  uint32_t length = 0;
  // A length column l is read only when a ";$COLUMNS" header names it. Otherwise the DLC is
  // converted: through the FD table for CAN FD frames, and for classic frames capped at 8, so DLC
  // 12 gives 8 bytes.
  if (!col('l').empty()) {
    if (!ReadNumber(col('l'), 10, &length) || length > 64) {
      *why = "bad data length " + QuotedExcerpt(col('l'));
      return -1;
    }
  } else {
    uint32_t dlc = 0;
    if (!ReadNumber(col('L'), 10, &dlc) || dlc > 15) {
      *why = "bad data length code " + QuotedExcerpt(col('L'));
      return -1;
    }
    length = (f.type & mtFd) ? FdDlcToLength(static_cast<uint8_t>(dlc)) : std::min<uint32_t>(dlc, 8);
  }
  // In 1.x a remote frame says "RTR" in the data column; its length stays, but no bytes are read.
  if (!v2 && data.substr(0, 3) == "RTR") f.type |= mtRtr;
  f.len = static_cast<uint8_t>(length);
  if (!(f.type & mtRtr))
    for (uint32_t i = 0; i < length; ++i) {
      const std::string_view byte = Field(data);
      uint32_t b = 0;
      if (!ReadNumber(byte, 16, &b) || b > 255) {
        *why = byte.empty() ? "fewer data bytes than the length says" : "bad data byte " + QuotedExcerpt(byte);
        return -1;
      }
      f.data[i] = static_cast<uint8_t>(b);
    }
  // The fields read one by one can still combine into a frame CheckFrame rejects; that counts as a
  // bad line.
  if (CheckFrame(f) != drOk) {
    *why = "not a valid frame (identifier " + QuotedExcerpt(id) + ", " + std::to_string(length) + " bytes)";
    return -1;
  }
  return 1;
}

}  // namespace kelo::drox
