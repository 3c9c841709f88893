// The bit-rate selection shared by the CAN Connection page (the interface's bit rate) and the
// Hardware Bit Rate page (the module's bit rate): a classic sheet with the SJA1000 bit rates and
// their register word, and a CAN FD sheet with presets, nominal and data bit rates.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "CanProtocol.h"
#include "Bitrate.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QMenu;

namespace kelo::bitrates {
class TDroxBitrateManager;
}

namespace kelo::app {

enum TBitrateSelectKind { bskCAN, bskHardware };
enum TBitrateSelectOperatingMode { bomSJA1000, bomCAN, bomCANFD };

class TBitrateWidgetBase : public QWidget {
  Q_OBJECT
 public:
  TBitrateWidgetBase(TBitrateSelectKind kind, bitrates::TDroxBitrateManager& manager, QWidget* parent = nullptr);
  ~TBitrateWidgetBase() override;

  TBitrateSelectKind Kind() const { return m_Kind; }
  platform::TCanProtocol Protocol() const { return m_Protocol; }
  // Classic shows the classic sheet; CAN FD the FD sheet (nominal plus data, or nominal only
  // while the CAN FD box is cleared).
  void SetProtocol(platform::TCanProtocol protocol);
  TBitrateSelectOperatingMode OperatingMode() const { return m_OpMode; }
  bool IsFDEnabled() const { return m_isFDEnabled; }
  void SetFDEnabled(bool enabled);
  // The CAN FD box is offered (hardware of the newer interface that can do CAN FD).
  void SetFDSelectable(bool selectable);
  // Whether the user may change the bit rate (not for nets and hardware in use).
  void SetSelectable(bool selectable);
  bool Selectable() const { return m_Selectable; }

  // Selects the bit rate `bitrate` (values not in the lists are added as temporary entries).
  void Select(const bitrates::TBitrate& bitrate);
  // The current choice as a composite bit rate; false when it is not valid.
  bool GetSelectedBitrate(bitrates::TBitrate& bitrate) const;
  bool SelectionValid() const;
  QString HintText() const;
  // The chosen entries (null when none or not valid).
  const bitrates::TDroxBitrate* ClassicEntry() const;
  const bitrates::TDroxBitrate* NominalEntry() const;
  const bitrates::TDroxBitrate* DataEntry() const;
  const bitrates::TDroxBitratePreset* PresetEntry() const;

  // Rebuilds every list from the definitions and reselects the previous choices.
  void RebuildLists();
  void TranslationChanged();

  // (SelectionValid, HintExists, HintText) after every change.
  std::function<void(bool valid, bool hint_exists, const QString& hint)> m_SelectionChanged;
  // The definitions were reloaded (bit rates, presets).
  std::function<void(bool bitrates, bool presets)> m_DefinitionsChanged;

  // Reports the selection again (after the owner changed what it depends on).
  void ReportSelection();

 protected:
  // A classic entry the module can use (hardware kind: one of its classic table entries).
  virtual bool ClassicUsable(const bitrates::TDroxBitrate& entry) const;

 private:
  struct TEntry;
  void BuildClassic();
  void BuildPresets();
  void BuildNominal();
  void BuildData(uint32_t clock);
  int AddEntry(QComboBox* box, std::vector<std::unique_ptr<bitrates::TDroxBitrate>>& store,
               const bitrates::TDroxBitrate& entry);
  int FindOrAddTemp(QComboBox* box, std::vector<std::unique_ptr<bitrates::TDroxBitrate>>& store,
                    const bitrates::TDroxBitrateInfo& info);
  void ClassicChanged();
  void PresetChanged();
  void NominalChanged();
  void DataChanged();
  void FDBoxChanged();
  void SelectPresetMatching();
  void ManageBitrates();
  void CopyToClipboard();
  void NewDefinitionsClicked();
  void UpdateNewDefinitionsPanel();
  void UpdateOpMode();
  QIcon KindIcon(bitrates::TDroxBitrateKind kind) const;

  TBitrateSelectKind m_Kind;
  platform::TCanProtocol m_Protocol = platform::TCanProtocol::cpCanClassic;
  TBitrateSelectOperatingMode m_OpMode = bomSJA1000;
  bool m_isFDEnabled = true;
  bool m_Selectable = true;
  bool m_Updating = false;
  bitrates::TDroxBitrateManager& m_Manager;
  bitrates::TDroxBitrateInfo m_classicBitrate;
  bitrates::TDroxBitrateInfo m_nominalBitrate;
  bitrates::TDroxBitrateInfo m_dataBitrate;
  uint32_t m_DataClock = 0;
  std::vector<std::unique_ptr<bitrates::TDroxBitrate>> m_ClassicItems, m_NominalItems, m_DataItems;
  std::vector<const bitrates::TDroxBitratePreset*> m_PresetItems;

  QStackedWidget* m_Sheets = nullptr;
  QLabel* m_BitrateLabel = nullptr;
  QComboBox* m_cbBitrate = nullptr;
  QLabel* m_BtrLabel = nullptr;
  QLineEdit* m_BTR0BTR1Edit = nullptr;
  QLabel* m_PresetLabel = nullptr;
  QComboBox* m_cbBitratePreset = nullptr;
  QLabel* m_NominalLabel = nullptr;
  QComboBox* m_cbNominalBitrate = nullptr;
  QCheckBox* m_cbCanFD = nullptr;
  QLabel* m_DataLabel = nullptr;
  QComboBox* m_cbDataBitrate = nullptr;
  QLabel* m_ClockHint = nullptr;
  QWidget* m_NewDefinitionsPanel = nullptr;
  QLabel* m_NewDefinitionsLink = nullptr;
  std::vector<QToolButton*> m_MenuButtons;
  QMenu* m_Menu = nullptr;
};

// The interface's bit rate on the CAN Connection page.
class TBitrateWidgetCAN : public TBitrateWidgetBase {
  Q_OBJECT
 public:
  explicit TBitrateWidgetCAN(bitrates::TDroxBitrateManager& manager, QWidget* parent = nullptr)
      : TBitrateWidgetBase(bskCAN, manager, parent) {}
};

// The module's bit rate on the Hardware Bit Rate page: no CAN FD box; the classic list offers only
// the module's classic bit rates.
class TBitrateWidgetHW : public TBitrateWidgetBase {
  Q_OBJECT
 public:
  explicit TBitrateWidgetHW(bitrates::TDroxBitrateManager& manager, QWidget* parent = nullptr);

 protected:
  bool ClassicUsable(const bitrates::TDroxBitrate& entry) const override;

 public:
  // The bit rate of the open connection (compared with the selection by the page).
  bitrates::TBitrate m_ConnectedBitrates;
};

}  // namespace kelo::app
