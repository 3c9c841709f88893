// TDBCFile: reading (the file's bytes, then TDBCReader) and writing (TDBCWriter, then the file).
#include <algorithm>
#include <new>

#include "CANdb.FileText.h"
#include "CANdb.Files.h"
#include "CANdb.Reader.h"
#include "CANdb.Writer.h"
#include "CodePage.h"
#include "Files.h"
#include "MappedFile.h"
#include "Registry.h"
#include "Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace kelo::candb {

namespace {

constexpr int kMinBufferSize = 16384;
constexpr int kMaxBufferSize = 1024000;

// The whole file in one buffer of its size. A file that reports no size (those of /proc and /sys
// do, whatever they hold) is read to its end.
std::optional<std::string> ReadFileBytes(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    if (fd >= 0) ::close(fd);
    return platform::ReadWholeFile(path, error);  // the reason, or what is not a plain file
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done < bytes.size()) return platform::ReadWholeFile(path, error);  // changed while read
  return bytes;
}

}  // namespace

TDBCFile::TDBCFile() {
  platform::TRegistry registry;
  if (registry.OpenKeyReadOnly(kSettingsKey)) {
    if (const auto v = registry.ReadInteger("OptimizeEnums")) FfOptimizeEnums = *v != 0;
    if (const auto v = registry.ReadInteger("AssignMuxVtNames")) FfAssignMuxVtNames = *v != 0;
    if (const auto v = registry.ReadInteger("MaxBufferSize")) SetMaxBufferSize(*v);
  }
}

void TDBCFile::SetMaxBufferSize(int bytes) { FnMaxBufferSize = std::clamp(bytes, kMinBufferSize, kMaxBufferSize); }

int TDBCFile::Percent() const {
  const int64_t count = FlCount.load(std::memory_order_relaxed);
  return count <= 0 ? 0 : static_cast<int>(FlActPos.load(std::memory_order_relaxed) * 100 / count);
}

bool TDBCFile::LoadFromFile(const std::string& file_name, const std::string& version_str) {
  ClearError();
  FfUserTerminate.store(false);
  FfOpened = FfOpenResult = false;
  // A plain ASCII or UTF-8 file (the usual case) is read where it is mapped.
  if (const auto map = platform::TMappedFile::Map(file_name)) {
    const std::string_view bytes = map->View();
    const bool has_mark = bytes.size() >= 2 && (static_cast<unsigned char>(bytes[0]) >= 0xEF);
    if (!has_mark && bytes.find('\0') == std::string_view::npos) {
      if (IsAscii(bytes) || IsUTF8String(bytes)) return Read(bytes, map, {}, file_name, version_str);
    }
  }
  std::string error;
  auto bytes = ReadFileBytes(file_name, &error);
  if (!bytes) {
    FfOpened = true;
    FfModified = true;
    FsFileName = file_name;
    FError = {TDbcErrorCode::deUnreadable, 0, error};
    return false;
  }
  std::string text = LoadCANdbText(std::move(*bytes));
  const std::string_view view = text;
  return Read(view, nullptr, std::move(text), file_name, version_str);
}

bool TDBCFile::LoadFromBytes(std::string bytes, const std::string& file_name, const std::string& version_str) {
  ClearError();
  FfUserTerminate.store(false);
  FfOpened = FfOpenResult = false;
  std::string text = LoadCANdbText(std::move(bytes));
  const std::string_view view = text;
  return Read(view, nullptr, std::move(text), file_name, version_str);
}

bool TDBCFile::Read(std::string_view text, std::shared_ptr<const void> owner, std::string&& buffer,
                    const std::string& file_name, const std::string& version_str) {
  // The first line must fit into the reading buffer before anything is read.
  const size_t limit = static_cast<size_t>(FnMaxBufferSize) - 2;
  bool in_quotes = false, first_line_fits = false;
  for (size_t i = 0; i < std::min(text.size(), limit); ++i) {
    const char c = text[i];
    if (c == '"' && (i < 2 || text[i - 1] != '\\')) in_quotes = !in_quotes;
    if ((c == '\n' || c == '\r') && !in_quotes) {
      first_line_fits = true;
      break;
    }
  }
  if (!first_line_fits && text.size() >= limit) {
    FError = {TDbcErrorCode::deStatement, 1, "Line too long on line 1"};
    return false;
  }

  FSymObj.Clear();
  FSymObj.Bus.DefaultBRS = true;
  FNetworks.clear();
  FfOpened = true;
  FsFileName = file_name;
  FlCount.store(static_cast<int64_t>(text.size()));
  FlActPos.store(0);
  std::string_view kept = text;
  if (owner)
    FSymObj.Texts->KeepAlive(std::move(owner));
  else
    kept = FSymObj.Texts->Adopt(std::move(buffer));  // the view of the stored string
  TDBCReader::TEnd end = TDBCReader::TEnd::teDone;
  bool recognized = false;
  try {
    // A NUL byte is no text: named with its line, then passed over as a blank.
    if (const size_t zero = kept.find('\0'); zero != std::string_view::npos) {
      const int line = LineOf(kept, zero);
      FError = {TDbcErrorCode::deLineSkipped, line, "NUL byte (not text) on line " + std::to_string(line)};
      FProblems.push_back(FError);
    }
    TDBCReader reader(*this, kept, version_str);
    try {
      end = reader.Run();
    } catch (const TDBCParseError& e) {
      FError = e.Error();
      if (FProblems.size() < kMaxProblems) FProblems.push_back(FError);
    }
    recognized = reader.Recognized();
    reader.ApplyDefaults();
  } catch (const std::bad_alloc&) {
    FError = {TDbcErrorCode::deOutOfMemory, 0, "Out of memory"};
    recognized = true;
  }
  FlActPos.store(FlCount.load());
  FfOpenResult = end == TDBCReader::TEnd::teDone;
  if (end == TDBCReader::TEnd::teVersion) FError = {TDbcErrorCode::deVersion, 0, kNotSupported};
  if (end == TDBCReader::TEnd::teTerminated) FError = {TDbcErrorCode::deStopped, 0, {}};
  if (FfOpenResult && !recognized) {
    // Text of another kind (or none): nothing of it is a CANdb statement, nothing of it is kept.
    FSymObj.Clear();
    FSymObj.Bus.DefaultBRS = true;
    FNetworks.clear();
    FfOpenResult = false;
    FError = {TDbcErrorCode::deNotCANdb, 0, kNotCANdb};
  }
  FfModified = !FfOpenResult;
  return FfOpenResult;
}

namespace {

// The first name written as a name of the file (a message, its multiplexer switch, a signal) that
// Windows-1252 cannot hold, or nothing.
std::optional<std::string> NameBeyondCp1252(const TSymObject& m) {
  auto beyond = [](TText name) {
    bool lossless = true;
    platform::Utf8ToCp1252(name, '?', &lossless);
    return !lossless;
  };
  for (const TSymbol& s : m.GlSyms) {
    if (!s.fSelected) continue;
    if (beyond(s.sName)) return std::string(s.sName);
    if (s.Mux.MuxType == TMuxType::mtMux && beyond(s.Mux.sName)) return std::string(s.Mux.sName);
    for (const TVariable& v : s.Mux.GlVars)
      if (beyond(v.sName)) return std::string(v.sName);
    for (const TMultiplexer& x : s.Mux.Muxs)
      for (const TVariable& v : x.Vars)
        if (beyond(v.sName)) return std::string(v.sName);
  }
  return std::nullopt;
}

}  // namespace

bool TDBCFile::SaveToBytes(std::string& bytes, const std::string& version_str) {
  std::string text;
  TDBCWriter writer(*this);
  const bool complete = writer.Write(text, version_str);
  // The file is single-byte text: characters Windows-1252 lacks become "?" in comments, units and
  // value texts. In a name a "?" is no name, and the file would not read: such a model is not
  // written.
  bool lossless = true;
  bytes = platform::Utf8ToCp1252(text, '?', &lossless);
  if (!lossless) {
    if (const auto name = NameBeyondCp1252(FSymObj)) {
      bytes.clear();
      FError = {TDbcErrorCode::deName, 0,
                "The name '" + *name + "' has characters that a CANdb file (Windows-1252 text) cannot hold"};
      return false;
    }
  }
  // Readers take a file that is valid UTF-8 as UTF-8 (this one does): Windows-1252 bytes that happen
  // to be UTF-8 too ("\xC3\xA9" written for "Ã©") would read back as other characters.
  if (!IsAscii(bytes) && IsUTF8String(bytes)) {
    // The written line of the first such character, as the model holds it.
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const size_t from = bytes.find_last_of("\r\n", static_cast<size_t>(first - bytes.begin()));
    const size_t to = bytes.find_first_of("\r\n", static_cast<size_t>(first - bytes.begin()));
    std::string line = platform::Cp1252ToUtf8(std::string_view(bytes).substr(from == std::string::npos ? 0 : from + 1,
                                                                               to - (from == std::string::npos ? 0 : from + 1)));
    line.erase(0, line.find_first_not_of(' '));
    bytes.clear();
    FError = {TDbcErrorCode::deEncoding, 0,
              "The text '" + line +
                  "' would read back as other characters: in Windows-1252 the file is also UTF-8 text, which readers "
                  "take first"};
    return false;
  }
  if (!complete) FError = {TDbcErrorCode::deStopped, 0, {}};
  return complete;
}

bool TDBCFile::SaveToFile(const std::string& file_name, const std::string& version_str) {
  FfOpened = FfOpenResult = false;
  ClearError();
  FfOpened = true;
  if (file_name.empty()) return false;
  FsFileName = file_name;
  std::string bytes;
  try {
    if (SaveToBytes(bytes, version_str)) {
      // Never a half-written file where the previous one stood.
      std::string reason;
      FfOpenResult = platform::WriteFileAtomic(file_name, bytes, &reason);
      if (!FfOpenResult) FError = {TDbcErrorCode::deUnwritten, 0, std::move(reason)};
    }
  } catch (const std::bad_alloc&) {
    FError = {TDbcErrorCode::deOutOfMemory, 0, "Out of memory"};
  }
  FfModified = !FfOpenResult;
  return FfOpenResult;
}

}  // namespace kelo::candb
