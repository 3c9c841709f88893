// The registry store: keys with typed values (integer, string, binary), kept in text files in the
// form of Wine's user.reg. The current user's hive is $XDG_CONFIG_HOME/kelo/user.reg, the local
// machine's /etc/kelo/system.reg (read only); KELO_REGISTRY_DIR moves both (user.reg, system.reg).
//
// Every write re-reads the file under an exclusive file lock, applies the change and replaces the
// file atomically, so processes writing different keys at the same time lose nothing. A damaged
// file is read as far as it is valid (a warning names the bad lines on stderr); the lines it could
// not understand are written back unchanged with the next write. A file that cannot be read in
// full (not readable, a folder, not text) is never written: every write to it fails, the file stays
// as it is, stderr tells once, and TRegistry::LoadError() says why (for a message to the user).
// Key and value names are matched without regard to ASCII case.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelo::platform {

enum class TRegistryRoot { rrCurrentUser, rrLocalMachine };

enum class TRegValueKind { rvkInteger, rvkString, rvkBinary, rvkOther };

struct TRegValue {
  TRegValueKind eKind = TRegValueKind::rvkString;
  uint32_t dwValue = 0;
  std::string sValue;  // string (UTF-8), binary bytes, or the raw text of a kind this store keeps as is
};

// Parsed content of one hive file.
struct TRegHive {
  struct TKey {
    std::string sName;  // as written, backslash-separated
    std::vector<std::pair<std::string, TRegValue>> Values;
    std::vector<std::string> Unparsed;  // its lines that were not understood, as written
  };
  std::map<std::string, TKey> Keys;  // by lower-case name
  std::vector<std::string> Warnings;
  // Lines not understood, byte for byte as written (a line continued with a backslash: its lines
  // joined by "\n"); Serialize writes them back where they were found: before the first key, in their key
  // (Unparsed), or after the keys with the unreadable key header they followed (Trailer).
  std::vector<std::string> Preamble;
  std::vector<std::string> Trailer;

  static TRegHive Parse(const std::string& text);
  std::string Serialize() const;
  TKey* Find(const std::string& key);
  const TKey* Find(const std::string& key) const;
  TKey& Ensure(const std::string& key);
};

std::string RegistryHivePath(TRegistryRoot root);

class TRegistry {
 public:
  explicit TRegistry(TRegistryRoot root = TRegistryRoot::rrCurrentUser);

  // Opens a key ("Software\Kelo\..."); with can_create a missing key is created. Keys of the local
  // machine are read only: opening one for creation fails when it does not exist.
  bool OpenKey(const std::string& key, bool can_create);
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  const std::string& CurrentPath() const { return FsKey; }

  bool KeyExists(const std::string& key) const;
  bool ValueExists(const std::string& name) const;
  std::vector<std::string> GetKeyNames() const;    // direct subkeys of the open key
  std::vector<std::string> GetValueNames() const;  // values of the open key

  std::optional<int32_t> ReadInteger(const std::string& name) const;
  std::optional<std::string> ReadString(const std::string& name) const;
  std::optional<std::string> ReadBinary(const std::string& name) const;
  std::optional<bool> ReadBool(const std::string& name) const;  // an integer, true when not 0

  bool WriteInteger(const std::string& name, int32_t value);
  bool WriteString(const std::string& name, const std::string& value);
  bool WriteBinary(const std::string& name, const std::string& bytes);
  bool WriteBool(const std::string& name, bool value);
  bool DeleteValue(const std::string& name);
  bool DeleteKey(const std::string& key);  // with its subkeys; relative to the root

  // Why the hive file could not be read in full, e.g. "cannot read /home/u/.config/kelo/user.reg:
  // Permission denied"; empty when it was read (a missing file reads as empty and is no error).
  // While it says something, the store reads as empty and refuses every write (the file is kept).
  // Read from the file at each call, as every read of the store is.
  std::string LoadError() const;

 private:
  std::optional<TRegValue> Read(const std::string& name) const;
  bool Write(const std::string& name, const TRegValue& value);
  TRegHive Load(std::string* error = nullptr) const;

  TRegistryRoot FeRoot;
  std::string FsPath;
  std::string FsKey;
  bool FfOpen = false;
  bool FfReadOnly = true;
};

}  // namespace kelo::platform
