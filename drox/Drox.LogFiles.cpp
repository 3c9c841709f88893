// The log files: the names of their forms, the sources a reader takes its text from, and the
// reader's own work (pieces of text, lines, the frame of each form's reader).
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

// Maps format names and file extensions to log formats, gives the two sources (a text held in
// memory and a file descriptor), and runs the reader's buffering. Fill moves unread bytes to the
// front of FBuffer and appends what the source reads. NextLine cuts lines out of that buffer using
// FnPos, the next unread byte, and FnScan, where the search for a line break resumes. Take serves
// as the byte input that the BLF reader pulls from. Next dispatches on the format Detect chose and
// counts records whose time goes back.
std::optional<TLogFormat> LogFormatByName(std::string_view name) {
  if (EqualsNoCase(name, "candump")) return TLogFormat::lfCandump;
  if (EqualsNoCase(name, "asc")) return TLogFormat::lfAsc;
  if (EqualsNoCase(name, "blf")) return TLogFormat::lfBlf;
  if (EqualsNoCase(name, "trc")) return TLogFormat::lfTrc;
  return std::nullopt;
}

const char* LogFormatName(TLogFormat format) {
  switch (format) {
    case TLogFormat::lfAsc: return "asc";
    case TLogFormat::lfBlf: return "blf";
    case TLogFormat::lfTrc: return "trc";
    default: return "candump";
  }
}

// Only the part after the last dot counts, and a slash after it means the dot belongs to a
// directory: "a.v2/trace" gives nothing, "run.LOG" gives candump.
std::optional<TLogFormat> LogFormatOfName(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  const std::string_view ext = path.substr(dot + 1);
  if (EqualsNoCase(ext, "log")) return TLogFormat::lfCandump;
  return LogFormatByName(ext);
}

long TTextLogSource::Read(char* buffer, size_t size, std::string*) {
  // At most FnPiece bytes per call; 0 once the text is used up, which Fill takes as the end.
  const size_t n = std::min({size, FnPiece, FText.size()});
  std::memcpy(buffer, FText.data(), n);
  FText.remove_prefix(n);
  return static_cast<long>(n);
}

std::unique_ptr<TFileLogSource> TFileLogSource::Open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == EINTR ? "interrupted" : std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // A directory opens read-only without complaint, so it is refused here; a failing fstat is not
  // treated as a refusal.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = "is a directory, not a file";
    return nullptr;
  }
  // Owned, so the destructor closes the descriptor.
  return std::make_unique<TFileLogSource>(fd, true);
}

TFileLogSource::TFileLogSource(int fd, bool owned) : FnFd(fd), FfOwned(owned) {}

TFileLogSource::~TFileLogSource() {
  if (FfOwned && FnFd >= 0) ::close(FnFd);
}

long TFileLogSource::Read(char* buffer, size_t size, std::string* error) {
  const ssize_t n = ::read(FnFd, buffer, size);
  if (n >= 0) return static_cast<long>(n);
  // Fill retries on kInterrupted instead of ending.
  if (errno == EINTR) return kInterrupted;
  *error = std::strerror(errno);
  return kFault;
}

TLogReader::TLogReader(std::string_view text) : TLogReader(std::make_unique<TTextLogSource>(text)) {}

TLogReader::TLogReader(std::unique_ptr<TLogSource> source, std::function<bool()> stop, std::string_view name)
    : FSource(std::move(source)), FStop(std::move(stop)), FBuffer(kPieceBytes + kMaxLineBytes) {
  Detect(name);
}

size_t TLogReader::Take(char* dst, size_t n) {
  size_t got = 0;
  // Copies what is buffered; when that runs short, it empties the buffer so Fill has nothing to
  // move, then refills. It returns fewer than n bytes only at the end.
  while (got < n) {
    const size_t k = std::min(n - got, FnEnd - FnPos);
    std::memcpy(dst + got, FBuffer.data() + FnPos, k);
    FnPos += k;
    got += k;
    if (got == n) break;
    FnPos = FnScan = FnEnd = 0;
    if (!Fill()) break;
  }
  // Keeps the line search from starting behind the bytes already taken.
  FnScan = FnPos;
  return got;
}

bool TLogReader::Fill() {
  if (FfEnd) return false;
  if (FnPos > 0) {  // what is unread moves to the front: at most one line of kMaxLineBytes
    std::memmove(FBuffer.data(), FBuffer.data() + FnPos, FnEnd - FnPos);
    FnEnd -= FnPos;
    FnScan -= FnPos;
    FnPos = 0;
  }
  for (;;) {
    // A stop also sets FfEnd, and FfStopped keeps NextBlf from reporting the cut-off read as a
    // fault.
    if (FStop && FStop()) {
      FfStopped = FfEnd = true;
      return false;
    }
    const long n = FSource->Read(FBuffer.data() + FnEnd, FBuffer.size() - FnEnd, &FsReadError);
    if (n == TLogSource::kInterrupted) continue;
    // 0 is the end of the source; a negative value is a fault, given a generic message when the
    // source gave none.
    if (n <= 0) {
      if (n < 0 && FsReadError.empty()) FsReadError = "read error";
      FfEnd = true;
      return false;
    }
    FnEnd += static_cast<size_t>(n);
    FnBytes += static_cast<uint64_t>(n);
    return true;
  }
}


void TLogReader::Refuse() {
  FfEnd = true;
  // Drops everything held, so Next returns nothing.
  FnPos = FnScan = FnEnd;
}

void TLogReader::Bad(uint64_t line, std::string what) {
  ++FnBad;
  // Every problem is counted, but only the first kProblemsKept are kept.
  if (FProblems.size() < kProblemsKept) FProblems.push_back({line, std::move(what)});
}

bool TLogReader::NextLine(std::string_view* line) {
  for (;;) {
    if (FfSkipping) {  // the rest of a line that is too long
      const void* nl = std::memchr(FBuffer.data() + FnPos, '\n', FnEnd - FnPos);
      FnPos = FnScan = nl ? static_cast<size_t>(static_cast<const char*>(nl) - FBuffer.data()) + 1 : FnEnd;
      if (nl) {
        FfSkipping = false;
        continue;
      }
      FnPos = FnScan = FnEnd = 0;
      if (!Fill()) return false;
      continue;
    }
    const char* begin = FBuffer.data() + FnPos;
    // Searching from FnScan means bytes already searched are not searched again after a Fill.
    const void* nl = std::memchr(FBuffer.data() + FnScan, '\n', FnEnd - FnScan);
    if (nl || (FfEnd && FnPos < FnEnd)) {
      const size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : FnEnd - FnPos;
      FnPos = FnScan = FnPos + len + (nl ? 1 : 0);
      ++FnLine;
      if (len > kMaxLineBytes) {
        Bad(FnLine, "a line of more than " + std::to_string(kMaxLineBytes) + " bytes: " +
                        QuotedExcerpt(std::string_view(begin, len)));
        continue;
      }
      *line = std::string_view(begin, len);
      // A CRLF line loses its CR.
      if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
      return true;
    }
    FnScan = FnEnd;
    // No break among more than kMaxLineBytes held bytes: the line is counted and reported here,
    // once, and then skipped up to its break.
    if (FnEnd - FnPos > kMaxLineBytes) {
      ++FnLine;
      Bad(FnLine, "a line of more than " + std::to_string(kMaxLineBytes) + " bytes: " +
                      QuotedExcerpt(std::string_view(begin, FnEnd - FnPos)));
      FfSkipping = true;
      continue;
    }
    // When Fill fails but bytes remain, the loop runs again with FfEnd set, which returns a last
    // line that has no break.
    if (!Fill() && FnPos >= FnEnd) return false;
  }
}

bool TLogReader::NextBlf(TLogRecord* r) {
  for (;;) {
    std::string why;
    const int n = FBlf->Next(*this, r, &why);
    if (n == 1) return true;
    if (n == -2) {
      // A skipped object is reported under the count of objects read, in place of a line number.
      Bad(FBlf->Objects(), why);
      continue;
    }
    // A structural fault becomes the read error only when neither a source error nor a stop
    // already explains the end.
    if (n == -1 && FsReadError.empty() && !FfStopped) FsReadError = why;
    FfEnd = true;
    return false;
  }
}

bool TLogReader::Next(TLogRecord* r) {
  std::string_view line;
  for (;;) {
    bool got = false;
    if (FFormat == TLogFormat::lfBlf) {
      if (!FsRefusal.empty() || !NextBlf(r)) return false;
      got = true;
    } else if (!NextLine(&line)) {
      return false;
    } else if (FFormat == TLogFormat::lfCandump) {
      got = NextCandump(line, r);
    } else {
      std::string why;
      const int n = FFormat == TLogFormat::lfAsc ? NextAsc(line, r, &why) : NextTrc(line, r, &why);
      // Negative is a bad line with its reason; 0 is a line without a record.
      if (n < 0) Bad(FnLine, why);
      got = n > 0;
    }
    if (!got) continue;
    // Each record earlier than the one before it counts as a step back.
    if (FfHaveTime && r->time_us < FnLastTime_us) ++FnStepsBack;
    FfHaveTime = true;
    FnLastTime_us = r->time_us;
    return true;
  }
  return false;
}

}  // namespace kelo::drox
