#include "ProjectFile.h"

#include "Bitrate.h"
#include "Cli.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Measure.Classes.h"
#include "Project.Classes.h"
#include "Report.h"

namespace kelo::cli {

bool LoadProjectFile(const std::string& file, model::TConfiguration& config, TReport& report, std::string* error,
                     bool select_file_protocol) {
  // Named for what it is before it is opened: a FIFO would block the reader.
  if (const std::string problem = FileProblem(file); !problem.empty()) {
    *error = "'" + file + "': " + problem;
    return false;
  }
  if (!config.LoadFromFile(file, select_file_protocol)) {
    std::string reason = config.GetLastOpenErrorText();
    for (char& c : reason)
      if (c == '\r' || c == '\n') c = ' ';
    *error = "cannot read '" + file + "'" + (reason.empty() ? std::string() : ": " + reason);
    return false;
  }
  if (config.LastOpenError() == model::TConfigErrorCode::cecLoadHash)
    report.Message("'" + file + "': " + config.LastOpenErrorText() +
                       "; the file was changed outside the program, or not written by it",
                   TReport::mkWarning);
  for (const auto& w : config.LoadWarnings()) report.Message("'" + file + "': " + w, TReport::mkWarning);
  return true;
}

bool LoadProject(const TOptions& o, model::TConfiguration& config, TReport& report, std::string* error,
                 bool select_file_protocol) {
  config.InitConfigurations(model::TBoardTypes::Embedded());
  config.SetSelectedProtocol(o.Has("fd") ? model::TCanProtocol::cpCanFD : model::TCanProtocol::cpCanClassic);
  if (const auto file = o.Value("file"); file && !LoadProjectFile(*file, config, report, error, select_file_protocol))
    return false;
  config.ApplyMeasureUnit();
  return true;
}

// The module's bit rate in the project: "500k" (classic) or "500k/2M" (CAN FD set), read as every
// bit-rate option is (TBitrate::Parse: "500k" on CAN FD is 500k/2M; a parameter text of nominal
// fields alone is a set without a data phase).
bool SetModuleBitrate(model::TProject& project, const std::string& option, const std::string& text, std::string* error) {
  using bitrates::TBitrate;
  auto& bus = project.BusData();
  std::string why;
  if (bus.CanProtocol() == model::TCanProtocol::cpCanClassic) {
    const auto rate = TBitrate::Parse(text, false, option, &why);
    const int index = rate ? rate->ClassicIndex() : -1;
    if (index < 0) {
      *error = Refusal(option, text, "a classic bit rate of the module (e.g. 500k, 250k, 125k)");
      return false;
    }
    bus.FnBitrate = index;
    bus.SetBitrateKind(model::TBitrateFdKind::bfkNone);
    return true;
  }
  const auto rate = TBitrate::Parse(text, true, option, &why);
  const int set = rate && !rate->m_isSJA1000 ? rate->FdSetIndex() : -1;
  if (set < 0) {
    *error = Refusal(option, text, "a CAN FD bit-rate set of the module (e.g. 500k/2M, 500k/5M)");
    return false;
  }
  bus.FnBitrateSet = set;
  bus.SetBitrateKind(model::TBitrateFdKind::bfkSet);
  return true;
}

std::string ProjectName(const TOptions& o, const model::TConfiguration& config) {
  if (const auto file = o.Value("file")) return *file;
  return config.IsFD() ? "CAN FD default" : "CAN 2.0 default";
}

}  // namespace kelo::cli
