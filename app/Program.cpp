#include "Program.h"

#include <QApplication>
#include <QTimer>

#include "Kelo.Language.Helper.h"
#include "KeloLocalization.h"
#include "KeloLocalizationResource.h"
#include "Main.h"
#include "Pictures.h"

namespace kelo::app {

void InitializeProgram(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("Kalvo Configuration"));
  QApplication::setDesktopFileName(QStringLiteral("kalvocfg"));
  app.setWindowIcon(PictureIcon("KALVOCFG"));
  localization::TkeloLocalizer::SetProgramResource(KeloLocalizationResource_KELOLOCALIZATION());
}

int RunProgram(QApplication& app, TMainForm& form) {
  if (!qEnvironmentVariableIsEmpty("KALVOCFG_QUIT_AFTER_SHOW")) {
    // The first paint has happened once the event loop runs the zero timer after show.
    QTimer::singleShot(0, &app, [&form] {
      form.repaint();
      QApplication::exit(0);
    });
  }
  return app.exec();
}

}  // namespace kelo::app
