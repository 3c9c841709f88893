// The CAN Connection page: the tree of the hardware and nets that droxd serves, a warning panel,
// and the interface's bit rate; Next connects the CAN connection to the selection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CanProtocol.h"
#include "DroxConnectionsTree.h"
#include "Frame.Base.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelo::controls {
class TkeloWizardPage;
}
namespace kelo::bitrates {
class TDroxBitrateManager;
class TDroxCompositeBitrate;
}  // namespace kelo::bitrates

namespace kelo::app {

class TBitrateFrameCAN;

class TCANFrame : public TPageFrame {
  Q_OBJECT
 public:
  // Raised when the bit-rate definitions were reloaded (bit rates, presets).
  using TBitratesReloaded = std::function<void(bool bitrates, bool presets)>;

  explicit TCANFrame(QWidget* parent = nullptr);
  void Initialize(controls::TkeloWizardPage* page, platform::TCanProtocol protocol, connection::TDroxConnection& connection,
                  bitrates::TDroxBitrateManager& manager, const bitrates::TDroxCompositeBitrate& bitrate);
  // Binds the tree to the connection and reads the hardware and nets again.
  void UpdateConnection(connection::TDroxConnection& connection);
  // Connects to the selected entry with the selected bit rate; true when connected. The bit rate of
  // the new connection goes into `bitrate`.
  bool ConnectToSelection(connection::TDroxConnection& connection, bitrates::TDroxCompositeBitrate& bitrate);
  bool GetSelectedBitrate(bitrates::TDroxCompositeBitrate& bitrate) const;
  void RegisterEvent(TBitratesReloaded handler);
  void TranslationChanged(int language) override;

  // For tests and the screenshots.
  QTreeWidget* Tree() const { return m_Tree; }
  TBitrateFrameCAN* BitrateFrame() const { return m_Bitrate; }
  const connection::TTreeNodeData* SelectedData() const;
  connection::TSelectionCode SelectionCode() const { return m_Code; }
  QString HintText() const;

 private:
  void Fill();
  void SelectionChanged();
  void UpdateState();

  controls::TkeloWizardPage* m_WizardPage = nullptr;
  connection::TDroxConnection* m_Connection = nullptr;
  connection::TDroxConnectionsTree m_Items;
  connection::TSelectionCode m_Code = connection::scUsable;
  int m_Language = 9;
  bool m_BitrateValid = false;
  QString m_BitrateHint;
  bool m_UserFD = false;  // the CAN FD choice for hardware whose bit rate the user sets
  uint32_t m_TreeError = 0;
  TBitratesReloaded m_OnBitratesReloaded;
  QTreeWidget* m_Tree = nullptr;
  QWidget* m_WarningPanel = nullptr;
  QLabel* m_WarningIcon = nullptr;
  QLabel* m_WarningText = nullptr;
  TBitrateFrameCAN* m_Bitrate = nullptr;
};

}  // namespace kelo::app
