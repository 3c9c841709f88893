// kalvo validate: the validation messages of a project.
#include <cstdio>
#include <iostream>

#include "Bitrates.Helper.h"
#include "Commands.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Json.h"
#include "Kelo.Localization.Helpers.h"
#include "LED.Data.h"
#include "NumberText.h"
#include "Options.h"
#include "Project.Classes.h"
#include "ProjectCommon.h"
#include "ProjectFile.h"
#include "Report.h"
#include "TextHelpers.h"

namespace kelo::cli {

namespace names = localization::names;
using localization::TLocalizerHelper;

// Exit code depends only on Validate's answer (ecOk or ecJobFailed), not on the counts. For
// example, a project with warnings only still exits 0, and the error count is computed only for
// the texts.
int RunValidate(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!o.Parse(args, {"file"}, {"fd", "json"}, &error))
    return Fail("usage", error + " (see 'kalvo validate --help')");
  TReport report(o.Has("json"), true);
  model::TConfiguration config;
  if (const int r = OpenProject("validate", o, config, report); r != ecOk) return r;
  model::TProject& p = config.Project();
  const bool valid = p.Validate();
  const auto& list = p.LastErrors();
  // The file's own warnings (a checksum that does not match, values replaced by defaults) count too,
  // and those of the configuration as a whole (a temperature signal that cannot carry the sensor's
  // range in the unit).
  const std::vector<std::string> ranges = config.TemperatureRangeWarnings();
  // Warnings add up three sources: the report's warnings from opening the file, the range
  // warnings, and the list's warnings. For example, 1 reported + 2 ranges + 1 in the list gives 4.
  int errors = 0, warnings = report.CountOf(TReport::mkWarning) + static_cast<int>(ranges.size());
  for (const auto& e : list.Items()) {
    // Each comparison adds 0 or 1, so findings of other types (hints) are listed but counted in
    // neither total.
    errors += e.Type_() == model::TErrorType::errError;
    warnings += e.Type_() == model::TErrorType::errWarning;
  }
  const int code = valid ? ecOk : ecJobFailed;
  if (o.Has("json")) {
    TJson j;
    // A valid project gets an empty reason and text; otherwise the text carries the error count
    // from the list.
    BeginDocument(j, code, valid ? "" : "invalid", valid ? "" : std::to_string(errors) + " error(s) found");
    j.Key("project").String(ProjectName(o, config));
    j.Key("valid").Bool(valid);
    j.Key("errors").Int(errors);
    j.Key("warnings").Int(warnings);
    j.Key("findings").BeginArray();
    for (const auto& e : list.Items()) {
      j.BeginObject();
      j.Key("kind").String(KindText(e.Type_()));
      j.Key("text").String(e.Text());
      // A negative line number means the finding has no line, so the key is left out rather than
      // written as -1.
      if (e.LineNo() >= 0) j.Key("line").Int(e.LineNo());
      j.EndObject();
    }
    // Range warnings come after the list's findings, always of kind "warning" and without a line.
    for (const auto& w : ranges) j.BeginObject().Key("kind").String("warning").Key("text").String(w).EndObject();
    j.EndArray();
    EmitDocument(j);
  } else {
    for (const auto& e : list.Items()) std::printf("%s: %s\n", KindText(e.Type_()), e.Text().c_str());
    for (const auto& w : ranges) std::printf("%s: %s\n", KindText(model::TErrorType::errWarning), w.c_str());
    // The summary line follows every finding; ", valid" is appended only when Validate passed.
    std::printf("%s: %d error(s), %d warning(s)%s\n", ProjectName(o, config).c_str(), errors, warnings,
                valid ? ", valid" : "");
  }
  return code;
}

std::string ValidateHelp() {
  return "Usage: kalvo validate [--fd | --file FILE.kalv] [--json]\n"
         "Validates a project and prints its hints, warnings and errors.\n"
         "Exit codes: 0 no errors, 1 errors found, 2 bad command line, 3 file not readable.\n";
}

}  // namespace kelo::cli
