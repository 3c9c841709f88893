/*
 * Reads and writes BLF log files. The reader checks the "LOGG" file header once and then pulls the
 * top-level container objects, raw or zlib-compressed, appending their bytes to FData. It walks
 * the "LOBJ" objects in those bytes and decodes CAN, CAN FD and CAN error objects into
 * TLogRecords. An object may run across containers, so unread bytes are kept at the front of
 * FData. The writer buffers objects in FBuffer, compresses them into one container once
 * kContainerBytes are buffered, writes a placeholder header first, and rewrites the header with
 * the final sizes in Finish where the output can seek.
 */
#include "Drox.LogBlf.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>

#include "Drox.ErrorFrames.h"
#include "Drox.LogFiles.h"

namespace kelo::drox {

namespace {

constexpr size_t kFileHeaderFields = 72;  // the fields of the file header; the header is padded to 144
constexpr size_t kFileHeaderBytes = 144;
constexpr size_t kBaseHeader = 16;        // "LOBJ", header size, header version, object size, type
constexpr size_t kContainerHeader = 16;   // compression method, 6 reserved, uncompressed size, 4 reserved

// The object types that Decode reads; other objects are counted and passed over.
enum : uint32_t {
  otCanMessage = 1,
  otLogContainer = 10,
  otCanErrorExt = 73,
  otCanMessage2 = 86,
  otCanFdMessage = 100,
  otCanFdMessage64 = 101,
};

// In BLF objects, the top bit of the identifier marks an extended one. Decode masks it off, and
// the writer sets it from mtExtended.
constexpr uint32_t kExtendedBit = 0x80000000u;

// Little-endian readers; the caller makes sure the bytes are there.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// A SYSTEMTIME (year, month, day of week, day, hour, minute, second, ms) of local time as µs since
// the epoch; 0 for an empty or impossible one.
int64_t SystemTimeUs(const uint8_t* p) {
  // The day of week at p+4 is not read; the struct tm is filled from the other fields.
  std::tm tm{};
  tm.tm_year = U16(p) - 1900;
  tm.tm_mon = U16(p + 2) - 1;
  tm.tm_mday = U16(p + 6);
  tm.tm_hour = U16(p + 8);
  tm.tm_min = U16(p + 10);
  tm.tm_sec = U16(p + 12);
  // -1 lets mktime decide whether daylight saving time applies, since the fields are local time.
  tm.tm_isdst = -1;
  const uint16_t ms = U16(p + 14);
  if (U16(p) < 1970 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || ms > 999) return 0;
  const std::time_t t = std::mktime(&tm);
  // mktime yields -1 when it cannot represent the time, and this gives 0 as well.
  return t < 0 ? 0 : static_cast<int64_t>(t) * 1000000 + ms * 1000;
}

// Writes the eight 16-bit fields (16 bytes) in the order SystemTimeUs reads them. An all-zero time
// reads back as 0, because its year is below 1970.
void PutSystemTime(std::vector<uint8_t>& out, int64_t us) {
  if (us < 631152000LL * 1000000) {  // before 1990: not a time of the wall clock
    for (int i = 0; i < 8; ++i) Put16(out, 0);
    return;
  }
  const std::time_t t = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  localtime_r(&t, &tm);
  for (const int v : {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(us / 1000 % 1000)})
    Put16(out, static_cast<uint16_t>(v));
}

std::string At(uint64_t offset) { return " at byte " + std::to_string(offset); }

// CAN_ERROR_EXT's flags: its error code capture (ECC) is valid. The ECC is an SJA1000's: bits 7-6
// the error code (0 bit, 1 form, 2 stuff, 3 other), bit 5 set for an error while receiving, bits
// 4-0 the segment (SocketCAN's locations, Drox.ErrorFrames.h).
constexpr uint32_t kEccValid = 1;

// Defined only for protocol-violation and ACK error frames. A bit error has code 0, a form error 1
// and a stuff error 2; CRC, ACK and other errors have code 3. For example, a stuff error while
// transmitting in the data field gives 2<<6 | 0 | 0x0A = 0x8A.
std::optional<uint8_t> EccOfErrorFrame(const TFrame& f) {
  if (!IsErrorFrame(f) || !(f.id & (kErrProt | kErrAck))) return std::nullopt;
  uint8_t code = 3;
  switch (BusErrorKindOf(f).value_or(bkOther)) {
    case bkBit: code = 0; break;
    case bkForm: code = 1; break;
    case bkStuff: code = 2; break;
    default: break;
  }
  // A frame with only the ACK class has no location in data[3], so its segment is the ACK slot.
  const uint8_t segment = (f.id & kErrProt) ? (f.data[3] & 0x1F) : uint8_t{kLocAck};
  return static_cast<uint8_t>(code << 6 | ((f.data[2] & kProtTx) ? 0 : 0x20) | segment);
}

// Reverses EccOfErrorFrame: 0x8A gives a stuff error on transmission in the data field. Code 3 at
// the ACK slot becomes an ACK error, while code 3 anywhere else becomes a protocol violation with
// no kind bits.
TFrame ErrorFrameOfEcc(uint8_t ecc) {
  const uint8_t code = ecc >> 6, segment = ecc & 0x1F;
  const bool tx = !(ecc & 0x20);
  TFrame f = PlainErrorFrame();
  if (code == 3 && segment == kLocAck) {
    f.id |= kErrAck;
    return f;
  }
  const uint8_t kinds[4] = {kProtBit, kProtForm, kProtStuff, 0};
  f.id |= kErrProt;
  f.data[2] = static_cast<uint8_t>(kinds[code] | (tx ? kProtTx : 0));
  f.data[3] = segment;
  return f;
}

}  // namespace

// Runs once per file, because FfHeader stops Next from calling it again. The size at offset 4 must
// lie between 72 and kMaxHeaderBytes, and the bytes beyond the 72 fields are read and dropped. The
// start time is the SYSTEMTIME at offset 40, which is where Header writes it.
int TBlfReader::ReadHeader(TByteInput& in, std::string* error) {
  uint8_t h[kFileHeaderFields];
  const size_t n = in.Take(reinterpret_cast<char*>(h), sizeof h);
  FnFileOffset += n;
  if (n < sizeof h || std::memcmp(h, "LOGG", 4) != 0)
    return *error = "BLF: the file ends inside its header (" + std::to_string(n) + " bytes)", -1;
  const uint32_t size = U32(h + 4);
  if (size < kFileHeaderFields || size > kMaxHeaderBytes)
    return *error = "BLF: a file header of " + std::to_string(size) + " bytes (from 72 to " +
                    std::to_string(kMaxHeaderBytes) + ")", -1;
  char skip[256];
  for (size_t left = size - kFileHeaderFields; left;) {
    const size_t k = in.Take(skip, std::min(left, sizeof skip));
    FnFileOffset += k;
    if (!k) return *error = "BLF: the file ends inside its header", -1;
    left -= k;
  }
  FnStart_us = SystemTimeUs(h + 40);
  FfHeader = true;
  return 1;
}

// Yields 1 when a container's data has been added to FData. It yields 0 at the end of the file,
// including an end while skipping another object, and -1 on an error. FnFileOffset counts every
// byte taken, so messages can give the offset.
int TBlfReader::NextContainer(TByteInput& in, std::string* error) {
  for (;;) {
    const uint64_t at = FnFileOffset;
    uint8_t h[kBaseHeader + kContainerHeader];
    size_t n = in.Take(reinterpret_cast<char*>(h), kBaseHeader);
    FnFileOffset += n;
    if (n == 0) return 0;
    if (n < kBaseHeader) return *error = "BLF: the file ends inside an object header" + At(at), -1;
    if (std::memcmp(h, "LOBJ", 4) != 0) return *error = "BLF: no object (\"LOBJ\")" + At(at), -1;
    const uint32_t size = U32(h + 8), type = U32(h + 12);
    if (size < kBaseHeader) return *error = "BLF: an object of " + std::to_string(size) + " bytes" + At(at), -1;
    if (type != otLogContainer) {  // another object at the top level: skipped with its padding
      char skip[4096];
      // The padding after an object is size % 4 bytes, so an object of 35 bytes is followed by 3
      // bytes of padding.
      for (uint64_t left = size - kBaseHeader + size % 4; left;) {
        const size_t k = in.Take(skip, static_cast<size_t>(std::min<uint64_t>(left, sizeof skip)));
        FnFileOffset += k;
        if (!k) return 0;
        left -= k;
      }
      continue;
    }
    if (size < kBaseHeader + kContainerHeader)
      return *error = "BLF: a container of " + std::to_string(size) + " bytes" + At(at), -1;
    n = in.Take(reinterpret_cast<char*>(h + kBaseHeader), kContainerHeader);
    FnFileOffset += n;
    if (n < kContainerHeader) return *error = "BLF: the file ends inside a container header" + At(at), -1;
    const uint16_t method = U16(h + kBaseHeader);
    const uint32_t inflated = U32(h + kBaseHeader + 8);
    const size_t stored = size - kBaseHeader - kContainerHeader;
    if (stored > kMaxContainerBytes || inflated > kMaxContainerBytes)
      return *error = "BLF: a container of " + std::to_string(std::max<size_t>(stored, inflated)) +
                      " bytes" + At(at) + " (at most " + std::to_string(kMaxContainerBytes) + " are read)", -1;
    FCompressed.resize(stored);
    n = in.Take(reinterpret_cast<char*>(FCompressed.data()), stored);
    FnFileOffset += n;
    if (n < stored)
      return *error = "BLF: the file ends inside a container" + At(at) + " (it says " + std::to_string(size) +
                      " bytes, " + std::to_string(n + kBaseHeader + kContainerHeader) + " follow)", -1;
    char pad[4];
    FnFileOffset += in.Take(pad, size % 4);
    // What is left of the last container moves to the front; the new data goes behind it.
    FData.erase(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FnPos));
    FnPos = 0;
    const size_t kept = FData.size();
    if (method == 0) {
      FData.insert(FData.end(), FCompressed.begin(), FCompressed.end());
    } else if (method == 2) {
      FData.resize(kept + inflated);
      uLongf got = inflated;
      // The data is inflated straight behind the kept bytes, and got becomes the real inflated
      // size.
      const int z = ::uncompress(FData.data() + kept, &got, FCompressed.data(), static_cast<uLong>(stored));
      if (z != Z_OK) {
        FData.resize(kept);
        return *error = std::string("BLF: the data of the container") + At(at) + " does not inflate (" +
                        (z == Z_BUF_ERROR ? "more or less data than its header says" : z == Z_DATA_ERROR ? "bad data"
                                                                                         : "zlib error " + std::to_string(z)) +
                        ")", -1;
      }
      FData.resize(kept + got);
    } else {
      return *error = "BLF: the container" + At(at) + " has compression method " + std::to_string(method) +
                      " (0 and 2 are read)", -1;
    }
    // Frees a compressed buffer above 1 MiB, so a single large container does not keep the memory.
    if (FCompressed.capacity() > (1u << 20)) std::vector<uint8_t>().swap(FCompressed);
    return 1;
  }
}

// Yields 1 with a record, 0 at the end and -1 on a read error. Decode's -2 for a bad object is
// passed on as well. Objects of types that are not read, and objects whose header version is not 1
// or 2, are passed over.
int TBlfReader::Next(TByteInput& in, TLogRecord* r, std::string* error) {
  if (!FfHeader && ReadHeader(in, error) < 0) return -1;
  for (;;) {
    // An object larger than kMaxObjectBytes is never kept in FData. Its remaining bytes are
    // dropped here as later containers bring them.
    if (FnSkip) {
      const uint64_t k = std::min<uint64_t>(FnSkip, FData.size() - FnPos);
      FnPos += static_cast<size_t>(k);
      FnSkip -= k;
    }
    const size_t avail = FData.size() - FnPos;
    bool more = FnSkip > 0 || avail < kBaseHeader;
    if (!more) {
      // Padding before the object: up to 4 bytes.
      const uint8_t* p = FData.data() + FnPos;
      size_t k = 0;
      while (k <= 4 && std::memcmp(p + k, "LOBJ", 4) != 0) ++k;
      if (k > 4) return *error = "BLF: no object (\"LOBJ\") where one should start in a container", -1;
      FnPos += k;
      p += k;
      if (FData.size() - FnPos < kBaseHeader) {
        more = true;
      } else {
        const uint16_t version = U16(p + 6);
        const uint32_t size = U32(p + 8), type = U32(p + 12);
        if (size < kBaseHeader) return *error = "BLF: an object of " + std::to_string(size) + " bytes in a container", -1;
        if (size > FData.size() - FnPos) {
          if (size > kMaxObjectBytes) {  // not kept: skipped as it comes
            FnSkip = size - (FData.size() - FnPos);
            FnPos = FData.size();
            ++FnObjects;
          }
          more = true;
        } else {
          FnPos += size;
          ++FnObjects;
          // Version 1 has a 32-byte object header and version 2 a 40-byte one. The timestamp flags
          // are at byte 16 and the timestamp at byte 24.
          const size_t header = version == 1 ? 32 : version == 2 ? 40 : 0;
          if (header && size >= header) {
            const int d = Decode(type, p + header, size - header, U64(p + 24), U32(p + 16), r, error);
            if (d) return d;
          }
          continue;
        }
      }
    }
    if (more) {
      const int c = NextContainer(in, error);
      if (c < 0) return -1;
      if (c == 0) {
        // At the end of the file, fewer than 16 leftover bytes are taken as padding. A whole
        // header still waiting, or a pending skip, means the file was cut inside an object.
        if (FData.size() - FnPos >= kBaseHeader || FnSkip)
          return *error = "BLF: the file ends inside an object", -1;
        return 0;
      }
    }
  }
}

// Yields 0 for a type it does not read, -2 for a malformed object and 1 with *r filled. need is
// the fixed part of each layout: 16 for a CAN message, 84 for an FD message, 40 for FD64 before
// its data, and 32 for an error object.
int TBlfReader::Decode(uint32_t type, const uint8_t* p, size_t size, uint64_t stamp, uint32_t stamp_flags,
                       TLogRecord* r, std::string* error) {
  if (type != otCanMessage && type != otCanMessage2 && type != otCanFdMessage && type != otCanFdMessage64 &&
      type != otCanErrorExt)
    return 0;
  const size_t need = type == otCanFdMessage ? 84 : type == otCanFdMessage64 ? 40 : type == otCanErrorExt ? 32 : 16;
  const std::string which = "an object of type " + std::to_string(type);
  if (size < need) return *error = which + ": " + std::to_string(size) + " bytes, fewer than its fields", -2;
  TFrame f{};
  uint32_t id = 0;
  uint16_t channel = 0;
  bool tx = false, error_frame = false;
  if (type == otCanMessage || type == otCanMessage2) {
    channel = U16(p);
    const uint8_t flags = p[2], dlc = p[3];
    id = U32(p + 4);
    tx = flags & 1;
    f.len = dlc > 8 ? 8 : dlc;
    if (flags & 0x80) f.type |= mtRtr;
    else std::memcpy(f.data.data(), p + 8, f.len);
  } else if (type == otCanFdMessage) {
    channel = U16(p);
    // In object type 100, byte 13 holds the FD flags (1 FD, 2 BRS, 4 ESI), byte 14 the count of
    // valid bytes and byte 20 the start of the data, as Write lays them out.
    const uint8_t flags = p[2], dlc = p[3], fd_flags = p[13], valid = p[14];
    id = U32(p + 4);
    tx = flags & 1;
    if (fd_flags & 1) {
      f.type |= mtFd;
      if (fd_flags & 2) f.type |= mtBrs;
      if (fd_flags & 4) f.type |= mtEsi;
      f.len = valid;
    } else {
      f.len = dlc > 8 ? 8 : dlc;
      if (flags & 0x80) f.type |= mtRtr;
    }
    if (f.len > 64) return *error = which + ": " + std::to_string(valid) + " data bytes", -2;
    if (!(f.type & mtRtr)) std::memcpy(f.data.data(), p + 20, f.len);
  } else if (type == otCanFdMessage64) {
    channel = p[0];
    const uint8_t dlc = p[1], valid = p[2];
    id = U32(p + 4);
    const uint32_t flags = U32(p + 12);
    tx = p[38] != 0;
    if (flags & 0x1000) {
      f.type |= mtFd;
      if (flags & 0x2000) f.type |= mtBrs;
      if (flags & 0x4000) f.type |= mtEsi;
      f.len = valid;
    } else {
      f.len = dlc > 8 ? 8 : dlc;
      if (flags & 0x10) f.type |= mtRtr;
    }
    // The FD64 data starts at byte 40, so the object must hold 40 + len bytes.
    if (f.len > 64 || (!(f.type & mtRtr) && size < 40u + f.len))
      return *error = which + ": " + std::to_string(valid) + " data bytes where the object holds " +
                      std::to_string(size - 40), -2;
    if (!(f.type & mtRtr)) std::memcpy(f.data.data(), p + 40, f.len);
  } else {
    channel = U16(p);
    error_frame = true;
    const uint32_t flags = U32(p + 4);
    f = (flags & kEccValid) ? ErrorFrameOfEcc(p[8]) : PlainErrorFrame();
  }
  if (!error_frame) {
    f.id = id & 0x1FFFFFFF;
    if (id & kExtendedBit) f.type |= mtExtended;
    if (CheckFrame(f) != drOk)
      return *error = which + ": not a valid frame (identifier " + std::to_string(f.id) + ", " +
                      std::to_string(f.len) + " bytes)", -2;
  }
  // A time beyond the range of times (a count of 10 µs steps whose µs would wrap to before the
  // start) is no time: the object is a bad one.
  const uint64_t most_us = static_cast<uint64_t>(INT64_MAX - std::max<int64_t>(0, FnStart_us));
  // Timestamp flag 1 means steps of 10 µs and any other value means ns. For example, 2500 steps
  // give 25000 µs and 2500000 ns give 2500 µs. The limit keeps FnStart_us plus the time within
  // int64_t.
  if (stamp_flags == 1 ? stamp > most_us / 10 : stamp / 1000 > most_us)
    return *error = which + ": its time stamp (" + std::to_string(stamp) +
                    (stamp_flags == 1 ? " steps of 10 us" : " ns") + " after the start) lies beyond the range of times",
           -2;
  FsChannel = std::to_string(channel);
  r->frame = f;
  r->error_frame = error_frame;
  r->tx = tx;
  r->channel = FsChannel;
  // The line of a BLF record is the object's ordinal in the file, counting objects that were
  // passed over.
  r->line = FnObjects;
  r->time_us = FnStart_us + static_cast<int64_t>(stamp_flags == 1 ? stamp * 10 : stamp / 1000);
  return 1;
}

// True only when every byte was written.
bool TStdioOutput::Put(std::string_view data) {
  return std::fwrite(data.data(), 1, data.size(), FpOut) == data.size();
}

// Goes back to the start, writes there and then returns to the old end, so later writes still
// append. A stream with nothing written or no position (ftell of -1, as on a pipe) yields false.
bool TStdioOutput::PutAtStart(std::string_view data) {
  const long end = std::ftell(FpOut);
  if (end <= 0 || std::fseek(FpOut, 0, SEEK_SET) != 0) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), FpOut) == data.size();
  return std::fseek(FpOut, end, SEEK_SET) == 0 && ok;
}

// Lays out 40 bytes of fields, then the start and stop SYSTEMTIMEs at offsets 40 and 56, and zeros
// up to 144 bytes. The uncompressed size counts the header, each object and each container header.
std::string TBlfWriter::Header(uint64_t file_size) const {
  std::vector<uint8_t> h;
  h.insert(h.end(), {'L', 'O', 'G', 'G'});
  Put32(h, kFileHeaderBytes);
  // Application 5 (python-can's number, which readers take as "another tool"), version 0.0.0;
  // format version 2.6.8.1.
  h.insert(h.end(), {5, 0, 0, 0, 2, 6, 8, 1});
  Put64(h, file_size);
  Put64(h, FnUncompressed + kFileHeaderBytes);
  Put32(h, FnObjects);
  Put32(h, 0);
  // The start time is known once the first frame came (the first header is written then).
  PutSystemTime(h, FfHaveTimes ? FnStart_us : 0);
  PutSystemTime(h, FfHaveTimes ? FnStop_us : 0);
  h.resize(kFileHeaderBytes, 0);
  return std::string(h.begin(), h.end());
}

// After the first failed write, every later write is refused, so the file is never left with a gap
// in its middle.
bool TBlfWriter::Put(std::string_view data) {
  if (FfFailed) return false;
  if (!FOut.Put(data)) return FfFailed = true, false;
  FnWritten += data.size();
  return true;
}

// Channel 0 means FnChannel. The first frame fixes the start at a whole ms, also for negative
// times: 1234567 µs gives 1234000, and -1500 gives -2000. The header written then is a placeholder
// of file size 0.
bool TBlfWriter::Write(int64_t time_us, const TFrame& f, bool error_frame, bool tx, uint16_t channel) {
  if (FfFailed) return false;
  if (channel == 0) channel = FnChannel;
  if (!FfStarted) {
    FfStarted = true;
    FnStart_us = time_us - ((time_us % 1000) + 1000) % 1000;  // whole ms, as the header holds it
    FnStop_us = time_us;
    FfHaveTimes = true;
    if (!Put(Header(0))) return false;
  }
  FnStop_us = time_us;
  std::vector<uint8_t>& o = FBuffer;
  const size_t start = o.size();
  const uint32_t id = f.id | ((f.type & mtExtended) ? kExtendedBit : 0);
  const uint32_t type = error_frame ? otCanErrorExt : (f.type & mtFd) ? otCanFdMessage : otCanMessage;
  const uint32_t payload = error_frame ? 32 : (f.type & mtFd) ? 84 : 16;
  o.insert(o.end(), {'L', 'O', 'B', 'J'});
  Put16(o, 32);  // header size
  Put16(o, 1);   // header version
  Put32(o, 32 + payload);
  Put32(o, type);
  Put32(o, 2);  // times in ns
  Put16(o, 0);  // client index
  Put16(o, 0);  // object version
  // A time before the start is written as 0, and the difference in µs is stored in ns because of
  // flag 2.
  Put64(o, static_cast<uint64_t>(std::max<int64_t>(0, time_us - FnStart_us)) * 1000);
  const uint8_t flags = static_cast<uint8_t>((tx ? 1 : 0) | ((f.type & mtRtr) ? 0x80 : 0));
  if (error_frame) {
    const std::optional<uint8_t> ecc = EccOfErrorFrame(f);
    Put16(o, channel);
    Put16(o, 0);  // length
    Put32(o, ecc ? kEccValid : 0);
    o.push_back(ecc ? *ecc : 0);
    // 2 + 2 + 4 + 1 + 23 = the 32 bytes of the error payload, with the ECC at byte 8 where Decode
    // reads it.
    o.resize(o.size() + 23, 0);  // position, dlc, frame length, id, extended flags, data: none known
  } else if (f.type & mtFd) {
    Put16(o, channel);
    o.push_back(flags);
    o.push_back(FdLengthToDlc(f.len));
    Put32(o, id);
    Put32(o, 0);  // frame length
    o.push_back(0);  // bit count
    o.push_back(static_cast<uint8_t>(1 | ((f.type & mtBrs) ? 2 : 0) | ((f.type & mtEsi) ? 4 : 0)));
    o.push_back(f.len);
    o.resize(o.size() + 5, 0);
    o.insert(o.end(), f.data.begin(), f.data.begin() + f.len);
    o.resize(o.size() + 64 - f.len, 0);
  } else {
    Put16(o, channel);
    o.push_back(flags);
    o.push_back(f.len);
    Put32(o, id);
    o.insert(o.end(), f.data.begin(), f.data.begin() + 8);
    // A remote request carries no data, so the 8 bytes copied above are cleared.
    if (f.type & mtRtr) std::fill(o.end() - 8, o.end(), 0);
  }
  // Objects of 64, 116 and 48 bytes are all multiples of 4, so this adds nothing with these
  // layouts.
  o.resize(o.size() + (o.size() - start) % 4, 0);
  ++FnObjects;
  return o.size() >= kContainerBytes ? Flush() : true;
}

// Compresses all buffered objects into one container. Its 32-byte header sits in front: the base
// header of 16 bytes, then method 2, then the uncompressed size at container byte 8, where
// NextContainer reads them. The object size excludes the padding of size % 4 that follows, as the
// reader expects.
bool TBlfWriter::Flush() {
  if (FBuffer.empty() || FfFailed) return !FfFailed;
  uLongf size = compressBound(static_cast<uLong>(FBuffer.size()));
  std::vector<uint8_t> out;
  out.reserve(32 + size);
  out.resize(32 + size);
  compress2(out.data() + 32, &size, FBuffer.data(), static_cast<uLong>(FBuffer.size()), Z_DEFAULT_COMPRESSION);
  out.resize(32 + size);
  std::vector<uint8_t> h;
  h.insert(h.end(), {'L', 'O', 'B', 'J'});
  Put16(h, 16);
  Put16(h, 1);
  Put32(h, static_cast<uint32_t>(out.size()));
  Put32(h, otLogContainer);
  Put16(h, 2);  // zlib
  h.resize(h.size() + 6, 0);
  Put32(h, static_cast<uint32_t>(FBuffer.size()));
  h.resize(h.size() + 4, 0);
  std::memcpy(out.data(), h.data(), 32);
  out.resize(out.size() + out.size() % 4, 0);
  FnUncompressed += 32 + FBuffer.size();
  FBuffer.clear();
  return Put(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

// With no frames, this still writes a header, so the output is a file of just its header with zero
// times. The result of PutAtStart does not change what Finish yields.
bool TBlfWriter::Finish() {
  if (!FfStarted) {
    FfStarted = true;
    if (!Put(Header(0))) return false;
  }
  if (!Flush()) return false;
  // The header again with the sizes, where the output can go back; where it cannot, the first one
  // stays (FinalHeader has the other for the owner of the output).
  FOut.PutAtStart(FinalHeader());
  return !FfFailed;
}

// For an output that cannot go back, its owner can write this header, which has the bytes written
// so far, in place of the first one.
std::string TBlfWriter::FinalHeader() const { return Header(FnWritten); }

}  // namespace kelo::drox
