// The exports of a project's transmit messages: a CANdb network file (SaveToDBC) and a symbol file
// through the symbol-file library (SaveToSYM). Each returns its error, the one error value of the
// exports (TFormatError: its kind and reason, and the message the user reads).
//
// Neither export leaves a half-written file where the user's file stood: with BackupExistingFile
// an existing target is first copied to its numbered backup ("<file>.~N~"); the new file is
// written to a temporary file in the same folder and renamed over the target. Neither throws.
#pragma once

#include <string>

#include "CANdb.Defines.h"
#include "Formats.Error.h"
#include "Project.Classes.h"
#include "sym/SymFile.h"

namespace kelo::formats {

class TIInterfaceHelper;

// "Created by Kalvo Configuration v<version> - original file: <name of the configuration file>".
std::string ExportFileComment(const std::string& config_file_name);

class TFormatHelper {
 public:
  // The project's transmit messages as a symbol file, written from Lexica's plain model
  // (BuildSymModel) by Lexica's writer. IsFD is not used: each message carries its own frame type.
  // The error (none when written): the symbol-file library is not available (the delivered
  // library is missing or fails its integrity check), the backup or the file could not be written
  // (or there is no project). `Library` is the delivered library that must be intact (checked once
  // per helper object).
  static TFormatError SaveToSYM(const std::string& FileName, const std::string& FileComment, bool BackupExistingFile,
                                bool IsFD, const model::TProject* Project, TIInterfaceHelper& Library);
  // The project's transmit messages as a CANdb network file; FileComment becomes its VERSION text.
  // The error: none when written.
  static TFormatError SaveToDBC(const std::string& FileName, const std::string& FileComment, bool BackupExistingFile,
                                bool IsFD, const model::TProject* Project);

  // The CANdb model SaveToDBC writes: one message per transmit symbol, one signal per variable,
  // value tables "errSigned" (32767) and "errUnsigned" (65535) "Not Available".
  static candb::TSymObject BuildDbcModel(const model::TProject& Project, bool IsFD);
  // The symbol file SaveToSYM writes (format 6.0, FileComment its comment): one symbol per
  // transmit symbol with one multiplexer, one variable per variable, value tables "errSigned"
  // (32767) and "errUnsigned" (65535) "Not Available" for the types that occur. Names, units and
  // lengths as the file holds them (lexica/sym/SymRules.h); a value the file cannot hold is left
  // at its default, as the library's setters leave it.
  static lexica::sym::TSymFile BuildSymModel(const model::TProject& Project, const std::string& FileComment);
};

}  // namespace kelo::formats
