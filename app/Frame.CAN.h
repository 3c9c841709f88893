// The wizard page frame TCANFrame.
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

class TCANFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TCANFrame(QWidget* parent = nullptr);

  // Raised when the bit-rate definitions were reloaded (bit rates, presets).
  using TBitratesReloaded = std::function<void(bool bitrates, bool presets)>;
  void Initialize(controls::TkeloWizardPage* page, platform::TCanProtocol protocol, connection::TDroxConnection& connection,
                  bitrates::TDroxBitrateManager& manager, const bitrates::TDroxCompositeBitrate& bitrate);
  void UpdateConnection(connection::TDroxConnection& connection);
  // True when a connection was made; its bit rate goes into `bitrate`.
  bool ConnectToSelection(connection::TDroxConnection& connection, bitrates::TDroxCompositeBitrate& bitrate);
  void RegisterEvent(TBitratesReloaded handler);

  void TranslationChanged(int language) override;

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;

  TBitratesReloaded m_OnBitratesReloaded;
};

}  // namespace kelo::app
