/*
 * Encodes and decodes the socketcand text protocol. TSocketcandStream buffers received bytes,
 * drops what lies outside '<' and '>' and hands out trimmed message bodies. SocketcandWords splits
 * a body at blanks, and its word vectors feed ReadSocketcandFrame and SocketcandSendFrame, which
 * fill a TFrame once identifier, length and data have been checked. SocketcandFrame and
 * SocketcandSend go the other way and produce whole "< ... >" messages in upper-case hex.
 * Identifiers and intervals have readers of their own with the range rules, and SocketcandExcerpt
 * makes a peer's bytes fit for a log line.
 */
#include "Drox.SocketcandProtocol.h"

#include <cstdio>

#include "NumberReaders.h"

namespace kelo::drox {

namespace {

// Blank in the protocol's sense: space, tab, CR and LF separate words and may lie between messages
// without counting as garbage.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Digits of `base`, nothing else (no sign, no blank), at most 64 bits.
bool ReadNumber(std::string_view s, unsigned base, uint64_t* v) {
  const auto n = platform::ReadDigits(s, base);
  // On failure *v is left as the caller set it.
  if (n) *v = *n;
  return n.has_value();
}

// Two upper-case hex digits per byte, high nibble first: {0x1A, 0x05} appends "1A05".
void AppendHex(std::string& out, const uint8_t* data, int len) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < len; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
}

// Data as one run of hex digits ("1122AB").
bool ReadHexRun(std::string_view s, TFrame* f) {
  // The data array's size is the limit on the bytes read, and the count reported becomes the
  // frame's length.
  const auto n = platform::ReadHexBytes(s, f->data.data(), f->data.size());
  if (!n) return false;
  f->len = static_cast<uint8_t>(*n);
  return true;
}

}  // namespace

// Garbage before the next '<' is counted and dropped.
void TSocketcandStream::SkipToMessage() {
  // Afterwards the buffer is empty or starts with '<'; anything else that is not blank, a stray
  // '>' included, adds to Garbage().
  size_t start = 0;
  while (start < FsBuffer.size() && FsBuffer[start] != '<') {
    if (!IsBlank(FsBuffer[start])) ++FnGarbage;
    ++start;
  }
  FsBuffer.erase(0, start);
}

bool TSocketcandStream::Take(std::string_view bytes) {
  FsBuffer.append(bytes);
  SkipToMessage();
  // Every message is held to the limit, whether it ends in this read or not: a long message is
  // refused even when its end comes in the same read as its start, or after other messages.
  for (size_t at = 0; at < FsBuffer.size();) {
    // at always points at a '<' here.
    const size_t end = FsBuffer.find('>', at);
    const size_t stop = end == std::string::npos ? FsBuffer.size() : end;
    // stop - at - 1 is the number of bytes between '<' and its '>' or, for an unfinished message,
    // the buffer's end: "<abc>" with at 0 and end 4 gives 3. An unfinished message already over
    // the limit fails now instead of growing without bound.
    if (stop - at - 1 > kMaxSocketcandMessage) return false;
    if (end == std::string::npos) break;
    // The bytes up to the next '<' are not checked here, since Next skips them.
    at = FsBuffer.find('<', end + 1);
    if (at == std::string::npos) break;
  }
  return true;
}

std::optional<std::string> TSocketcandStream::Next() {
  SkipToMessage();
  const size_t end = FsBuffer.find('>');
  // Only complete messages are handed out; a partial one waits for the next Take.
  if (FsBuffer.empty() || end == std::string::npos) return std::nullopt;
  // The buffer starts with '<' here, so the body runs from index 1 to just before the '>': "< hi
  // >" gives " hi ", trimmed to "hi".
  std::string_view m(FsBuffer.data() + 1, end - 1);
  while (!m.empty() && IsBlank(m.front())) m.remove_prefix(1);
  while (!m.empty() && IsBlank(m.back())) m.remove_suffix(1);
  std::string out(m);
  // The '>' goes with the message, so the next call starts after it.
  FsBuffer.erase(0, end + 1);
  return out;
}

std::vector<std::string_view> SocketcandWords(std::string_view m) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < m.size()) {
    while (i < m.size() && IsBlank(m[i])) ++i;
    size_t j = i;
    while (j < m.size() && !IsBlank(m[j])) ++j;
    // Runs of blanks yield no empty words: "  open   Sim " gives two words.
    if (j > i) words.push_back(m.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string SocketcandFrame(const TFrame& f, int64_t time_us) {
  char head[64];
  const bool fd = (f.type & mtFd) != 0;
  // Extended identifiers get eight digits and standard ones three, which SocketcandId reads back
  // as the same kind; time_us 1700000000123456 prints as "1700000000.123456".
  const int n = std::snprintf(head, sizeof head, (f.type & mtExtended) ? "< %s %08X %lld.%06lld " : "< %s %03X %lld.%06lld ",
                              fd ? "fdframe" : "frame", f.id, static_cast<long long>(time_us / 1000000),
                              static_cast<long long>(time_us % 1000000));
  std::string s(head, static_cast<size_t>(n));
  if (fd) {
    // The FD flags as one hex digit: bit-rate switch 1, error state indicator 2, both 3.
    s += "0123456789ABCDEF"[((f.type & mtBrs) ? 1 : 0) | ((f.type & mtEsi) ? 2 : 0)];
    s += ' ';
  }
  AppendHex(s, f.data.data(), f.len);
  // An empty frame still has its (empty) data field, so that readers splitting at blanks find it.
  s += " >";
  return s;
}

// The "frame" message read back: the data as one run of hex digits, or a word per byte.
bool ReadSocketcandFrame(const std::vector<std::string_view>& w, TFrame* f) {
  *f = TFrame{};
  bool extended = false;
  // At least three words: the name, the identifier and a time word, which is not read.
  if (w.size() < 3 || w[0] != "frame" || !SocketcandId(w[1], &f->id, &extended)) return false;
  if (extended) f->type |= mtExtended;
  std::vector<uint8_t> bytes;
  // A single even-length data word is read as one hex run ("1122" gives two bytes); anything else,
  // a lone odd-length word included, must be one or two hex digits per word.
  if (w.size() == 4 && w[3].size() % 2 == 0) {
    bytes.resize(w[3].size() / 2);
    if (!platform::ReadHexBytes(w[3], bytes.data(), bytes.size())) return false;
  } else {
    for (size_t i = 3; i < w.size(); ++i) {
      const auto v = w[i].size() <= 2 ? platform::ReadDigits(w[i], 16, 0xFF) : std::nullopt;
      if (!v) return false;
      bytes.push_back(static_cast<uint8_t>(*v));
    }
  }
  // A classic frame holds at most eight bytes.
  if (bytes.size() > 8) return false;
  std::copy(bytes.begin(), bytes.end(), f->data.begin());
  f->len = static_cast<uint8_t>(bytes.size());
  return CheckFrame(*f) == drOk;
}

bool SocketcandInterval(uint64_t sec, uint64_t usec, int64_t* interval_us) {
  // Compared before they are added, so that no sum wraps.
  constexpr uint64_t kMax = static_cast<uint64_t>(kMaxSocketcandInterval_us);
  // With sec at most 86400 and usec at most a day in microseconds, the sum stays under twice the
  // limit; sec 86400 with usec 1 makes 86400000001, which the next check refuses.
  if (sec > kMax / 1000000 || usec > kMax) return false;
  const uint64_t total = sec * 1000000 + usec;
  if (total > kMax) return false;
  *interval_us = static_cast<int64_t>(total);
  return true;
}

bool SocketcandId(std::string_view text, uint32_t* id, bool* extended) {
  uint64_t v = 0;
  // One to eight hex digits, no sign.
  if (text.empty() || text.size() > 8 || !ReadNumber(text, 16, &v)) return false;
  *extended = text.size() > 3;
  if (v > (*extended ? 0x1FFFFFFFu : 0x7FFu)) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

std::string SocketcandSend(const TFrame& f) {
  char head[32];
  // The length as one hex digit, which for 0 to 8 is the same as decimal.
  std::snprintf(head, sizeof head, (f.type & mtExtended) ? "< send %08X %X" : "< send %03X %X", f.id, f.len);
  std::string text = head;
  for (int i = 0; i < f.len; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", f.data[static_cast<size_t>(i)]);
    text += b;
  }
  return text + " >";
}

bool SocketcandSendFrame(const std::vector<std::string_view>& w, TFrame* f, std::string* error) {
  *f = TFrame{};
  bool extended = false;
  // The comma expression sets the error text and yields false.
  if (w.size() < 2 || !SocketcandId(w[1], &f->id, &extended)) return *error = "bad identifier", false;
  if (extended) f->type |= mtExtended;
  if (w[0] == "fdsend") {
    uint64_t flags = 0;
    // FLAGS must be exactly one hex digit.
    if (w.size() < 3 || w[2].size() != 1 || !ReadNumber(w[2], 16, &flags))
      return *error = "fdsend needs ID FLAGS HEXDATA", false;
    f->type |= mtFd;
    if (flags & 1) f->type |= mtBrs;
    if (flags & 2) f->type |= mtEsi;
    std::string data;
    // The data words are joined, so "11 22" and "1122" read the same.
    for (size_t i = 3; i < w.size(); ++i) data.append(w[i]);
    if (!ReadHexRun(data, f)) return *error = "bad data", false;
  } else {
    uint64_t dlc = 0;
    // DLC is read in hex and may be at most 8.
    if (w.size() < 3 || !ReadNumber(w[2], 16, &dlc) || dlc > 8) return *error = "bad length", false;
    // The word count must match exactly: "send 123 2 1 FF" has five words, 3 + 2.
    if (w.size() != 3 + dlc) return *error = "the length does not match the data bytes", false;
    for (size_t i = 0; i < dlc; ++i) {
      uint64_t b = 0;
      if (w[3 + i].size() > 2 || !ReadNumber(w[3 + i], 16, &b)) return *error = "bad data byte", false;
      f->data[i] = static_cast<uint8_t>(b);
    }
    f->len = static_cast<uint8_t>(dlc);
  }
  // Whatever passed the word checks must still pass CheckFrame.
  if (CheckFrame(*f) != drOk) return *error = "not a CAN frame", false;
  return true;
}

std::string SocketcandBusName(const std::string& net) {
  std::string s = net;
  // Only spaces and tabs change; other characters stay as they are.
  for (char& c : s)
    if (c == ' ' || c == '\t') c = '_';
  return s;
}

std::string SocketcandExcerpt(std::string_view text, size_t max) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < max; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Quotes and backslashes are escaped, so the excerpt's own quotes stay unambiguous.
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  // The "..." marks only text that was cut at max.
  out += text.size() > max ? "\"..." : "\"";
  return out;
}

}  // namespace kelo::drox
