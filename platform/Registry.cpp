/*
 * Keeps settings in a Wine-style registry text file. TRegHive parses the text into keys and values
 * and keeps every line it cannot read, so that Serialize writes it back. TRegistry is a handle on
 * one key of one hive file. Keys are found by their normalized, ASCII-lowercased name, while each
 * keeps the spelling it was first seen with; value names match the same way. TRegistry holds no
 * values itself: each read loads and parses the whole file again. Each change takes the lock file,
 * reloads, edits and replaces the file, and refuses when the load reported an error.
 */
#include "Registry.h"

#include "NumberReaders.h"
#include "TextHelpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "CodePage.h"
#include "Files.h"
#include "Paths.h"

namespace kelo::platform {
namespace {

std::string NormalizeKey(std::string key) {
  // Collapse doubled and trailing separators: "Software\\Kelo\" -> "Software\Kelo".
  std::string out;
  for (const char c : key) {
    // Leading backslashes are dropped as well, so "\Software\\Kelo\" and "Software\Kelo" name the
    // same key.
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// Escapes as Wine does: backslash, quote, control characters, and characters above ASCII as \xHHHH.
std::string Escape(const std::string& s, bool key) {
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = DecodeUtf8(s, pos);
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '"': out += key ? "\"" : "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // In a key name a quote stays bare and ']' is escaped, since ']' closes the header. In a value
    // name or data the quote is escaped.
    if (cp >= 0x20 && cp < 0x7F && !(key && cp == ']')) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    std::string one;
    AppendUtf8(one, cp);
    // Each UTF-16 unit becomes its own \xHHHH. "é" gives \x00e9, and a character above U+FFFF
    // gives two escapes, one for each surrogate.
    for (const char16_t u : Utf8ToUtf16(one)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%04x", static_cast<unsigned>(u));
      out += buf;
    }
  }
  return out;
}

// Reads an escaped text up to `end` (or the end of the line). Returns false on a dangling escape.
bool Unescape(const std::string& line, size_t& i, char end, std::string& out) {
  // \x escapes are gathered as UTF-16 units and converted together at the next other character or
  // at the end. This way a surrogate pair written as two escapes becomes one character.
  std::u16string pending;
  auto flush = [&] {
    if (!pending.empty()) out += Utf16ToUtf8(pending);
    pending.clear();
  };
  while (i < line.size() && line[i] != end) {
    char c = line[i];
    if (c != '\\') {
      flush();
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
        ++i;
        continue;
      }
      // Raw bytes above ASCII: UTF-8 when they form it, otherwise Latin-1, so that every name read
      // is valid UTF-8 and writes back to the same name.
      const size_t start = i;
      const char32_t cp = DecodeUtf8(line, i);
      // A real U+FFFD is three bytes, so a U+FFFD decoded from any other length counts as a
      // decoding failure. It is replaced by the first byte read as a Latin-1 character.
      AppendUtf8(out, (cp == 0xFFFD && i - start != 3) ? char32_t{static_cast<unsigned char>(c)} : cp);
      continue;
    }
    ++i;
    // A backslash at the very end of the text is the dangling escape that fails the read.
    if (i >= line.size()) return false;
    // A backslash before a byte above ASCII escapes nothing: the byte is read as any other.
    if (static_cast<unsigned char>(line[i]) >= 0x80) continue;
    c = line[i++];
    if (c == 'x') {
      unsigned v = 0;
      int n = 0;
      while (n < 4 && i < line.size() && HexDigitValue(line[i]) >= 0) v = v * 16 + static_cast<unsigned>(HexDigitValue(line[i++])), ++n;
      if (n == 0) return false;
      pending.push_back(static_cast<char16_t>(v));
      continue;
    }
    flush();
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      default: out.push_back(c); break;
    }
  }
  flush();
  return true;
}

bool ParseHexBytes(const std::string& text, std::string& out) {
  // Bytes are one or two hex digits separated by commas, with blanks allowed around them: "01,
  // a,ff" gives 01 0A FF. An empty text gives no bytes and succeeds, and a trailing comma is
  // accepted.
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    if (HexDigitValue(text[i]) < 0) return false;
    int v = HexDigitValue(text[i++]);
    if (i < text.size() && HexDigitValue(text[i]) >= 0) v = v * 16 + HexDigitValue(text[i++]);
    out.push_back(static_cast<char>(v));
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size()) {
      if (text[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// A long hex value goes on in the next line when its line ends with a backslash.
bool ContinuesInNextLine(const std::string& line) {
  // Only lines that hold "=hex" continue, which covers hex: and hex(K): values; a string value
  // ending in a backslash does not.
  return !line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos;
}

// Joins the next line to one that goes on (its backslash and the next line's indent go).
void JoinContinuation(std::string& line, const std::string& next) {
  // The caller has checked that the line ends with a backslash; it is dropped before the join.
  line.pop_back();
  const auto first = next.find_first_not_of(" \t");
  if (first != std::string::npos) line += next.substr(first);
}

// A line kept as written (its physical lines joined by "\n") that would still go on into the line
// after it: one cut by the end of the file.
bool KeptLineGoesOn(const std::string& raw) {
  auto physical = [&](size_t start, size_t end) {
    std::string l = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return l;
  };
  // Rejoins the physical lines as Parse did and asks whether the result still ends with a
  // continuing backslash. That happens only when the file ended before the continuation arrived.
  size_t end = raw.find('\n');
  std::string line = physical(0, end);
  while (end != std::string::npos) {
    const size_t start = end + 1;
    end = raw.find('\n', start);
    JoinContinuation(line, physical(start, end));
  }
  return ContinuesInNextLine(line);
}

// Writes each damaged hive's warnings once per process.
void Warn(const std::string& path, const std::vector<std::string>& warnings) {
  static std::mutex m;
  static std::set<std::string> warned;
  if (warnings.empty()) return;
  std::lock_guard g(m);
  // The set is keyed by path, so a hive loaded again later in the same process raises no more
  // warnings, even different ones.
  if (!warned.insert(path).second) return;
  for (const auto& w : warnings) std::cerr << "registry: " << path << ": " << w << "\n";
}

// An exclusive lock on "<hive>.lock" for the duration of a read-modify-write.
class TFileLock {
 public:
  explicit TFileLock(const std::string& path) {
    // Ok() reports only whether the lock file could be opened.
    FnFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock is retried when a signal interrupts it. The lock is released when the destructor
    // closes the descriptor.
    if (FnFd >= 0)
      while (::flock(FnFd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TFileLock() {
    if (FnFd >= 0) ::close(FnFd);
  }
  bool Ok() const { return FnFd >= 0; }

 private:
  int FnFd = -1;
};

}  // namespace

TRegHive TRegHive::Parse(const std::string& text) {
  TRegHive hive;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  TKey* current = nullptr;
  bool badKey = false;  // in the lines of a key whose header could not be read
  // A line not understood is kept as written (all its physical lines), where it was: before the
  // first key, in its key, or with the unreadable key header it follows.
  std::string raw;
  auto keep = [&] {
    // An unread line stays in its key. Before any key it goes to Preamble, and after a bad header
    // it goes to Trailer, so Serialize puts it back near where it was.
    if (current) current->Unparsed.push_back(raw);
    else (badKey ? hive.Trailer : hive.Preamble).push_back(raw);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    raw = line;  // as written, line ends included
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Continuation lines of long hex values end with a backslash.
    while (ContinuesInNextLine(line)) {
      std::string next;
      // At the end of the file the loop stops with the backslash still on the line. Such a line
      // normally fails to parse and is kept, which KeptLineGoesOn later recognises.
      if (!std::getline(in, next)) break;
      ++lineNo;
      raw += "\n" + next;
      if (!next.empty() && next.back() == '\r') next.pop_back();
      JoinContinuation(line, next);
    }
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const std::string t = line.substr(first);
    // Comments and the file's own header line are dropped, not kept; Serialize writes a fresh
    // header.
    if (t[0] == ';' || t[0] == '#' || t.rfind("WINE REGISTRY", 0) == 0) continue;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (t[0] == '[') {
      size_t i = 1;
      std::string name;
      // A header needs its closing ']'; whatever follows it, such as the time stamp, is ignored.
      if (!Unescape(t, i, ']', name) || i >= t.size()) {
        hive.Warnings.push_back(where + "bad key header, key not used (kept as written)");
        current = nullptr;
        badKey = true;
        keep();
        continue;
      }
      // Ensure merges repeated headers of the same key, in any letter case, into one key.
      current = &hive.Ensure(name);
      badKey = false;
      continue;
    }
    if (!current) {
      hive.Warnings.push_back(where + "value outside a key, not used (kept as written)");
      keep();
      continue;
    }
    std::string name;
    size_t i = 0;
    // '@' is the default value, which is stored under the empty name.
    if (t[0] == '@') {
      i = 1;
    } else if (t[0] == '"') {
      i = 1;
      if (!Unescape(t, i, '"', name) || i >= t.size()) {
        hive.Warnings.push_back(where + "bad value name, value not used (kept as written)");
        keep();
        continue;
      }
      // Steps past the closing quote to where the '=' must be.
      ++i;
    } else {
      hive.Warnings.push_back(where + "unreadable line, not used (kept as written)");
      keep();
      continue;
    }
    if (i >= t.size() || t[i] != '=') {
      hive.Warnings.push_back(where + "missing '=', value not used (kept as written)");
      keep();
      continue;
    }
    const std::string data = t.substr(i + 1);
    TRegValue v;
    bool ok = true;
    if (!data.empty() && data[0] == '"') {
      size_t j = 1;
      v.eKind = TRegValueKind::rvkString;
      ok = Unescape(data, j, '"', v.sValue) && j < data.size();
    } else if (data.rfind("dword:", 0) == 0) {
      v.eKind = TRegValueKind::rvkInteger;
      const std::string hex = data.substr(6);
      // At most eight hex digits are allowed, so the value fits in 32 bits and stoul cannot fail:
      // "dword:ffffffff" gives 0xFFFFFFFF.
      ok = !hex.empty() && hex.size() <= 8 && std::all_of(hex.begin(), hex.end(), [](char c) { return HexDigitValue(c) >= 0; });
      if (ok) v.dwValue = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    } else if (data.rfind("hex:", 0) == 0) {
      v.eKind = TRegValueKind::rvkBinary;
      ok = ParseHexBytes(data.substr(4), v.sValue);
    } else if (data.rfind("hex(", 0) == 0 || data.rfind("str(", 0) == 0) {
      // Kinds this store does not interpret are kept as written, when they are well-formed:
      // hex(K):<byte list> or str(K):"<text>", K hexadecimal.
      v.eKind = TRegValueKind::rvkOther;
      v.sValue = data;
      // K must be one or more hex digits. The data is checked but stored as written, and Serialize
      // writes it back unchanged.
      const size_t close = data.find("):");
      ok = close != std::string::npos && close > 4 &&
           std::all_of(data.begin() + 4, data.begin() + static_cast<std::ptrdiff_t>(close), [](char c) { return HexDigitValue(c) >= 0; });
      if (ok && data[0] == 'h') {
        std::string bytes;
        ok = ParseHexBytes(data.substr(close + 2), bytes);
      } else if (ok) {
        size_t j = close + 3;
        std::string text;
        // A str(K) text must be one quoted string that ends the line.
        ok = data.size() > close + 2 && data[close + 2] == '"' && Unescape(data, j, '"', text) && j + 1 == data.size();
      }
    } else {
      ok = false;
    }
    if (!ok) {
      hive.Warnings.push_back(where + "bad value data, value not used (kept as written)");
      keep();
      continue;
    }
    // A repeated value name, in any letter case, replaces the earlier data but keeps its place and
    // spelling.
    const std::string lname = AsciiLower(name);
    auto it = std::find_if(current->Values.begin(), current->Values.end(),
                           [&](const auto& p) { return AsciiLower(p.first) == lname; });
    if (it != current->Values.end())
      it->second = v;
    else
      current->Values.emplace_back(name, v);
  }
  return hive;
}

std::string TRegHive::Serialize() const {
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
  // Every key header gets the current time, not the one that was read.
  const long now = static_cast<long>(std::time(nullptr));
  // A kept line that would go on into the next line was cut by the end of the file (its
  // continuation never came): it goes last again (under its key's header once more), so that it
  // goes on into nothing.
  std::string last;
  auto kept = [&](const std::vector<std::string>& lines, const TKey* key) {
    for (const auto& l : lines) {
      // Such a line is moved to the very end, under a repeated header of its key when it had one.
      // Its open continuation then meets the end of the file again instead of swallowing the next
      // line.
      if (KeptLineGoesOn(l))
        last += (key ? "\n[" + Escape(key->sName, true) + "] " + std::to_string(now) + "\n" : std::string()) + l + "\n";
      else
        out += l + "\n";
    }
  };
  kept(Preamble, nullptr);
  for (const auto& [lname, key] : Keys) {
    out += "\n[" + Escape(key.sName, true) + "] " + std::to_string(now) + "\n";
    for (const auto& [name, v] : key.Values) {
      // An empty name is written as @, the default value.
      out += name.empty() ? std::string("@=") : "\"" + Escape(name, false) + "\"=";
      switch (v.eKind) {
        case TRegValueKind::rvkInteger: {
          char buf[16];
          // Always eight digits, as in "dword:0000002a" for 42; the buffer holds those 14
          // characters and the terminator.
          std::snprintf(buf, sizeof buf, "dword:%08x", v.dwValue);
          out += buf;
          break;
        }
        case TRegValueKind::rvkString: out += "\"" + Escape(v.sValue, false) + "\""; break;
        case TRegValueKind::rvkBinary: {
          out += "hex:";
          for (size_t k = 0; k < v.sValue.size(); ++k) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v.sValue[k]));
            if (k) out.push_back(',');
            out += buf;
          }
          break;
        }
        // Other kinds hold their whole text from "hex(" or "str(" onward and are written
        // unchanged.
        case TRegValueKind::rvkOther: out += v.sValue; break;
      }
      out.push_back('\n');
    }
    kept(key.Unparsed, &key);
  }
  // A blank line separates the trailer from the last key.
  if (!Trailer.empty()) out.push_back('\n');
  kept(Trailer, nullptr);
  return out + last;
}

TRegHive::TKey* TRegHive::Find(const std::string& key) {
  auto it = Keys.find(AsciiLower(NormalizeKey(key)));
  return it == Keys.end() ? nullptr : &it->second;
}

const TRegHive::TKey* TRegHive::Find(const std::string& key) const {
  auto it = Keys.find(AsciiLower(NormalizeKey(key)));
  return it == Keys.end() ? nullptr : &it->second;
}

TRegHive::TKey& TRegHive::Ensure(const std::string& key) {
  const std::string norm = NormalizeKey(key);
  auto& k = Keys[AsciiLower(norm)];
  // The first spelling seen is kept; a later Ensure with different letter case only finds the key.
  if (k.sName.empty()) k.sName = norm;
  return k;
}

std::string RegistryHivePath(TRegistryRoot root) {
  const std::string dir = GetEnv("KELO_REGISTRY_DIR");
  const bool user = root == TRegistryRoot::rrCurrentUser;
  // KELO_REGISTRY_DIR, when set, holds both hives. Otherwise the user's hive lives under the
  // configuration folder and the machine hive under /etc/kelo.
  if (!dir.empty()) return dir + (user ? "/user.reg" : "/system.reg");
  return user ? ConfigHome() + "/kelo/user.reg" : std::string("/etc/kelo/system.reg");
}

TRegistry::TRegistry(TRegistryRoot root) : FeRoot(root), FsPath(RegistryHivePath(root)) {}

TRegHive TRegistry::Load(std::string* error) const {
  std::string why;
  if (error) error->clear();
  // A missing file is an empty hive with no error, so the first write creates it.
  if (struct stat st {}; ::stat(FsPath.c_str(), &st) != 0 && errno == ENOENT) return {};  // none yet: empty
  const auto text = ReadWholeFile(FsPath, &why);
  // A NUL byte marks the file as not being settings text, and it is treated like an unreadable
  // file.
  if (text && text->find('\0') != std::string::npos) why = FsPath + " holds NUL bytes: it is not a settings file";
  if (!text || !why.empty()) {
    // Read as empty, and never written: a write would replace settings that could not be read.
    if (why.empty()) why = "cannot read " + FsPath;
    Warn(FsPath, {why + "; the settings of this file are not used and nothing is written to it"});
    if (error) *error = why;
    return {};
  }
  TRegHive hive = TRegHive::Parse(*text);
  Warn(FsPath, hive.Warnings);
  return hive;
}

std::string TRegistry::LoadError() const {
  std::string error;
  // Loads the file only for its error text; the parsed hive is discarded.
  Load(&error);
  return error;
}

bool TRegistry::OpenKey(const std::string& key, bool can_create) {
  CloseKey();
  const std::string norm = NormalizeKey(key);
  if (norm.empty()) return false;
  const bool exists = Load().Find(norm) != nullptr;
  if (!exists) {
    // Machine keys are never created, and existing machine keys open read-only.
    if (!can_create || FeRoot == TRegistryRoot::rrLocalMachine) return false;
    FsKey = norm;
    FfOpen = true;
    FfReadOnly = false;
    // Create the key at once: an opened key exists even before its first value.
    if (!Write(std::string(), TRegValue{TRegValueKind::rvkOther, 0, std::string()})) {
      // When the new key cannot be written, the handle is closed again so that no key stays open
      // that does not exist.
      CloseKey();
      return false;
    }
    return true;
  }
  FsKey = norm;
  FfOpen = true;
  FfReadOnly = FeRoot == TRegistryRoot::rrLocalMachine;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  CloseKey();
  const std::string norm = NormalizeKey(key);
  // Only an existing key opens, and it opens read-only for either root.
  if (norm.empty() || !Load().Find(norm)) return false;
  FsKey = norm;
  FfOpen = true;
  FfReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  FsKey.clear();
  FfOpen = false;
  FfReadOnly = true;
}

bool TRegistry::KeyExists(const std::string& key) const { return Load().Find(key) != nullptr; }

// Each check parses the file again through Read.
bool TRegistry::ValueExists(const std::string& name) const { return Read(name).has_value(); }

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  if (!FfOpen) return names;
  const std::string prefix = AsciiLower(FsKey) + "\\";
  std::set<std::string> seen;
  for (const auto& [lname, key] : Load().Keys) {
    if (lname.rfind(prefix, 0) != 0) continue;
    // key.sName has the same length as its lowercased name, so the prefix length applies to it.
    // With key "A" open and keys "a\b\c" and "a\B" present, "b" is listed once, in the spelling
    // met first. A grandchild reveals a child even when that child has no entry of its own.
    const std::string rest = key.sName.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('\\'));
    if (seen.insert(AsciiLower(child)).second) names.push_back(child);
  }
  return names;
}

std::vector<std::string> TRegistry::GetValueNames() const {
  std::vector<std::string> names;
  if (!FfOpen) return names;
  const TRegHive hive = Load();
  if (const auto* k = hive.Find(FsKey))
    for (const auto& [name, v] : k->Values)
      if (!(name.empty() && v.eKind == TRegValueKind::rvkOther && v.sValue.empty())) names.push_back(name);
  return names;
}

std::optional<TRegValue> TRegistry::Read(const std::string& name) const {
  if (!FfOpen) return std::nullopt;
  const TRegHive hive = Load();
  const auto* k = hive.Find(FsKey);
  if (!k) return std::nullopt;
  const std::string lname = AsciiLower(name);
  // Value names match without regard to ASCII case, and the first match wins.
  for (const auto& [n, v] : k->Values)
    if (AsciiLower(n) == lname) return v;
  return std::nullopt;
}

std::optional<int32_t> TRegistry::ReadInteger(const std::string& name) const {
  const auto v = Read(name);
  if (!v || v->eKind != TRegValueKind::rvkInteger) return std::nullopt;
  // The stored 32 bits are reinterpreted as signed: dword:ffffffff reads as -1.
  return static_cast<int32_t>(v->dwValue);
}

std::optional<std::string> TRegistry::ReadString(const std::string& name) const {
  const auto v = Read(name);
  if (!v || v->eKind != TRegValueKind::rvkString) return std::nullopt;
  return v->sValue;
}

std::optional<std::string> TRegistry::ReadBinary(const std::string& name) const {
  const auto v = Read(name);
  if (!v || v->eKind != TRegValueKind::rvkBinary) return std::nullopt;
  return v->sValue;
}

std::optional<bool> TRegistry::ReadBool(const std::string& name) const {
  const auto v = ReadInteger(name);
  if (!v) return std::nullopt;
  // Only an integer value counts, and any non-zero number is true.
  return *v != 0;
}

bool TRegistry::Write(const std::string& name, const TRegValue& value) {
  if (!FfOpen || FfReadOnly) return false;
  std::filesystem::path p(FsPath);
  // The folder must exist before the lock file beside the hive can be created.
  if (!MakeDirs(p.parent_path().string())) return false;
  TFileLock lock(FsPath);
  if (!lock.Ok()) return false;
  std::string error;
  TRegHive hive = Load(&error);
  if (!error.empty()) return false;  // never replace a file that could not be read in full
  auto& key = hive.Ensure(FsKey);
  // An empty rvkOther value only ensures the key, as OpenKey uses it; no value is stored.
  const bool keyOnly = value.eKind == TRegValueKind::rvkOther && value.sValue.empty();
  if (!keyOnly) {
    const std::string lname = AsciiLower(name);
    auto it = std::find_if(key.Values.begin(), key.Values.end(), [&](const auto& v) { return AsciiLower(v.first) == lname; });
    if (it != key.Values.end())
      it->second = value;
    else
      key.Values.emplace_back(name, value);
  }
  // The whole hive is rewritten, so other keys and the kept unreadable lines survive the change.
  return WriteFileAtomic(FsPath, hive.Serialize());
}

bool TRegistry::WriteInteger(const std::string& name, int32_t value) {
  return Write(name, TRegValue{TRegValueKind::rvkInteger, static_cast<uint32_t>(value), {}});
}

bool TRegistry::WriteString(const std::string& name, const std::string& value) {
  return Write(name, TRegValue{TRegValueKind::rvkString, 0, value});
}

bool TRegistry::WriteBinary(const std::string& name, const std::string& bytes) {
  return Write(name, TRegValue{TRegValueKind::rvkBinary, 0, bytes});
}

// Booleans are stored as dword 1 or 0.
bool TRegistry::WriteBool(const std::string& name, bool value) { return WriteInteger(name, value ? 1 : 0); }

bool TRegistry::DeleteValue(const std::string& name) {
  if (!FfOpen || FfReadOnly) return false;
  TFileLock lock(FsPath);
  std::string error;
  TRegHive hive = Load(&error);
  auto* key = hive.Find(FsKey);
  if (!key || !error.empty()) return false;
  const std::string lname = AsciiLower(name);
  const auto before = key->Values.size();
  std::erase_if(key->Values, [&](const auto& v) { return AsciiLower(v.first) == lname; });
  // When nothing was removed, the file is not rewritten and the result is false.
  if (key->Values.size() == before) return false;
  return WriteFileAtomic(FsPath, hive.Serialize());
}

bool TRegistry::DeleteKey(const std::string& key) {
  // Works on the hive as a whole and needs no open key; machine keys are never deleted.
  if (FeRoot == TRegistryRoot::rrLocalMachine) return false;
  const std::string lkey = AsciiLower(NormalizeKey(key));
  if (lkey.empty()) return false;
  TFileLock lock(FsPath);
  std::string error;
  TRegHive hive = Load(&error);
  if (!error.empty()) return false;
  const auto before = hive.Keys.size();
  // Removes the key and every key below it; the added backslash keeps "a" from removing "ab".
  std::erase_if(hive.Keys, [&](const auto& kv) { return kv.first == lkey || kv.first.rfind(lkey + "\\", 0) == 0; });
  if (hive.Keys.size() == before) return false;
  return WriteFileAtomic(FsPath, hive.Serialize());
}

}  // namespace kelo::platform
