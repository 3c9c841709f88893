// The wizard page frame TLedsFrame.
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

class TLedsFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TLedsFrame(QWidget* parent = nullptr);

  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page, const std::string& unit_text);
  void UpdateDefinitions(const std::string& unit_text);

  void TranslationChanged(int language) override;

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;

  std::string m_UnitText;
};

}  // namespace kelo::app
