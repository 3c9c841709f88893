// TRecentFileList: the recently used configuration files, most recent first, kept in the registry
// store as one string value per slot (named "a", "b", ...) and the value "MRUList" with the slot
// letters in order of use. The wizard keeps 20 slots of ".kalv" files under
// "Software\Kelo\Kalvo Configuration\1.0\Files\MRU".
#pragma once

#include <string>
#include <vector>


namespace kelo::model {

class TRecentFileList {
 public:
  TRecentFileList() = default;
  ~TRecentFileList();  // writes the list when it was initialized
  TRecentFileList(const TRecentFileList&) = delete;
  TRecentFileList& operator=(const TRecentFileList&) = delete;

  // `size` slots (at least 1), files with one of `extensions` (".kalv"), the list under
  // `key_path` + "\MRU"; reads the list.
  void Init(int size, std::vector<std::string> extensions, const std::string& key_path);
  // Puts the file first: an entry equal without regard to case moves to the front (keeping the
  // spelling stored first); a full list reuses the slot of the least recently used entry.
  void Add(const std::string& file_name);
  void Remove(const std::string& file_name);
  // The path in slot `index` (slot order); empty outside 0 .. size-1.
  std::string GetItem(int index) const;
  int GetSize() const { return static_cast<int>(m_strSequence.size()); }
  std::string MostRecent() const;
  // The paths in order of use, most recent first (what the Open page's list shows).
  std::vector<std::string> Files() const;
  void ReadList();
  void WriteList() const;
  bool Allowed(const std::string& file_name) const;
  const std::string& Sequence() const { return m_strSequence; }
  const std::string& RegistryKey() const { return m_strRegKey; }

 private:
  std::vector<std::string> m_extensions;
  bool m_fCheckTemplateFileExt = true;
  int m_nMaxSize = 0;
  std::vector<std::string> m_files;
  std::string m_strSequence;
  std::string m_strRegKey;
};

}  // namespace kelo::model
