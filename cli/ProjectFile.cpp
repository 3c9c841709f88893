#include "ProjectFile.h"

#include "Bitrates.Classes.h"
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
  model::TBoardTypes::Initialize();
  config.InitConfigurations(model::TBoardTypes::Instance());
  config.SetSelectedProtocol(o.Has("fd") ? model::TCanProtocol::cpCanFD : model::TCanProtocol::cpCanClassic);
  if (const auto file = o.Value("file"); file && !LoadProjectFile(*file, config, report, error, select_file_protocol))
    return false;
  AnnounceUnit(config);
  return true;
}

void AnnounceUnit(model::TConfiguration& config) {
  // The temperature channels carry the configuration's unit (°C, °F, K) and its scaling, as in the
  // wizard once a configuration is new or opened: both front ends export and send the same bytes.
  double factor = 1, offset = 0;
  model::TMeasurement::GetScaling(config.MeasureUnit(), factor, offset);
  config.AssignScaling(factor, offset, model::TMeasurement::DisplayText(config.MeasureUnit()));
}

// The module's bit rate in the project: "500k" (classic) or "500k/2M" (CAN FD set).
bool SetModuleBitrate(model::TProject& project, const std::string& option, const std::string& text, std::string* error) {
  bitrates::THardwareBitrates::Initialize();
  const auto& tables = bitrates::THardwareBitrates::Instance();
  auto& bus = project.BusData();
  const auto slash = text.find('/');
  if (bus.CanProtocol() == model::TCanProtocol::cpCanClassic) {
    const auto bps = slash == std::string::npos ? ParseRate(text) : std::nullopt;
    const int index = bps ? tables.IndexOfBitrate(*bps) : -1;
    if (index < 0) {
      *error = Refusal(option, text, "a classic bit rate of the module (e.g. 500k, 250k, 125k)");
      return false;
    }
    bus.FnBitrate = index;
    bus.SetBitrateKind(model::TBitrateFdKind::bfkNone);
    return true;
  }
  const auto nom = ParseRate(text.substr(0, slash));
  const auto data = slash == std::string::npos ? std::nullopt : ParseRate(text.substr(slash + 1));
  for (const auto& set : tables.BitrateSets) {
    if (!set->FNominal || !nom || static_cast<uint32_t>(set->FNominal->Bitrate() + 0.5) != *nom) continue;
    if (data && (!set->FData || !set->UseData() || static_cast<uint32_t>(set->FData->Bitrate() + 0.5) != *data))
      continue;
    if (!data && set->UseData()) continue;
    bus.FnBitrateSet = set->FnIndex;
    bus.SetBitrateKind(model::TBitrateFdKind::bfkSet);
    return true;
  }
  *error = Refusal(option, text, "a CAN FD bit-rate set of the module (e.g. 500k/2M, 500k/5M)");
  return false;
}

std::string ProjectName(const TOptions& o, const model::TConfiguration& config) {
  if (const auto file = o.Value("file")) return *file;
  return config.IsFD() ? "CAN FD default" : "CAN 2.0 default";
}

}  // namespace kelo::cli
