// The speed tuning of kalvo's JSON documents (inspect of large files writes tens of megabytes):
// RapidJSON's writer fills one buffer of our own that goes to the file in large pieces, asks for
// room once per value, and copies runs of text that need no escape in one go. Measured by
// bench/cli/inspect-speed.sh (kalvo inspect of the 2,000-message benchmark files, --json).
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <charconv>
#include <cstdint>
#include <string_view>

#include <rapidjson/writer.h>

#include "JsonText.h"

namespace kelo::cli {

using platform::JsonStringMax;
using platform::PutJsonString;

// A text known when compiling (a member name with its quotes and colon), at `out`; returns the end.
template <size_t N>
inline char* PutLiteral(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + (N - 1);
}

// The objects that repeat by the ten thousand (signals, value tables) are composed as text here,
// with RapidJSON's own escaping of strings and number forms, and handed to its writer as one raw
// value (which then only places the comma): a fifth of the instructions of a value-by-value write.
class TJsonText {
 public:
  void Clear() { FnLen = 0; }
  std::string_view Text() const { return std::string_view(FpBuf.get(), FnLen); }
  // A member name that needs no escape, with its quotes and colon, after a comma unless first.
  void Key(std::string_view quoted_key_colon) { Raw(quoted_key_colon); }
  void Raw(std::string_view text) {
    Room(text.size());
    if (!text.empty()) std::memcpy(FpBuf.get() + FnLen, text.data(), text.size());
    FnLen += text.size();
  }
  void Int(int64_t v) {
    Room(24);
    FnLen = static_cast<size_t>(std::to_chars(FpBuf.get() + FnLen, FpBuf.get() + FnSize, v).ptr - FpBuf.get());
  }
  void Bool(bool v) { Raw(v ? std::string_view("true") : std::string_view("false")); }
  void Null() { Raw("null"); }
  // A JSON string as RapidJSON writes it without flags (PutJsonString).
  void Str(std::string_view v) {
    Room(JsonStringMax(v));
    FnLen = static_cast<size_t>(PutJsonString(FpBuf.get() + FnLen, v) - FpBuf.get());
  }

 private:
  // Room for `n` more bytes.
  void Room(size_t n) {
    if (FnLen + n <= FnSize) return;
    const size_t size = std::max<size_t>({FnSize * 2, FnLen + n, 4096});
    std::unique_ptr<char[]> bigger(new char[size]);
    if (FnLen) std::memcpy(bigger.get(), FpBuf.get(), FnLen);
    FpBuf = std::move(bigger);
    FnSize = size;
  }
  std::unique_ptr<char[]> FpBuf;
  size_t FnSize = 0;
  size_t FnLen = 0;
};

// The bytes of the document in one buffer that RapidJSON's writer fills: into a string, or (with a
// sink) into the file in pieces of about 256 KB, one write each. RapidJSON asks for room before it
// writes a value (PutReserve) and then puts its bytes without checks (PutUnsafe).
class TJsonOutStream {
 public:
  typedef char Ch;
  explicit TJsonOutStream(std::FILE* sink) : FpSink(sink) { Grow(kPiece + kSlack); }
  explicit TJsonOutStream(std::string* target) : FpTarget(target) { Grow(1 << 16); }

  void Put(char c) {
    Reserve(1);
    FpBuf[FnLen++] = c;
  }
  void PutUnchecked(char c) { FpBuf[FnLen++] = c; }
  // Bytes in the room reserved before.
  void PutRun(const char* p, size_t n) {
    if (n == 0) return;  // an empty text may have no bytes at all (a null pointer)
    std::memcpy(FpBuf.get() + FnLen, p, n);
    FnLen += n;
  }
  // Room for `n` more bytes.
  void Reserve(size_t n) {
    if (FnLen + n <= FnSize) return;
    if (FpSink) {
      Spill();
      if (n <= FnSize) return;
    }
    Grow(std::max(FnSize * 2, FnLen + n));
  }
  // Room for `n` more bytes, and where they go; Advance then counts those written.
  char* Room(size_t n) {
    Reserve(n);
    return FpBuf.get() + FnLen;
  }
  void Advance(char* end) { FnLen = static_cast<size_t>(end - FpBuf.get()); }
  // RapidJSON flushes when the document is complete; Finish writes it out.
  void Flush() {}
  // A piece is full: to the file.
  void Piece() {
    if (FpSink && FnLen >= kPiece) Spill();
  }
  void Finish() {
    if (FpSink) {
      Spill();
      std::fflush(FpSink);
    } else {
      FpTarget->assign(FpBuf.get(), FnLen);
    }
  }

  // RapidJSON's stream concept also names these; the writer never calls them.
  char Peek() const { return '\0'; }
  char Take() { return '\0'; }
  size_t Tell() const { return FnLen; }
  char* PutBegin() { return nullptr; }
  size_t PutEnd(char*) { return 0; }

 private:
  static constexpr size_t kPiece = 1 << 18;
  static constexpr size_t kSlack = 1 << 16;
  void Spill() {
    if (FpSink && FnLen) std::fwrite(FpBuf.get(), 1, FnLen, FpSink);
    FnLen = 0;
  }
  void Grow(size_t size) {
    std::unique_ptr<char[]> bigger(new char[size]);
    if (FnLen) std::memcpy(bigger.get(), FpBuf.get(), FnLen);
    FpBuf = std::move(bigger);
    FnSize = size;
  }

  std::FILE* FpSink = nullptr;
  std::string* FpTarget = nullptr;
  std::unique_ptr<char[]> FpBuf;
  size_t FnSize = 0;
  size_t FnLen = 0;
};

// Found by RapidJSON's writer through the stream's namespace: room once per value, then plain
// stores.
inline void PutReserve(TJsonOutStream& s, size_t n) { s.Reserve(n); }
inline void PutUnsafe(TJsonOutStream& s, char c) { s.PutUnchecked(c); }

}  // namespace kelo::cli

// RapidJSON's writer asks its stream to copy the run of a string that needs no escape; by default
// it copies byte by byte (its own faster scan serves only its string buffer). Here the run goes in
// one copy: the bytes that JSON escapes are the control characters, the quote and the backslash.
// A raw value (a composed object) goes in one copy, not byte by byte.
template <>
inline bool rapidjson::Writer<kelo::cli::TJsonOutStream>::WriteRawValue(const Ch* json, size_t length) {
  os_->Reserve(length);
  os_->PutRun(json, length);
  return true;
}

template <>
inline bool rapidjson::Writer<kelo::cli::TJsonOutStream>::ScanWriteUnescapedString(StringStream& is,
                                                                                  size_t length) {
  const char* p = is.src_;
  const char* const end = is.head_ + length;
  const char* const run = p;
  while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
  os_->PutRun(run, static_cast<size_t>(p - run));
  is.src_ = p;
  return p < end;
}
