/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and CRC-32 with zlib, and renders digests as
 * lower-case hex. Sha256HexOfFile reads the whole file into memory first and gives nullopt when it
 * cannot be read.
 */
#include "Digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include "Files.h"

namespace kelo::platform {

TSha256 Sha256(std::string_view data) {
  TSha256 out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// Each byte becomes two characters, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

std::string Sha256Hex(std::string_view data) {
  const auto d = Sha256(data);
  return ToHex(d.data(), d.size());
}

std::optional<std::string> Sha256HexOfFile(const std::string& path) {
  const auto data = ReadWholeFile(path);
  if (!data) return std::nullopt;
  return Sha256Hex(*data);
}

// Passing an earlier result as crc continues the checksum over concatenated data. Empty data
// returns crc unchanged.
uint32_t Crc32(std::string_view data, uint32_t crc) {
  // zlib takes a 32-bit length: feed long inputs in pieces.
  uLong c = crc;
  while (!data.empty()) {
    const size_t n = data.size() > (1u << 30) ? (1u << 30) : data.size();
    c = ::crc32(c, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    data.remove_prefix(n);
  }
  return static_cast<uint32_t>(c);
}

}  // namespace kelo::platform
