// The one error value of candb: what a reading or writing of a CANdb file found, as a code of one
// enumeration and its text, with the line the text names. The file (TDBCFile) reports its last
// reading's or writing's error and the lines the reading passed over as these values; the reader
// throws one only inside itself (TDBCParseError), to end a reading from deep inside a statement,
// and catches it at its entry.
#pragma once

#include <string>

namespace kelo::candb {

enum class TDbcErrorCode {
  deNone,
  deStatement,    // a statement failed (a broken string, a line too long, a number that is no integer
                  // where one is needed): the reading stopped there
  deLineSkipped,  // a line did not read (a NUL byte, a statement without its fields) and was passed over
  deNotCANdb,     // no CANdb statement in the text (an empty file, or text of another kind)
  deVersion,      // not the VERSION asked for
  deStopped,      // stopped through UserTerminate
  deUnreadable,   // the file could not be read (the system's reason)
  deName,         // a name of the model that Windows-1252 cannot hold: not written
  deEncoding,     // Windows-1252 bytes that would read back as UTF-8: not written
  deUnwritten,    // the file could not be written (the system's reason)
  deOutOfMemory,
};

struct TDbcError {
  TDbcErrorCode eCode = TDbcErrorCode::deNone;
  int nLine = 0;      // from 1; 0 without a line
  std::string sText;  // "<what> on line N" where there is a line; the system's reason; empty when stopped

  explicit operator bool() const { return eCode != TDbcErrorCode::deNone; }
};

}  // namespace kelo::candb
