// The Hardware Bit Rate page: the bit rate the module shall use after the transfer, stored in the
// project's bus data; a warning when it differs from the bit rate of the open connection. The page
// follows the connection made on the CAN Connection page and the bit-rate definitions edited there.
#pragma once

#include "CanProtocol.h"
#include "Bitrate.h"
#include "Page.Base.h"
#include "Subscription.h"

class QLabel;

namespace kelo::model {
class TBusData;
}

namespace kelo::app {

class TBitrateWidgetHW;

class THardwarePage : public TPage {
  Q_OBJECT
 public:
  THardwarePage(TWizardContext& context, controls::TkeloWizardPage* page);
  // The project's bit rate preselected.
  void Initialize() override;
  // Next: the choice goes into the project's bus data.
  bool CanLeaveForward() override;
  // Shows the project's protocol and preselects the connected bit rate.
  void UpdateBitrates(platform::TCanProtocol protocol, const bitrates::TBitrate& bitrate);
  // Stores the choice into `bus_data`: a module index or set, else custom timing. False when the
  // selection is not valid.
  bool GetSelectedBitrate(model::TBusData& bus_data);
  void UpdateBitratesDefinitions(bool bitrates_reloaded, bool presets_reloaded);
  void TranslationChanged(int language) override;

  TBitrateWidgetHW* BitrateFrame() const { return m_Bitrate; }
  QString WarningText() const;

 private:
  void SelectionChanged(bool valid, const QString& hint);
  bool DiffersFromConnection() const;

  TBitrateWidgetHW* m_Bitrate = nullptr;
  QLabel* m_WarningText = nullptr;
  QWidget* m_WarningPanel = nullptr;
  bool m_Valid = false;
  QString m_Hint;
  bool m_HasConnection = false;
  platform::TSubscription m_Connected;
  platform::TSubscription m_BitratesReloaded;
};

}  // namespace kelo::app
