// TkeloXMLFile: the XML document of the board-type catalogue and of the program's own file, with a
// cursor (current node, the node visited before it, a base node). Written documents are UTF-8
// without byte-order mark, children indented by four spaces per level. Numbers use ".".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace kelo::model {

class TkeloXMLFile {
 public:
  // For writing: a new document whose root `root_name` carries FormatVersion.
  TkeloXMLFile(const std::string& root_name, int format_version);
  // For reading a file: the root must be named `root_name` and carry a FormatVersion that is a
  // number not above `highest_format`; otherwise Loaded() is false and ErrorText() says why.
  TkeloXMLFile(const std::string& file_name, int highest_format, const std::string& root_name);
  // The same for bytes in memory (an embedded resource, a stream).
  static std::unique_ptr<TkeloXMLFile> FromBytes(std::span<const unsigned char> bytes, int highest_format,
                                                 const std::string& root_name);
  ~TkeloXMLFile();
  TkeloXMLFile(const TkeloXMLFile&) = delete;
  TkeloXMLFile& operator=(const TkeloXMLFile&) = delete;

  bool Loaded() const { return FfLoaded; }
  const std::string& ErrorText() const { return FsErrorText; }
  double FormatVersion() const { return FdFormatVersion; }

  // The current node's element name; empty without one.
  std::string CurrentName() const;
  bool AddNode(const std::string& name);
  bool FindNode(const std::string& name);
  bool FindFirstChild();
  bool FindNextChild();
  bool BackToParent();
  void BackToRoot();
  void SetCurrentBaseNode();
  void BackToBase();

  bool AttributeExists(const std::string& name) const;
  std::string ReadStringAttribute(const std::string& name, const std::string& default_value) const;
  // The default when the attribute is missing or no decimal integer.
  int64_t ReadIntegerAttribute(const std::string& name, int64_t default_value) const;
  void WriteStringAttribute(const std::string& name, const std::string& value);
  void WriteIntegerAttribute(const std::string& name, int64_t value);

  std::string ReadStringValue(const std::string& default_value) const;
  std::string ReadStringValue(const std::string& child_name, const std::string& default_value) const;
  void WriteStringValue(const std::string& value);
  void WriteStringValue(const std::string& child_name, const std::string& value);

  // Serializes the document. False, with ErrorText set, when nothing is loaded or the file cannot
  // be written.
  bool SaveToStream(std::string& out);
  bool SaveToFile(const std::string& file_name);

 private:
  TkeloXMLFile();
  void Load(bool parsed, const std::string& root_name, int highest_format, const std::string& what);
  pugi::xml_node& Current() const;

  std::unique_ptr<pugi::xml_document> FDocument;
  std::unique_ptr<pugi::xml_node> FCurrent, FPrevious, FBase;
  bool FfLoaded = false;
  double FdFormatVersion = 0;
  std::string FsErrorText;
};

}  // namespace kelo::model
