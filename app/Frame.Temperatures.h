// The wizard page frame TTemperaturesFrame.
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

class TTemperaturesFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TTemperaturesFrame(QWidget* parent = nullptr);

  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page, bool is_fd);
  // True when no cell edit is open any more (committed with `apply`, cancelled without).
  bool StopEditing(bool apply);
  // True when the key (a character code, 13 for Enter) was consumed.
  bool ProcessKey(int char_code);
  void Refresh(bool is_fd);

  void TranslationChanged(int language) override;

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;

  bool m_IsFD = false;
};

}  // namespace kelo::app
