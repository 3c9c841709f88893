// Digests the suite relies on: SHA-256 (FIPS 180-4) and CRC-32 as zlib defines it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {

using TSha256 = std::array<uint8_t, 32>;

TSha256 Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);  // lower-case hexadecimal, 64 characters
std::optional<std::string> Sha256HexOfFile(const std::string& path);

uint32_t Crc32(std::string_view data, uint32_t crc = 0);

std::string ToHex(const uint8_t* data, size_t size);

}  // namespace kelo::platform
