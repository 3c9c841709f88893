// The project a kalvo command works on: the CAN 2.0 default, the CAN FD default (--fd) or an own
// configuration file (--file FILE.kalv), with what the reader had to say about the file.
#pragma once

#include <string>

#include "Options.h"

namespace kelo::model {
class TConfiguration;
class TProject;
}

namespace kelo::cli {

class TReport;

// Loads the project of --fd / --file into `config`. A file that is no readable regular file, or that
// does not open, gives false with *error naming the file and why. A file whose checksum does not
// verify (changed outside the program) and the values the reader replaced by defaults are warnings
// of `report`. `select_file_protocol`: the file's protocol becomes the selected one.
bool LoadProject(const TOptions& o, model::TConfiguration& config, TReport& report, std::string* error,
                 bool select_file_protocol = true);
// The same for a file given by name.
bool LoadProjectFile(const std::string& file, model::TConfiguration& config, TReport& report, std::string* error,
                     bool select_file_protocol = true);
// The module's bit rate in the project: "500k" (classic, a rate of the module's table) or "500k/2M"
// (a CAN FD set of the module). False with *error naming `option` and the text.
bool SetModuleBitrate(model::TProject& project, const std::string& option, const std::string& text, std::string* error);
// "CAN 2.0 default", "CAN FD default" or the file name.
std::string ProjectName(const TOptions& o, const model::TConfiguration& config);

}  // namespace kelo::cli
