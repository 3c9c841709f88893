// The wizard page frame TOpenFrame.
#pragma once

#include <functional>
#include <string>

#include "CanProtocol.h"
#include "Frame.Base.h"

namespace kelo::controls {
class TkeloWizard;
class TkeloWizardPage;
}  // namespace kelo::controls
namespace kelo::connection {
class TDroxConnection;
}
namespace kelo::bitrates {
class TDroxBitrateManager;
class TDroxCompositeBitrate;
}  // namespace kelo::bitrates
namespace kelo::model {
class TBusData;
}

namespace kelo::app {

class TOpenFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TOpenFrame(QWidget* parent = nullptr);

  using TConfigurationLoaded = std::function<void(platform::TCanProtocol protocol, const std::string& unit_text)>;
  // Builds the default project of `protocol` in the configuration holder.
  void Initialize(controls::TkeloWizardPage* page, platform::TCanProtocol protocol, TConfigurationLoaded loaded);
  // True when a configuration is loaded (the loaded event has been raised); false keeps the page.
  bool OpenOrReset();
  void UpdateDisplay();
  void ResetToDefault();

  void TranslationChanged(int language) override;

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;

  TConfigurationLoaded m_OnConfigurationLoaded;
  platform::TCanProtocol m_Protocol = platform::TCanProtocol::cpCanClassic;
};

}  // namespace kelo::app
