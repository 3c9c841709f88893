// The wizard page frame TDetectFrame.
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

class TDetectFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TDetectFrame(QWidget* parent = nullptr);

  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page);
  // Starts detection on the bus (asynchronous).
  void Detect(connection::TDroxConnection& connection);
  bool SelectedModuleValid() const;
  int SelectedModuleID() const;  // -1 when none

  void TranslationChanged(int language) override;

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;
};

}  // namespace kelo::app
