// kalvocfg: the wizard program of Kalvo Configuration.
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "Main.h"
#include "Program.h"
#include "Version.h"

namespace {

const char kUsage[] =
    "Usage: kalvocfg [FILE.kalv]\n"
    "The wizard of Kalvo Configuration: configure the CAN / CAN FD temperature module, save and export\n"
    "the configuration, detect the modules on a CAN bus and transmit the configuration to one of them.\n"
    "\n"
    "  FILE.kalv   a configuration file to show on the Open page (after the agreement is accepted)\n"
    "  --help      print this help\n"
    "  --version   print the program version\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are taken as well.\n";

}  // namespace

int main(int argc, char** argv) {
  // Help and version need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("kalvocfg %s\n", kelo::platform::ProgramVersionText().c_str());
      return 0;
    }
  }
  QApplication app(argc, argv);
  kelo::app::InitializeProgram(app);
  int result = 0;
  {
    // The objects the wizard works with outlive its window.
    kelo::app::TProgramObjects objects;
    kelo::app::TMainForm form({}, &objects);
    // The first argument that Qt left and that is no option: a configuration file.
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
      if (args[i].startsWith(QLatin1Char('-'))) continue;
      form.OpenOnStart(args[i]);
      break;
    }
    form.show();
    result = kelo::app::RunProgram(app, form);
  }
  return result;
}
