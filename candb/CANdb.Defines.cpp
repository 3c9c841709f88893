/*
 * Keeps model texts in an append-only store: short texts are copied into 64 KiB chunks, and long
 * texts and whole buffers are kept as strings of their own.
 */
#include "CANdb.Defines.h"

#include <cstring>

namespace kelo::candb {

namespace {
constexpr size_t kChunkBytes = 64 * 1024;
}  // namespace

TText TTextStore::Keep(std::string_view text) {
  if (text.empty()) return {};
  // A text over 16384 bytes (a quarter chunk) gets its own string, so it never starts a fresh
  // chunk.
  if (text.size() > kChunkBytes / 4) {
    const std::string& own = FBuffers.emplace_back(text);
    return own;
  }
  // The rest of the old chunk is left unused.
  if (text.size() > FnFree) {
    std::string& chunk = FBuffers.emplace_back(kChunkBytes, '\0');
    FpFree = chunk.data();
    FnFree = chunk.size();
  }
  std::memcpy(FpFree, text.data(), text.size());
  const TText kept(FpFree, text.size());
  FpFree += text.size();
  FnFree -= text.size();
  return kept;
}

const std::string& TTextStore::Adopt(std::string&& buffer) { return FBuffers.emplace_back(std::move(buffer)); }

void TSymObject::Clear() {
  GlSyms.clear();
  Enums.clear();
  Bus = {};
  Protocol = {};
  CycleTime = {};
  sTitle = {};
  sVersion = {};
  // A new store rather than a cleared one, because copies of the model still point into the old
  // store.
  Texts = std::make_shared<TTextStore>();
}

const TEnumLink* TSymObject::FindEnum(std::string_view name) const {
  for (const TEnumLink& e : Enums)
    if (SameText(e.sEnumName, name)) return &e;
  return nullptr;
}

}  // namespace kelo::candb
