// The CAN Connection page: the tree of the hardware and nets that droxd serves, a warning panel,
// and the interface's bit rate; Next connects the CAN connection to the selection. The page is
// left disconnected: entering it ends the connection.
#pragma once

#include <string>
#include <vector>

#include "CanProtocol.h"
#include "DroxConnectionsTree.h"
#include "Page.Base.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelo::bitrates {
class TBitrate;
}

namespace kelo::app {

class TBitrateWidgetCAN;

class TCANPage : public TPage {
  Q_OBJECT
 public:
  TCANPage(TWizardContext& context, controls::TkeloWizardPage* page);
  // The bit rate of the last connection preselected (the connection has read its settings).
  void Initialize() override;
  // From the Save page the hardware and nets are read again; the connection ends.
  void Enter(TPageEntry entry) override;
  // Next: connects to the selection; true when connected (the other pages hear the bit rate).
  bool CanLeaveForward() override;
  bool GetSelectedBitrate(bitrates::TBitrate& bitrate) const;
  void TranslationChanged(int language) override;

  // For tests and the screenshots.
  QTreeWidget* Tree() const { return m_Tree; }
  TBitrateWidgetCAN* BitrateFrame() const { return m_Bitrate; }
  const connection::TTreeNodeData* SelectedData() const;
  connection::TSelectionCode SelectionCode() const { return m_Code; }
  QString HintText() const;

 private:
  // Reads the hardware and nets again into the tree.
  void Fill();
  void SelectionChanged();
  void UpdateState();
  // Connects to the selected entry with the selected bit rate; true when connected. The bit rate of
  // the new connection goes into `bitrate`.
  bool ConnectToSelection(bitrates::TBitrate& bitrate);

  connection::TDroxConnection& m_Connection;
  connection::TDroxConnectionsTree m_Items;
  connection::TSelectionCode m_Code = connection::scUsable;
  int m_Language = 9;
  bool m_BitrateValid = false;
  QString m_BitrateHint;
  bool m_UserFD = false;  // the CAN FD choice for hardware whose bit rate the user sets
  uint32_t m_TreeError = 0;
  QTreeWidget* m_Tree = nullptr;
  QWidget* m_WarningPanel = nullptr;
  QLabel* m_WarningIcon = nullptr;
  QLabel* m_WarningText = nullptr;
  TBitrateWidgetCAN* m_Bitrate = nullptr;
};

}  // namespace kelo::app
