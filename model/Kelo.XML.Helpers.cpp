/*
 * Wraps a pugixml document with a cursor, for reading and writing the program's XML files. To
 * read, the file and byte constructors check the size and then call Load. Load checks the root
 * name, the nesting depth and FormatVersion; on any failure it clears the document and sets
 * ErrorText, leaving Loaded false. Navigation moves FCurrent and records the node it left in
 * FPrevious; FBase is a mark that BackToBase returns to. The attribute and value methods act on
 * the current node, and saving works only on a loaded document.
 */
#include "Kelo.XML.Helpers.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "NumberText.h"
#include "Symbols.Collections.h"

namespace kelo::model {

namespace {
constexpr const char* kFormatVersion = "FormatVersion";

// The program's XML files are small and shallow (a project is a few ten kilobytes, six levels deep).
// Larger or deeper input is refused before it is walked: a reader that follows it would spend time
// and memory out of all proportion to any file the program writes.
constexpr std::uintmax_t kMaxFileBytes = 16u * 1024 * 1024;
constexpr int kMaxDepth = 64;

// The deepest element of the document (the root is depth 1), walked without recursion; stops
// counting once `limit` is passed.
int ElementDepth(const pugi::xml_node& document, int limit) {
  // depth counts levels below the document's top nodes, so an element at depth 0 is reported as
  // depth 1.
  int deepest = 0, depth = 0;
  pugi::xml_node n = document.first_child();
  // The walk is depth-first: go to the first child, or else climb until a next sibling exists, and
  // stop when the climb reaches the document node. For <a><b/></a>, a gives 1 and b gives 2; the
  // climb from b to a and then to the document ends the walk with 2.
  while (n) {
    if (n.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
    // Returning as soon as the limit is passed keeps a very deep input from being walked to its
    // end.
    if (deepest > limit) return deepest;
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
      if (n == document) return deepest;
    }
    if (n) n = n.next_sibling();
  }
  return deepest;
}
}  // namespace

TkeloXMLFile::TkeloXMLFile()
    : FDocument(std::make_unique<pugi::xml_document>()),
      FCurrent(std::make_unique<pugi::xml_node>()),
      FPrevious(std::make_unique<pugi::xml_node>()),
      FBase(std::make_unique<pugi::xml_node>()) {}

// The new document counts as loaded, so nodes can be added and it can be saved without a read.
TkeloXMLFile::TkeloXMLFile(const std::string& root_name, int format_version) : TkeloXMLFile() {
  auto decl = FDocument->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = FDocument->append_child(root_name.c_str());
  root.append_attribute(kFormatVersion) = std::to_string(format_version).c_str();
  *FCurrent = root;
  *FBase = root;
  FfLoaded = true;
  FdFormatVersion = format_version;
}

TkeloXMLFile::TkeloXMLFile(const std::string& file_name, int highest_format, const std::string& root_name) : TkeloXMLFile() {
  std::error_code ec;
  // A missing path or a directory gives the not-found text, which names only the file, not its
  // folder.
  if (!std::filesystem::is_regular_file(file_name, ec)) {
    FsErrorText = "File '" + std::filesystem::path(file_name).filename().string() + "' not found";
    return;
  }
  // If the size cannot be read, this check is skipped and the parser reports any failure.
  if (const auto size = std::filesystem::file_size(file_name, ec); !ec && size > kMaxFileBytes) {
    FsErrorText = "File not supported.\r\nThe file is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) +
                  " MiB (" + std::to_string(size) + " bytes).";
    return;
  }
  // parse_declaration keeps the XML declaration node, so a loaded file that is saved again keeps
  // its declaration.
  const auto result = FDocument->load_file(file_name.c_str(), pugi::parse_default | pugi::parse_declaration);
  Load(static_cast<bool>(result), root_name, highest_format, result.description());
}

std::unique_ptr<TkeloXMLFile> TkeloXMLFile::FromBytes(std::span<const unsigned char> bytes, int highest_format,
                                                      const std::string& root_name) {
  // make_unique cannot reach the private constructor, hence the plain new. Empty or oversized data
  // still returns an object, with ErrorText set and Loaded false.
  std::unique_ptr<TkeloXMLFile> f(new TkeloXMLFile());
  if (bytes.empty()) {
    f->FsErrorText = "No data";
    return f;
  }
  if (bytes.size() > kMaxFileBytes) {
    f->FsErrorText = "File not supported.\r\nThe data is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) +
                     " MiB (" + std::to_string(bytes.size()) + " bytes).";
    return f;
  }
  const auto result = f->FDocument->load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration);
  f->Load(static_cast<bool>(result), root_name, highest_format, result.description());
  return f;
}

TkeloXMLFile::~TkeloXMLFile() = default;

void TkeloXMLFile::Load(bool parsed, const std::string& root_name, int highest_format, const std::string& what) {
  if (!parsed) {
    FsErrorText = what;
    // Resetting drops any partly parsed nodes, so a refused input leaves an empty document.
    FDocument->reset();
    return;
  }
  // The texts the Open page shows as the reason why a file is refused.
  const std::string refused = "File not supported.\r\n";
  auto root = FDocument->document_element();
  auto fail = [this](std::string text) {
    FsErrorText = std::move(text);
    FDocument->reset();
  };
  if (!root || root_name != root.name()) return fail(refused + "XML main node '" + root_name + "' not found.");
  // The depth is checked after the root, so a wrong root name is reported first; more than 64
  // levels refuses the file.
  if (ElementDepth(*FDocument, kMaxDepth) > kMaxDepth)
    return fail(refused + "The XML elements are nested deeper than " + std::to_string(kMaxDepth) + " levels.");
  const auto attribute = root.attribute(kFormatVersion);
  if (!attribute) return fail(refused + "Attribute 'FormatVersion' not found.");
  const std::string text = attribute.as_string();
  // A plain decimal number: the number reader would take "x" as a character code.
  const std::string trimmed = TrimText(text);
  double number = 0;
  // from_chars must consume the whole trimmed text: " 2 " gives 2, while "2a" or an empty text is
  // refused.
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
  const std::optional<double> version =
      !trimmed.empty() && ec == std::errc() && end == trimmed.data() + trimmed.size() ? std::optional<double>(number) : std::nullopt;
  if (!version) return fail(refused + "Invalid attribute value '" + text + "' of 'FormatVersion'.");
  // The version is compared as a number: "1.5" passes a highest format of 2 and is stored as 1.5.
  if (*version > highest_format) return fail(refused + "Format version '" + text + "' not supported.");
  FdFormatVersion = *version;
  *FCurrent = root;
  *FBase = root;
  FfLoaded = true;
}

pugi::xml_node& TkeloXMLFile::Current() const { return *FCurrent; }

std::string TkeloXMLFile::CurrentName() const { return Current() ? Current().name() : std::string(); }

bool TkeloXMLFile::AddNode(const std::string& name) {
  // Only a loaded document can grow. On success the new child becomes current, so the following
  // writes go into it.
  if (!FfLoaded || !Current()) return false;
  auto n = Current().append_child(name.c_str());
  if (!n) return false;
  *FPrevious = Current();
  *FCurrent = n;
  return true;
}

bool TkeloXMLFile::FindNode(const std::string& name) {
  if (!Current()) return false;
  auto n = Current().child(name.c_str());
  if (!n) return false;
  *FPrevious = Current();
  *FCurrent = n;
  return true;
}

bool TkeloXMLFile::FindFirstChild() {
  if (!Current()) return false;
  auto n = Current().first_child();
  while (n && n.type() != pugi::node_element) n = n.next_sibling();
  if (!n) return false;
  *FPrevious = Current();
  *FCurrent = n;
  return true;
}

bool TkeloXMLFile::FindNextChild() {
  if (!Current()) return false;
  auto n = Current().next_sibling();
  while (n && n.type() != pugi::node_element) n = n.next_sibling();
  if (!n) return false;
  *FPrevious = Current();
  *FCurrent = n;
  return true;
}

bool TkeloXMLFile::BackToParent() {
  // The root element's parent is the document node, which is not an element, so the cursor never
  // climbs above the root.
  if (!Current() || !Current().parent() || Current().parent().type() != pugi::node_element) return false;
  *FPrevious = Current();
  *FCurrent = Current().parent();
  return true;
}

void TkeloXMLFile::BackToRoot() {
  *FPrevious = Current();
  *FCurrent = FDocument->document_element();
}

void TkeloXMLFile::SetCurrentBaseNode() { *FBase = Current(); }

void TkeloXMLFile::BackToBase() {
  *FPrevious = Current();
  *FCurrent = *FBase;
}

bool TkeloXMLFile::AttributeExists(const std::string& name) const { return Current() && Current().attribute(name.c_str()); }

std::string TkeloXMLFile::ReadStringAttribute(const std::string& name, const std::string& default_value) const {
  if (!AttributeExists(name)) return default_value;
  return Current().attribute(name.c_str()).as_string();
}

int64_t TkeloXMLFile::ReadIntegerAttribute(const std::string& name, int64_t default_value) const {
  int64_t v = 0;
  // A value that TryStrToInt64 refuses falls back to the default, the same as a missing attribute.
  if (!AttributeExists(name) || !TryStrToInt64(Current().attribute(name.c_str()).as_string(), v)) return default_value;
  return v;
}

void TkeloXMLFile::WriteStringAttribute(const std::string& name, const std::string& value) {
  if (!Current()) return;
  auto a = Current().attribute(name.c_str());
  if (!a) a = Current().append_attribute(name.c_str());
  a.set_value(value.c_str());
}

void TkeloXMLFile::WriteIntegerAttribute(const std::string& name, int64_t value) {
  WriteStringAttribute(name, std::to_string(value));
}

std::string TkeloXMLFile::ReadStringValue(const std::string& default_value) const {
  if (!Current()) return default_value;
  // An element without children gives the default; otherwise the text that child_value finds,
  // which may be empty.
  return Current().first_child() ? Current().child_value() : default_value;
}

std::string TkeloXMLFile::ReadStringValue(const std::string& child_name, const std::string& default_value) const {
  if (!Current()) return default_value;
  auto c = Current().child(child_name.c_str());
  return c ? std::string(c.child_value()) : default_value;
}

void TkeloXMLFile::WriteStringValue(const std::string& value) {
  if (!Current()) return;
  // Replaces the element's text content, or adds it when there is none.
  Current().text().set(value.c_str());
}

void TkeloXMLFile::WriteStringValue(const std::string& child_name, const std::string& value) {
  if (!Current()) return;
  auto c = Current().child(child_name.c_str());
  if (!c) c = Current().append_child(child_name.c_str());
  c.text().set(value.c_str());
}

bool TkeloXMLFile::SaveToStream(std::string& out) {
  if (!FfLoaded) {
    FsErrorText = "Error while saving file to stream";
    return false;
  }
  std::ostringstream s;
  // Writes four spaces per level in UTF-8; the result replaces whatever out held before.
  FDocument->save(s, "    ", pugi::format_indent, pugi::encoding_utf8);
  out = s.str();
  return true;
}

bool TkeloXMLFile::SaveToFile(const std::string& file_name) {
  const std::string shortName = std::filesystem::path(file_name).filename().string();
  std::string text;
  if (!SaveToStream(text)) {
    FsErrorText = "Error while saving file to '" + shortName + "'";
    return false;
  }
  std::ofstream f(file_name, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  // The stream is checked after close, so a failure to open, write or flush the file is reported.
  if (!f) {
    FsErrorText = "Error while saving file to '" + shortName + "'";
    return false;
  }
  return true;
}

}  // namespace kelo::model
