// What the program does before and after its main window: application title, the localization
// resource, the window icon; and the measurement hook of the start-up benchmark.
#pragma once

#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Files.Recent.h"
#include "Interfaces.Helper.h"
#include "Value.Data.Helper.h"

class QApplication;

namespace kelo::app {

class TMainForm;

// The objects the wizard works with, made by the program before its main window and passed to it
// (a main window made without them makes its own: tests, tools). They go in the reverse order of
// these lines: the communication client first, the recent files (which write their list) after
// the configuration, the files helper last.
struct TProgramObjects {
  model::TFilesHelper Files;
  model::TRecentFileList RecentFiles;
  model::TConfiguration Configuration;
  model::TValueDataHelper Values{Configuration, Files};
  communication::TCommunication Communication;
  // The symbol-file library the .sym export checks (and loads where it must).
  formats::TIInterfaceHelper SymbolLibrary;
};

// The application title "Kalvo Configuration" and the program's own localization resource.
void InitializeProgram(QApplication& app);
// Runs the message loop until the main window closes. With KALVOCFG_QUIT_AFTER_SHOW set, quits as
// soon as the first window has been painted (for measuring the start-up time).
int RunProgram(QApplication& app, TMainForm& form);

}  // namespace kelo::app
