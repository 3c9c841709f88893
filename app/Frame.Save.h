// The wizard page frame TSaveFrame.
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

// Frame of the save page; apart from its QWidget base it holds only the page pointer and the
// callback.
class TSaveFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TSaveFrame(QWidget* parent = nullptr);

  using TConfigurationSaved = std::function<void(bool saved)>;
  // Stores `page` for the texts and `saved`, which is called with whether the configuration was
  // saved.
  void Initialize(controls::TkeloWizardPage* page, TConfigurationSaved saved);
  // True when the page may be left.
  bool SaveOrContinue();
  void UpdateDisplay();
  void ResetToDefault();

  void TranslationChanged(int language) override;

 private:
  // Null until Initialize; while it is null, TranslationChanged writes nothing.
  controls::TkeloWizardPage* m_WizardPage = nullptr;

  TConfigurationSaved m_OnConfigurationSaved;
};

}  // namespace kelo::app
