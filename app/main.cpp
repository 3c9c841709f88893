// kalvocfg: the wizard program of Kalvo Configuration.
#include <QApplication>

#include "Main.h"
#include "Program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kelo::app::InitializeProgram(app);
  int result = 0;
  {
    kelo::app::TMainForm form;
    form.show();
    result = kelo::app::RunProgram(app, form);
  }
  kelo::app::FinalizeProgram();
  return result;
}
