// What the program does before and after its main window: application title, the localization
// resource, the window icon; and the measurement hook of the start-up benchmark.
#pragma once

class QApplication;

namespace kelo::app {

class TMainForm;

// The application title "Kalvo Configuration" and the program's own localization resource.
void InitializeProgram(QApplication& app);
// Runs the message loop until the main window closes. With KALVOCFG_QUIT_AFTER_SHOW set, quits as
// soon as the first window has been painted (for measuring the start-up time).
int RunProgram(QApplication& app, TMainForm& form);
// Frees the application-wide objects, after the main window: the configuration holder first (its
// projects use the project information when they go), then the rest.
void FinalizeProgram();

}  // namespace kelo::app
