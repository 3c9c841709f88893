// TWizardContext: everything the pages of the wizard work with, handed to every page when it is
// built. The main window owns it and outlives every page. Pages never reach each other: what one
// page tells others goes through the events here, what it hands on goes into the fields here.
#pragma once

#include "Subscription.h"

namespace kelo::controls {
class TkeloWizard;
}
namespace kelo::model {
class TConfiguration;
class TValueDataHelper;
class TFilesHelper;
class TBoardTypes;
class TRecentFileList;
}  // namespace kelo::model
namespace kelo::communication {
class TCommunication;
}
namespace kelo::formats {
class TIInterfaceHelper;
}
namespace kelo::connection {
class TDroxConnection;
}
namespace kelo::bitrates {
class TDroxBitrateManager;
class TBitrate;
class THardwareBitrates;
}  // namespace kelo::bitrates
namespace kelo::localization {
class TLanguageHelper;
}

namespace kelo::app {

class TkeloUpdateChecker;

struct TWizardContext {
  controls::TkeloWizard& Wizard;
  // The configuration being edited, its grid rules and unit, its modified flag.
  model::TConfiguration& Configuration;
  model::TValueDataHelper& Values;
  model::TFilesHelper& Files;
  const model::TBoardTypes& BoardTypes;
  model::TRecentFileList& RecentFiles;
  // The symbol-file library that the .sym export checks.
  formats::TIInterfaceHelper& SymbolLibrary;
  // The bus: the CAN connection, the bit-rate definitions, the module's bit-rate table, the jobs
  // on the module.
  connection::TDroxConnection& Connection;
  bitrates::TDroxBitrateManager& BitrateManager;
  const bitrates::THardwareBitrates& HardwareBitrates;
  communication::TCommunication& Communication;
  localization::TLanguageHelper& Language;
  TkeloUpdateChecker& UpdateChecker;
  // The settings key of the program ("Software\Kelo\Kalvo Configuration\1.0").
  const char* RegistryKey;

  // Another configuration was loaded (a default or a file, on the Open page).
  platform::TSubscribers<void()> ConfigurationLoaded;
  // The bit-rate definitions were read again (bit rates, presets) after the user edited them.
  platform::TSubscribers<void(bool bitrates, bool presets)> BitratesReloaded;
  // The CAN connection was made, at this bit rate.
  platform::TSubscribers<void(const bitrates::TBitrate& bitrate)> Connected;
  // The module that the configuration is sent to: the one selected on the Module Detection page;
  // -1 while none is.
  int ModuleID = -1;
};

}  // namespace kelo::app
