// The wizard page frame TTransmitFrame.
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

class TTransmitFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TTransmitFrame(QWidget* parent = nullptr);

  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page);
  // Starts the transfer of the project to module `module_id` (asynchronous).
  void Transmit(connection::TDroxConnection& connection, int module_id);

  void TranslationChanged(int language) override;

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;
};

}  // namespace kelo::app
