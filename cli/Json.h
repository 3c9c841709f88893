// A small JSON writer for the --json output of kalvo.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kelo::cli {

class TJson {
 public:
  TJson& BeginObject() { return Open('{'); }
  TJson& EndObject() { return Close('}'); }
  TJson& BeginArray() { return Open('['); }
  TJson& EndArray() { return Close(']'); }
  TJson& Key(const std::string& k) {
    Separate();
    Quote(k);
    FsOut += ':';
    FfAfterKey = true;
    return *this;
  }
  TJson& String(const std::string& v) {
    Separate();
    Quote(v);
    return *this;
  }
  TJson& Int(long long v) { return Raw(std::to_string(v)); }
  TJson& Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return Raw(buf);
  }
  TJson& Bool(bool v) { return Raw(v ? "true" : "false"); }
  TJson& Null() { return Raw("null"); }
  const std::string& Text() const { return FsOut; }

  static std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

 private:
  TJson& Raw(const std::string& v) {
    Separate();
    FsOut += v;
    return *this;
  }
  TJson& Open(char c) {
    Separate();
    FsOut += c;
    FFirst.push_back(true);
    return *this;
  }
  TJson& Close(char c) {
    FsOut += c;
    FFirst.pop_back();
    return *this;
  }
  void Separate() {
    if (FfAfterKey) {
      FfAfterKey = false;
      return;
    }
    if (!FFirst.empty()) {
      if (!FFirst.back()) FsOut += ',';
      FFirst.back() = false;
    }
  }
  void Quote(const std::string& s) {
    FsOut += '"';
    for (const unsigned char c : s) {
      switch (c) {
        case '"': FsOut += "\\\""; break;
        case '\\': FsOut += "\\\\"; break;
        case '\n': FsOut += "\\n"; break;
        case '\r': FsOut += "\\r"; break;
        case '\t': FsOut += "\\t"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            FsOut += buf;
          } else {
            FsOut += static_cast<char>(c);  // UTF-8 passes through
          }
      }
    }
    FsOut += '"';
  }

  std::string FsOut;
  std::vector<bool> FFirst;
  bool FfAfterKey = false;
};

}  // namespace kelo::cli
