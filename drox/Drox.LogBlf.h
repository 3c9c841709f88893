// The binary logging format (BLF) of bus traffic: a file header ("LOGG", its size, the start time
// as a SYSTEMTIME of local time), then objects ("LOBJ", header size, header version, object size,
// object type), each followed by object size % 4 bytes of padding. At the top level they are
// LOG_CONTAINER objects (type 10) whose data is zlib-compressed (method 2) or stored (method 0);
// the data of all containers in a row is one stream of objects, an object may continue in the next
// container. The objects read: CAN_MESSAGE (1) and CAN_MESSAGE2 (86), CAN_FD_MESSAGE (100),
// CAN_FD_MESSAGE_64 (101) and CAN_ERROR_EXT (73; its SJA1000 error code capture, where the object
// says it holds one, gives the error frame's kind and place); every other object is skipped. An object's time
// is in 10 µs steps (its header flag 1) or in ns, since the file's start time; a time that lies
// beyond the range of times (a count of 10 µs steps that would wrap) makes its object a bad one.
//
// Reading takes one container at a time: a container (compressed or not) larger than
// kMaxContainerBytes is refused before anything is allocated for it, an object larger than
// kMaxObjectBytes is skipped without being kept, so memory stays bounded for any file. A file that
// breaks the structure (a header or an object cut off, a container that lies about its size, data
// that does not inflate, an object of size 0) ends reading with a fault that says where.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.Types.h"

namespace kelo::drox {

struct TLogRecord;

// Bytes in order from where the reader takes them.
class TByteInput {
 public:
  virtual ~TByteInput() = default;
  // Up to `n` bytes into `dst`; fewer only at the end of the input.
  virtual size_t Take(char* dst, size_t n) = 0;
};

class TBlfReader {
 public:
  static constexpr size_t kMaxContainerBytes = 16u << 20;  // compressed or not
  static constexpr size_t kMaxObjectBytes = 64u << 10;     // a larger object is skipped
  static constexpr size_t kMaxHeaderBytes = 64u << 10;
  // 1: a record; 0: the end of the file; -1: a fault of the structure (*error says which and where);
  // -2: an object that holds no valid frame (*error), skipped: the caller counts it and goes on.
  int Next(TByteInput& in, TLogRecord* record, std::string* error);
  uint64_t Objects() const { return FnObjects; }

 private:
  int ReadHeader(TByteInput& in, std::string* error);
  // The next container's data behind what is left; 0 at the end, -1 on a fault.
  int NextContainer(TByteInput& in, std::string* error);
  int Decode(uint32_t type, const uint8_t* payload, size_t size, uint64_t stamp, uint32_t stamp_flags,
             TLogRecord* r, std::string* error);

  bool FfHeader = false;
  int64_t FnStart_us = 0;
  uint64_t FnFileOffset = 0;  // of the next byte taken from the input
  std::vector<uint8_t> FData;  // inflated objects; [FnPos, size) not yet read
  std::vector<uint8_t> FCompressed;
  size_t FnPos = 0;
  uint64_t FnSkip = 0;  // of an object too large to keep, the bytes still to skip
  uint64_t FnObjects = 0;
  std::string FsChannel;
};

// Where a writer puts its bytes, in order.
class TByteOutput {
 public:
  virtual ~TByteOutput() = default;
  // All of `data`; false when it could not be written (the output says why).
  virtual bool Put(std::string_view data) = 0;
  // `data` over the first bytes written; false where the output cannot go back (a pipe, a device).
  virtual bool PutAtStart(std::string_view data) = 0;
};

// A stdio stream as a byte output; it goes back with fseek where the stream can.
class TStdioOutput : public TByteOutput {
 public:
  explicit TStdioOutput(std::FILE* out) : FpOut(out) {}
  bool Put(std::string_view data) override;
  bool PutAtStart(std::string_view data) override;

 private:
  std::FILE* FpOut;
};

// Writes a BLF file: containers of about 128 KiB, zlib-compressed; CAN_MESSAGE, CAN_FD_MESSAGE and
// CAN_ERROR_EXT objects with times in ns. The header goes out with the first frame (its start
// time); Flush writes what is held as a container of its own, so that a reader of a pipe gets the
// frames as they come. The header's sizes and object count are written again at the end where the
// output can go back (a pipe keeps the first header, which readers accept).
class TBlfWriter {
 public:
  static constexpr size_t kContainerBytes = 128u << 10;
  TBlfWriter(TByteOutput& out, uint16_t channel) : FOut(out), FnChannel(channel) {}
  // False once a write of the output failed (then nothing more is written). `channel`: the object's
  // channel number, 0 the writer's. An error frame of type mtError keeps its kind and place in the
  // object's error code capture (as an SJA1000 gives it: error code, direction, segment).
  bool Write(int64_t time_us, const TFrame& frame, bool error_frame, bool tx, uint16_t channel = 0);
  uint16_t Channel() const { return FnChannel; }
  bool Flush();
  bool Finish();
  // The final header, for an output that can go back only after it is closed (see
  // TByteOutput::PutAtStart): valid after Finish.
  std::string FinalHeader() const;
  bool Failed() const { return FfFailed; }

 private:
  std::string Header(uint64_t file_size) const;
  bool Put(std::string_view data);
  TByteOutput& FOut;
  uint16_t FnChannel;
  bool FfStarted = false;     // the first header is out
  bool FfHaveTimes = false;   // a frame came: the header holds the start and stop times
  int64_t FnStart_us = 0, FnStop_us = 0;  // the start: the first frame's time, whole ms
  uint32_t FnObjects = 0;
  uint64_t FnUncompressed = 0;
  uint64_t FnWritten = 0;  // bytes put out
  bool FfFailed = false;
  std::vector<uint8_t> FBuffer;
};

}  // namespace kelo::drox
