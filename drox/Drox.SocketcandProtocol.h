// The socketcand protocol's messages, each with its encoder and its decoder side by side: the
// stream of "< ... >" messages and their words, identifiers, intervals, "frame" (what a server
// sends: SocketcandFrame, ReadSocketcandFrame) and "send" (what a client sends: SocketcandSend,
// SocketcandSendFrame), bus names and excerpts of a peer's text for log lines. The server
// (Drox.Socketcand) and the remote bus (Drox.SocketcandRemote) speak it; neither keeps a text of
// its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.Types.h"

namespace kelo::drox {

// The longest message (between '<' and '>') that is taken; a longer one closes the connection.
inline constexpr size_t kMaxSocketcandMessage = 1024;

// The longest interval of a BCM job, a subscription or the statistics (a day); longer ones are
// refused with an error answer. Statistics come at most every kMinSocketcandStatistics_us: a
// shorter interval asked for is raised to it.
inline constexpr int64_t kMaxSocketcandInterval_us = 86400ll * 1000000;
inline constexpr int64_t kMinSocketcandStatistics_us = 100000;
// SEC and USEC of "add"/"subscribe" as one interval; false when it is longer than the longest.
bool SocketcandInterval(uint64_t sec, uint64_t usec, int64_t* interval_us);

// Splits a byte stream into messages: Take() appends what was received, Next() hands out the text
// between "<" and ">" of each complete message (trimmed), in order. Bytes outside messages other
// than white space are garbage. False from Take() when a message, ended or not, is longer than
// the limit.
class TSocketcandStream {
 public:
  bool Take(std::string_view bytes);
  std::optional<std::string> Next();
  size_t Garbage() const { return FnGarbage; }

 private:
  void SkipToMessage();
  std::string FsBuffer;
  size_t FnGarbage = 0;
};

// The words of a message ("open Sim1_500k" -> {"open", "Sim1_500k"}).
std::vector<std::string_view> SocketcandWords(std::string_view message);

// An identifier's text: more than three digits is extended.
bool SocketcandId(std::string_view text, uint32_t* id, bool* extended);

// "frame": "< frame 123 1700000000.123456 1122 >": three hex digits for standard identifiers,
// eight for extended ones; the data as one run of hex digits. CAN FD frames as "< fdframe ...
// FLAGS ... >". ReadSocketcandFrame reads the words of a classic "frame" back (the data as one run
// of hex digits, or a word per byte); false for anything else.
std::string SocketcandFrame(const TFrame& frame, int64_t time_us);
bool ReadSocketcandFrame(const std::vector<std::string_view>& words, TFrame* frame);

// "send": "< send 123 3 11 22 33 >" (the length and each byte in hex) for a classic frame;
// SocketcandSendFrame reads "send ID DLC B0 B1 ..." (bytes hex, with or without a leading zero) or
// "fdsend ID FLAGS HEXDATA"; false with *error.
std::string SocketcandSend(const TFrame& frame);
bool SocketcandSendFrame(const std::vector<std::string_view>& words, TFrame* frame, std::string* error);
// A bus name for a net name: every space and tab as '_'.
std::string SocketcandBusName(const std::string& net_name);

// Text a peer sent, for a log line: quoted, at most `max` bytes of it, with what does not print
// escaped ("\r", "\x01") and "..." when there was more.
std::string SocketcandExcerpt(std::string_view text, size_t max = 60);

}  // namespace kelo::drox
