// The file side of Lexica (see SymbolFile.h). The cryptography is OpenSSL's libcrypto: SHA-1,
// AES-192 block encryption and Base64.
#include "SymbolFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "CodePage.h"
#include "Files.h"
#include "Kelo.Localization.Format.h"
#include "Lexica.Rules.h"
#include "MappedFile.h"
#include "TextHelpers.h"

namespace kelo::lexica {

namespace {

std::string Text(std::string_view name, int language) { return LexicaText(name, language); }

std::string FormatArgs(std::string_view format, std::initializer_list<localization::TFormatArg> args) {
  return localization::FormatText(format, std::span<const localization::TFormatArg>(args.begin(), args.size()));
}

// An error of the text: its position is `offset` in the bytes.
sym::TSymError TextError(TParseErrorCode type, std::string_view text, size_t offset, int line) {
  sym::TSymError e;
  e.eCode = type;
  e.nIndex = static_cast<int>(offset);
  e.nLine = line;
  e.sText = std::string(text);
  return e;
}

bool StartsWith(std::string_view s, std::initializer_list<unsigned char> prefix) {
  if (s.size() < prefix.size()) return false;
  size_t i = 0;
  for (const unsigned char b : prefix)
    if (static_cast<unsigned char>(s[i++]) != b) return false;
  return true;
}

bool AllAscii(std::string_view s) {
  // 32 bytes at a time, then eight: no byte with its high bit set.
  size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    uint64_t w[4];
    std::memcpy(w, s.data() + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) return false;
  }
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

int LineAt(std::string_view bytes, size_t offset, size_t unit) {
  // Line feeds before `offset` in a text of `unit`-byte characters (little or big endian alike).
  int line = 1;
  for (size_t i = 0; i + unit <= offset && i + unit <= bytes.size(); i += unit) {
    bool lf = false;
    if (unit == 1) lf = bytes[i] == '\n';
    else lf = (bytes[i] == '\n' && bytes[i + 1] == 0) || (bytes[i] == 0 && bytes[i + 1] == '\n');
    if (lf) ++line;
  }
  return line;
}

// The first malformed position of a UTF-8 text, or npos.
size_t FirstBadUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const size_t start = i;
    const char32_t cp = platform::DecodeUtf8(s, i);
    if (cp == 0xFFFD && !(i - start == 3 && static_cast<unsigned char>(s[start]) == 0xEF)) return start;
  }
  return std::string_view::npos;
}

// The key of a passphrase: the SHA-1 digest of its single-byte form.
std::array<uint8_t, 20> PassphraseDigest(std::string_view passphrase_utf8) {
  const std::string ansi = platform::Utf8ToCp1252(passphrase_utf8, '?');
  std::array<uint8_t, 20> d{};
  unsigned int n = 0;
  EVP_Digest(ansi.data(), ansi.size(), d.data(), &n, EVP_sha1(), nullptr);
  return d;
}

std::string Base64(const uint8_t* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

bool FromBase64(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  if (text.empty()) return true;
  if (text.size() % 4 != 0) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  out.resize(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

// AES-192 (the SHA-1 digest and four zero bytes as key) in cipher-feedback mode with full-block
// feedback; the chaining value runs on from line to line.
class TLineCipher {
 public:
  explicit TLineCipher(std::string_view passphrase_utf8) : FCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    const auto digest = PassphraseDigest(passphrase_utf8);
    uint8_t key[24]{};
    std::memcpy(key, digest.data(), digest.size());
    if (!FCtx || EVP_EncryptInit_ex(FCtx.get(), EVP_aes_192_ecb(), nullptr, key, nullptr) != 1) throw std::bad_alloc();
    EVP_CIPHER_CTX_set_padding(FCtx.get(), 0);
    FCv.fill(0);
    Block(FCv);  // the initial chaining value: a block of zeros, enciphered
  }

  // Enciphers (or deciphers) `n` bytes in place.
  void Run(uint8_t* data, size_t n, bool encipher) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      Block(FCv);
      std::array<uint8_t, 16> in;
      std::memcpy(in.data(), data + i, 16);
      for (size_t k = 0; k < 16; ++k) data[i + k] ^= FCv[k];
      // The ciphertext block feeds back: the output when enciphering, the input when deciphering.
      std::memcpy(FCv.data(), encipher ? data + i : in.data(), 16);
    }
    if (i < n) {
      Block(FCv);
      for (size_t k = 0; i + k < n; ++k) data[i + k] ^= FCv[k];
    }
  }

 private:
  void Block(std::array<uint8_t, 16>& b) {
    int len = 0;
    std::array<uint8_t, 32> out{};
    EVP_EncryptUpdate(FCtx.get(), out.data(), &len, b.data(), 16);
    std::memcpy(b.data(), out.data(), 16);
  }
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> FCtx;
  std::array<uint8_t, 16> FCv{};
};

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The bytes of a file: a plain file is mapped, read only and populated at once (no zero-filled
// copy to fault in); anything else is read.
class TFileBytes {
 public:
  TFileBytes() = default;
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;
  bool Read(const std::string& path, std::string* failure) {
    FMap = platform::TMappedFile::Map(path);
    if (FMap) return true;
    // Not mappable (or not there): read as before, with its reason on failure.
    auto bytes = platform::ReadWholeFile(path, failure);
    if (!bytes) return false;
    FsBytes = std::move(*bytes);
    return true;
  }
  std::string_view View() const { return FMap ? FMap->View() : std::string_view(FsBytes); }

 private:
  std::shared_ptr<const platform::TMappedFile> FMap;
  std::string FsBytes;
};

// The text of a protected file, read without its passphrase: its first line is a check line
// (32 bytes in Base64: a digest and twelve bytes FFh), which no plain symbol file begins with.
bool IsProtectedText(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  const std::string_view first = platform::TrimBlanks(text.substr(0, end));
  if (first.size() != 44) return false;
  std::vector<uint8_t> bytes;
  if (!FromBase64(first, bytes) || bytes.size() != 32) return false;
  for (size_t i = 20; i < 32; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

// No character but blanks and line breaks.
bool IsBlankText(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

sym::TSymError DecodeFileText(std::string_view bytes, std::string& utf8, int language) {
  std::string_view view;
  if (sym::TSymError e = DecodeFileText(bytes, utf8, view, language)) return e;
  if (view.data() != utf8.data()) utf8.assign(view);
  return {};
}

sym::TSymError DecodeFileText(std::string_view bytes, std::string& storage, std::string_view& utf8, int language) {
  storage.clear();
  utf8 = {};
  // Marks of encodings that a symbol file never has.
  if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00}) || StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF}) ||
      StartsWith(bytes, {0xF7, 0x64, 0x4C}) || StartsWith(bytes, {0xDD, 0x73, 0x66, 0x73}) ||
      StartsWith(bytes, {0x0E, 0xFE, 0xFF}) || StartsWith(bytes, {0xFB, 0xEE, 0x28}) ||
      StartsWith(bytes, {0x84, 0x31, 0x95, 0x33}) ||
      (StartsWith(bytes, {0x2B, 0x2F, 0x76}) && bytes.size() > 3 && std::strchr("89+/", bytes[3]) && bytes[3] != 0))
    return TextError(peSyntax, Text("SParser_UnknownByteOrderMark", language), 0, 1);
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
    const std::string_view body = bytes.substr(3);
    const size_t bad = AllAscii(body) ? std::string_view::npos : FirstBadUtf8(body);
    if (bad != std::string_view::npos)
      return TextError(peSyntax, Text("SParser_InvalidUtf8", language), bad + 3, LineAt(body, bad, 1));
    utf8 = body;
    return {};
  }
  const bool le = StartsWith(bytes, {0xFF, 0xFE}), be = StartsWith(bytes, {0xFE, 0xFF});
  if (le || be) {
    const std::string_view body = bytes.substr(2);
    if (body.size() % 2)
      return TextError(peSyntax, Text("SParser_InvalidUtf16", language), bytes.size() - 1, LineAt(body, body.size(), 2));
    std::u16string u(body.size() / 2, u'\0');
    for (size_t i = 0; i < u.size(); ++i) {
      const auto a = static_cast<unsigned char>(body[2 * i]), b = static_cast<unsigned char>(body[2 * i + 1]);
      u[i] = static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b));
    }
    if (sym::TSymError e = DecodeUtf16Text(u, storage, language)) {
      e.nIndex = 2 + 2 * e.nIndex;
      return e;
    }
    utf8 = storage;
    return {};
  }
  if (AllAscii(bytes)) {
    utf8 = bytes;
  } else {
    storage = platform::Cp1252ToUtf8(bytes);
    utf8 = storage;
  }
  return {};
}

sym::TSymError DecodeUtf16Text(std::u16string_view text, std::string& utf8, int language) {
  utf8.clear();
  utf8.reserve(text.size() + text.size() / 8);
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp < 0x80) {
      if (cp == '\n') ++line;
      utf8.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return TextError(peSyntax, Text("SParser_InvalidUtf16", language), i, line);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return TextError(peSyntax, Text("SParser_InvalidUtf16", language), i, line);
    }
    platform::AppendUtf8(utf8, cp);
  }
  return {};
}

std::string EncodeFileText(std::string_view utf8, int format_version) {
  if (AllAscii(utf8)) return std::string(utf8);
  bool wide = false;
  if (format_version >= kFormat60) {
    for (size_t i = 0; i < utf8.size() && !wide;) {
      if (static_cast<unsigned char>(utf8[i]) < 0x80) {
        ++i;
        continue;
      }
      wide = platform::DecodeUtf8(utf8, i) > 0xFF;
    }
  }
  if (!wide) {
    bool lossless = true;
    std::string ansi = platform::Utf8ToCp1252(utf8, '?', &lossless);
    if (lossless) return ansi;
  }
  // Nothing is lost: what the single-byte code page cannot hold makes the file UTF-8.
  return "\xEF\xBB\xBF" + std::string(utf8);
}

std::string PassphraseCheckLine(std::string_view passphrase_utf8) {
  const auto digest = PassphraseDigest(passphrase_utf8);
  uint8_t block[32];
  std::memcpy(block, digest.data(), 20);
  std::memset(block + 20, 0xFF, 12);
  return Base64(block, sizeof block);
}

std::string EncipherText(std::string_view plain_utf8, std::string_view passphrase_utf8) {
  TLineCipher cipher(passphrase_utf8);
  std::string out = PassphraseCheckLine(passphrase_utf8);
  out += "\r\n";
  std::vector<uint8_t> bytes;
  for (const std::string_view line : SplitLines(plain_utf8)) {
    const std::u16string u = platform::Utf8ToUtf16(line);
    bytes.resize(u.size() * 2);
    for (size_t i = 0; i < u.size(); ++i) {
      bytes[2 * i] = static_cast<uint8_t>(u[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(u[i] >> 8);
    }
    cipher.Run(bytes.data(), u.size(), true);  // the first N of the 2N bytes
    out += Base64(bytes.data(), bytes.size());
    out += "\r\n";
  }
  return out;
}

sym::TSymError DecipherText(std::string_view file_text, std::string_view passphrase_utf8, std::string& plain_utf8,
                            int language) {
  plain_utf8.clear();
  const std::vector<std::string_view> lines = SplitLines(file_text);
  if (lines.empty() || platform::TrimBlanks(lines[0]) != PassphraseCheckLine(passphrase_utf8))
    return TextError(peInvalidPassword, {}, 0, -1);
  TLineCipher cipher(passphrase_utf8);
  std::vector<uint8_t> bytes;
  for (size_t k = 1; k < lines.size(); ++k) {
    const int line_number = static_cast<int>(k) + 1;
    auto bad_line = [&] {
      return TextError(peUnexpected, FormatArgs(Text("SParser_InvalidBase64", language), {line_number}), 0,
                       line_number);
    };
    if (!FromBase64(platform::TrimBlanks(lines[k]), bytes) || bytes.size() % 2) return bad_line();
    const size_t n = bytes.size() / 2;
    cipher.Run(bytes.data(), n, false);
    std::u16string u(n, u'\0');
    for (size_t i = 0; i < n; ++i) u[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::string line;
    if (DecodeUtf16Text(u, line, language)) return bad_line();
    plain_utf8 += line;
    plain_utf8 += "\r\n";
  }
  return {};
}

sym::TSymError LoadSymbolText(const std::string& path, bool encrypted, const std::string& passphrase_utf8, int language,
                              const std::function<sym::TSymError(std::string_view text)>& parse) {
  auto fail = [&](TParseErrorCode type, int index, int line, std::string text) {
    return sym::TSymError{type, index, 0, line, std::move(text)};
  };
  std::string failure;
  TFileBytes bytes;
  if (!bytes.Read(path, &failure)) return fail(peUnexpected, 0, -1, failure);
  // An ASCII or UTF-8 file is parsed where it is mapped; other encodings are decoded first.
  std::string decoded;
  std::string_view text;
  if (sym::TSymError e = DecodeFileText(bytes.View(), decoded, text, language)) return e;
  if (encrypted) {
    std::string plain;
    if (sym::TSymError e = DecipherText(text, passphrase_utf8, plain, language)) return e;
    decoded = std::move(plain);
    text = decoded;
  } else if (IsProtectedText(text)) {
    // Not the unknown keywords its enciphered lines would give.
    return fail(peUnexpected, 0, 1, Text("SParser_ProtectedFile", language));
  }
  // Nothing to read (a text without a FormatVersion line is of format 3.0, but an empty one is no
  // symbol file at all).
  if (IsBlankText(text)) return fail(peUnexpected, 0, 1, Text("SParser_EmptyFile", language));
  return parse(text);
}

double SymbolFileDate(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Days since 30 December 1899: the date-time form that the file's time stamps use.
  return static_cast<double>(st.st_mtim.tv_sec) / 86400.0 + 25569.0;
}

}  // namespace kelo::lexica
