// The JSON writer of kalvo's --json output: RapidJSON's writer (escaping, nesting) with numbers as the
// shortest text that reads back to the same double (0.0625 stays 0.0625).
#pragma once

#include "ShortestNumber.h"
#include "Utf8.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace kelo::cli {

class TJson {
 public:
  TJson() : FWriter(FBuffer) {}
  TJson(const TJson&) = delete;
  TJson& operator=(const TJson&) = delete;

  TJson& BeginObject() { return Done(FWriter.StartObject()); }
  TJson& EndObject() { return Done(FWriter.EndObject()); }
  TJson& BeginArray() { return Done(FWriter.StartArray()); }
  TJson& EndArray() { return Done(FWriter.EndArray()); }
  TJson& Key(const std::string& k) {
    if (!platform::IsValidUtf8(k)) {
      const std::string valid = platform::ValidUtf8(k, &FnReplaced);
      return Done(FWriter.Key(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), true));
    }
    return Done(FWriter.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()), true));
  }
  // UTF-8 as it is; the bytes of a text that is no valid UTF-8 (a name read from a file) that start
  // no valid sequence become U+FFFD, so that the document stays well-formed, and are counted.
  TJson& String(const std::string& v) {
    if (!platform::IsValidUtf8(v)) {
      const std::string valid = platform::ValidUtf8(v, &FnReplaced);
      return Done(FWriter.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), true));
    }
    return Done(FWriter.String(v.data(), static_cast<rapidjson::SizeType>(v.size()), true));
  }
  // The bytes replaced by U+FFFD so far.
  size_t Replaced() const { return FnReplaced; }
  TJson& Int(long long v) { return Done(FWriter.Int64(v)); }
  // NaN and infinities have no JSON form: null.
  TJson& Number(double v) {
    if (!std::isfinite(v)) return Null();
    char buf[kShortestNumberMax];
    return Done(FWriter.RawValue(buf, ShortestNumber(v, buf), rapidjson::kNumberType));
  }
  TJson& Bool(bool v) { return Done(FWriter.Bool(v)); }
  TJson& Null() { return Done(FWriter.Null()); }
  // A text, or null when empty.
  TJson& StringOrNull(const std::string& v) { return v.empty() ? Null() : String(v); }
  // The document; complete once every object and array is closed.
  std::string Text() const { return std::string(FBuffer.GetString(), FBuffer.GetSize()); }
  bool Complete() const { return FWriter.IsComplete(); }

  static std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

 private:
  TJson& Done(bool) { return *this; }

  rapidjson::StringBuffer FBuffer;
  rapidjson::Writer<rapidjson::StringBuffer> FWriter;
  size_t FnReplaced = 0;
};

}  // namespace kelo::cli
