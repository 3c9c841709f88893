// JSON in one form for every writer of the suite: strings escaped as RapidJSON escapes them (the
// quote, the backslash and the control characters; every other byte as it is), numbers as the
// shortest text that reads back to the same double, and one document writer over RapidJSON whose
// texts are always valid UTF-8 (a name read from a file may be any bytes: those that start no valid
// sequence are written as U+FFFD and counted, so that the document stays well-formed and the
// writer's user can say so).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "NumberWriters.h"
#include "Utf8.h"

namespace kelo::platform {

// The most bytes PutJsonString writes for `v`: every byte escaped at worst, and the quotes.
inline size_t JsonStringMax(std::string_view v) { return 2 + 6 * v.size(); }

// A JSON string at `out` (JsonStringMax bytes of room): the quote, the backslash and the control
// characters escaped (\b \t \n \f \r, else \u00XX in capitals); every other byte as it is (the text
// must be valid UTF-8). Returns the end. Eight bytes at a time while none of them needs an escape,
// then byte by byte through a table: names and units are short, a call to copy a run costs more
// than the run.
inline char* PutJsonString(char* out, std::string_view v) {
  // 0: as it is; else the letter after the backslash ('u': \u00XX).
  static constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
  }();
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out++ = '"';
  // A byte below 0x20, a quote or a backslash among eight (a zero byte of w ^ the byte repeated,
  // found by the borrow it makes; a borrow only runs on from a byte that is found itself).
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto needs_escape = [](uint64_t w) {
    const uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
    return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
  };
  while (v.size() >= 8) {
    uint64_t w;
    std::memcpy(&w, v.data(), 8);
    if (needs_escape(w)) break;
    std::memcpy(out, &w, 8);
    out += 8;
    v.remove_prefix(8);
  }
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    const char escape = kEscape[c];
    if (escape == 0) {
      *out++ = ch;
      continue;
    }
    *out++ = '\\';
    *out++ = escape;
    if (escape == 'u') {
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    }
  }
  *out++ = '"';
  return out;
}

// The same, appended to `out`; a text that is no valid UTF-8 has its bad bytes as U+FFFD, counted
// in *replaced when given.
inline void AppendJsonString(std::string& out, std::string_view v, size_t* replaced = nullptr) {
  std::string valid;
  if (!IsValidUtf8(v)) v = valid = ValidUtf8(v, replaced);
  const size_t at = out.size();
  out.resize(at + JsonStringMax(v));
  out.resize(static_cast<size_t>(PutJsonString(out.data() + at, v) - out.data()));
}

// One JSON document, value by value (RapidJSON's writer: nesting, commas, escapes), with numbers in
// their shortest form and texts made valid UTF-8 (Replaced() counts the bytes that were not).
class TJsonWriter {
 public:
  TJsonWriter() : FWriter(FBuffer) {}
  TJsonWriter(const TJsonWriter&) = delete;
  TJsonWriter& operator=(const TJsonWriter&) = delete;

  TJsonWriter& BeginObject() { return FWriter.StartObject(), *this; }
  TJsonWriter& EndObject() { return FWriter.EndObject(), *this; }
  TJsonWriter& BeginArray() { return FWriter.StartArray(), *this; }
  TJsonWriter& EndArray() { return FWriter.EndArray(), *this; }
  TJsonWriter& Key(const std::string& k) {
    const std::string& t = Valid(k);
    return FWriter.Key(t.data(), static_cast<rapidjson::SizeType>(t.size()), true), *this;
  }
  TJsonWriter& String(const std::string& v) {
    const std::string& t = Valid(v);
    return FWriter.String(t.data(), static_cast<rapidjson::SizeType>(t.size()), true), *this;
  }
  TJsonWriter& Int(long long v) { return FWriter.Int64(v), *this; }
  // NaN and infinities have no JSON form: null.
  TJsonWriter& Number(double v) {
    if (!std::isfinite(v)) return Null();
    char buf[kNumberTextMax];
    return FWriter.RawValue(buf, ShortestNumber(v, buf), rapidjson::kNumberType), *this;
  }
  TJsonWriter& Bool(bool v) { return FWriter.Bool(v), *this; }
  TJsonWriter& Null() { return FWriter.Null(), *this; }
  // A text, or null when empty.
  // A number already written as JSON text (a time of fixed decimals).
  TJsonWriter& RawNumber(std::string_view text) {
    return FWriter.RawValue(text.data(), text.size(), rapidjson::kNumberType), *this;
  }
  TJsonWriter& StringOrNull(const std::string& v) { return v.empty() ? Null() : String(v); }
  // The document; complete once every object and array is closed.
  std::string Text() const { return std::string(FBuffer.GetString(), FBuffer.GetSize()); }
  bool Complete() const { return FWriter.IsComplete(); }
  // The bytes replaced by U+FFFD so far.
  size_t Replaced() const { return FnReplaced; }

  // Bytes as lower-case hexadecimal digits.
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
  const std::string& Valid(const std::string& text) {
    if (IsValidUtf8(text)) return text;
    FsValid = ValidUtf8(text, &FnReplaced);
    return FsValid;
  }

  rapidjson::StringBuffer FBuffer;
  rapidjson::Writer<rapidjson::StringBuffer> FWriter;
  std::string FsValid;
  size_t FnReplaced = 0;
};

}  // namespace kelo::platform
