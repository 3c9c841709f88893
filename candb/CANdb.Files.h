// TDBCFile: one CANdb model (TSymObject) with its writer (SaveToFile: the model as a CANdb network
// file) and its reader (LoadFromFile: a CANdb network file into the model and the node list).
//
// The reader is lenient: statements it does not know are passed over, values the model cannot
// hold are dropped, statements about undeclared messages, signals, nodes or attribute types are
// ignored. Its settings come from the registry key Software\Kelo\Tavex\6.0 (read once by the
// constructor; a missing key or value keeps the default): "OptimizeEnums" (on: signals with equal
// value tables share one), "AssignMuxVtNames" (on: the value table of a multiplexer switch names
// the multiplexers) and "MaxBufferSize" (65536: the longest line in bytes, 16384 to 1024000).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CANdb.Defines.h"
#include "CANdb.Error.h"

namespace kelo::candb {

class TDBCFile {
 public:
  TDBCFile();
  ~TDBCFile() = default;
  TDBCFile(const TDBCFile&) = delete;
  TDBCFile& operator=(const TDBCFile&) = delete;

  // ---- Reading ----
  // Reads a file into the model and the node list. Outcome (Error(): the error value, candb's one,
  // CANdb.Error.h):
  //  - read to the end: OpenResult true, no error;
  //  - a statement failed (a broken string, a line too long, a number that is no integer where one
  //    is needed): OpenResult true, deStatement "<text> on line N"; the model keeps what came before;
  //  - a line did not read (a NUL byte, a BO_ statement without a valid identifier, name or length,
  //    an SG_ statement whose fields do not read) and was passed over: OpenResult true,
  //    deLineSkipped, the first such "<text> on line N" (unless a failure above stopped the
  //    reading); the reading goes on, and Problems() lists every such line;
  //  - no CANdb statement at all (no VERSION, NS_, BS_, BU_, BO_, ... first on a line: an empty
  //    file, or text of another kind): OpenResult false, deNotCANdb kNotCANdb without a line;
  //  - `version_str` not empty and not in the file's VERSION text: OpenResult false, deVersion
  //    "CANdb Network file not supported!";
  //  - stopped through UserTerminate: OpenResult false, deStopped without a text;
  //  - the file cannot be read: OpenResult false, deUnreadable, the system's reason;
  //  - the first line is already too long: deStatement, Opened false too, FileName unchanged.
  // Returns OpenResult. A complete reading is OpenResult without an error.
  bool LoadFromFile(const std::string& file_name, const std::string& version_str = {});
  // The same over the bytes of a file; `file_name` is only recorded.
  bool LoadFromBytes(std::string bytes, const std::string& file_name = {}, const std::string& version_str = {});

  // ---- Writing ----
  // Writes the model as a CANdb network file: Windows-1252 text with CR LF line ends. The file is
  // replaced atomically (a temporary file in the same folder renamed over it), so a failure leaves
  // the previous file as it was. With an empty file name nothing is written and OpenResult stays
  // false. Returns OpenResult: false when writing failed (Error() says why) or UserTerminate
  // stopped it (deStopped; then nothing is written either).
  bool SaveToFile(const std::string& file_name, const std::string& version_str);
  // The bytes SaveToFile writes; false when UserTerminate stopped the writing, when a name of a
  // message or signal has characters that Windows-1252 lacks (deName names it; such a file would
  // not read), or when the Windows-1252 bytes are valid UTF-8 as well (deEncoding: readers would
  // take them as UTF-8 and read other characters).
  bool SaveToBytes(std::string& bytes, const std::string& version_str);

  // ---- State ----
  bool Opened() const { return FfOpened; }
  bool OpenResult() const { return FfOpenResult; }
  bool Modified() const { return FfModified; }
  // The error of the last reading or writing; none when it was complete.
  const TDbcError& Error() const { return FError; }
  // Every line the last reading passed over or stopped at, "<text> on line N" in the order found
  // (at most kMaxProblems); Error() is one of them, or a reason without a line.
  const std::vector<TDbcError>& Problems() const { return FProblems; }
  const std::string& FileName() const { return FsFileName; }
  int Percent() const;  // of the running or last reading or writing

  TSymObject& SymbolObjects() { return FSymObj; }
  const TSymObject& SymbolObjects() const { return FSymObj; }
  void SetSymbolObjects(TSymObject model) { FSymObj = std::move(model); }
  const std::vector<TNetwork>& Networks() const { return FNetworks; }

  bool J1939Supported() const { return FfJ1939Support; }
  void SetJ1939Supported(bool value) { FfJ1939Support = value; }
  // May be set from another thread; tested before each statement and after each message written.
  void SetUserTerminate(bool value) { FfUserTerminate.store(value, std::memory_order_relaxed); }
  bool UserTerminate() const { return FfUserTerminate.load(std::memory_order_relaxed); }

  bool OptimizeEnums() const { return FfOptimizeEnums; }
  void SetOptimizeEnums(bool value) { FfOptimizeEnums = value; }
  bool AssignMuxVtNames() const { return FfAssignMuxVtNames; }
  void SetAssignMuxVtNames(bool value) { FfAssignMuxVtNames = value; }
  int MaxBufferSize() const { return FnMaxBufferSize; }
  void SetMaxBufferSize(int bytes);  // clamped to 16384 .. 1024000

  static constexpr const char* kSettingsKey = "Software\\Kelo\\Tavex\\6.0";
  static constexpr const char* kNotSupported = "CANdb Network file not supported!";
  static constexpr const char* kNotCANdb = "Not a CANdb file (no CANdb statement in it)";
  static constexpr size_t kMaxProblems = 100;

 private:
  friend class TDBCReader;
  friend class TDBCWriter;
  // Reads `text`, which `owner` keeps alive (or, without an owner, `buffer` is the text).
  bool Read(std::string_view text, std::shared_ptr<const void> owner, std::string&& buffer, const std::string& file_name,
            const std::string& version_str);

  // The state of a new reading or writing: no error, no problems.
  void ClearError() {
    FError = {};
    FProblems.clear();
  }

  std::string FsFileName;
  TDbcError FError;
  std::vector<TDbcError> FProblems;
  bool FfModified = false;
  bool FfOpened = false;
  bool FfOpenResult = false;
  bool FfJ1939Support = false;
  TSymObject FSymObj;
  std::vector<TNetwork> FNetworks;
  std::atomic<int64_t> FlActPos{0};
  std::atomic<int64_t> FlCount{0};
  std::atomic<bool> FfUserTerminate{false};
  bool FfOptimizeEnums = true;
  bool FfAssignMuxVtNames = true;
  int FnMaxBufferSize = 65536;
};

}  // namespace kelo::candb
