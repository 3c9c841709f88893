// The wizard page frame THardwareFrame.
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

class THardwareFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit THardwareFrame(QWidget* parent = nullptr);

  void Initialize(controls::TkeloWizardPage* page, model::TBusData& bus_data, bitrates::TDroxBitrateManager& manager);
  void UpdateBitrates(platform::TCanProtocol protocol, const bitrates::TDroxCompositeBitrate& bitrate);
  // True when a valid bit rate was stored into `bus_data`.
  bool GetSelectedBitrate(model::TBusData& bus_data);
  void UpdateBitratesDefinitions(bool bitrates_reloaded, bool presets_reloaded);

  void TranslationChanged(int language) override;

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;
};

}  // namespace kelo::app
