// The bit-rate manager dialogs: edit copies of the shared bit-rate and preset definitions; OK
// copies them back into the manager and saves both files, Cancel discards.
#pragma once

#include <QDialog>
#include <memory>

#include "DroxBitrate.h"
#include "DroxBitrateManager.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kelo::app {

// Parses a register word typed as decimal, "0x..." / "$..." hexadecimal or "...h" hexadecimal.
bool ParseRegisterWord(const QString& text, uint16_t& word);

class TBitrateManagerDialog : public QDialog {
  Q_OBJECT
 public:
  TBitrateManagerDialog(bitrates::TDroxBitrateManager& manager, const bitrates::TDroxBitratePreset* preset,
                        const bitrates::TDroxBitrate* nominal, const bitrates::TDroxBitrate* data,
                        QWidget* parent = nullptr);
  ~TBitrateManagerDialog() override;

  bitrates::TDroxBitrates& Bitrates() { return *m_Bitrates; }
  bitrates::TDroxBitratePresets& Presets() { return *m_Presets; }
  // The entry the details show (a list entry or a member of the selected preset); null for none.
  bitrates::TDroxBitrate* Selected();
  // Sets the detail field `field` ("bitrate", "samplepoint", "brp", "tseg1", "tseg2", "sjw") as if
  // typed; false with the warning shown when the value is refused.
  bool Edit(const QString& field, const QString& text);
  void AddEntry(bitrates::TDroxBitrateType type);
  void RemoveSelected();
  const QString& Warning() const { return m_WarningText; }
  // OK: copies the definitions into the manager and saves both files.
  void accept() override;

 private:
  void FillPresets();
  void FillClocks();
  void FillLists();
  void PresetChanged();
  void ClockChanged();
  void ListSelected(bitrates::TDroxBitrateType type);
  void ShowDetails();
  void SetWarning(const QString& text);
  void ContextMenu(bitrates::TDroxBitrateType type, const QPoint& pos);
  void TimingDialog();
  uint32_t CurrentClock() const;
  bitrates::TDroxBitratePreset* CurrentPreset();
  bitrates::TDroxBitrate* EntryOf(bitrates::TDroxBitrateType type, int row);

  bitrates::TDroxBitrateManager& m_Manager;
  std::unique_ptr<bitrates::TDroxBitrates> m_Bitrates;
  std::unique_ptr<bitrates::TDroxBitratePresets> m_Presets;
  bitrates::TDroxBitrateType m_ActiveType = bitrates::btNominal;
  bool m_Filling = false;
  QString m_WarningText;
  QComboBox* m_cbPreset = nullptr;
  QComboBox* m_cbClock = nullptr;
  QListWidget* m_lbNominal = nullptr;
  QListWidget* m_lbData = nullptr;
  QLineEdit* m_edBitrate = nullptr;
  QLineEdit* m_edSamplePoint = nullptr;
  QLineEdit* m_edBrp = nullptr;
  QLineEdit* m_edTseg1 = nullptr;
  QLineEdit* m_edTseg2 = nullptr;
  QLineEdit* m_edSjw = nullptr;
  QLabel* m_lblTimeQuanta = nullptr;
  QLabel* m_lblRange = nullptr;
  QLabel* m_lblDescription = nullptr;
  QLabel* m_lblWarning = nullptr;
  QWidget* m_NewDefinitions = nullptr;
};

class TBitrateManagerDialogClassic : public QDialog {
  Q_OBJECT
 public:
  TBitrateManagerDialogClassic(bitrates::TDroxBitrateManager& manager, const bitrates::TDroxBitrate* initial,
                               bitrates::TDroxBitrateType type, bool allow_type_selection, QWidget* parent = nullptr);
  ~TBitrateManagerDialogClassic() override;
  bitrates::TDroxBitrates& Bitrates() { return *m_Bitrates; }
  QListWidget* List() const { return m_List; }
  // Sets the register word as typed; false (and a warning) when it is refused.
  bool SetRegisterWord(const QString& text);
  void accept() override;

 private:
  void Fill(int select_row);
  void RowChanged();
  bitrates::TDroxBitrate* Current();
  std::vector<bitrates::TDroxBitrate*> Entries();

  bitrates::TDroxBitrateManager& m_Manager;
  std::unique_ptr<bitrates::TDroxBitrates> m_Bitrates;
  bitrates::TDroxBitrateType m_Type;
  QComboBox* m_cbType = nullptr;
  QListWidget* m_List = nullptr;
  QLineEdit* m_edCaption = nullptr;
  QLineEdit* m_edBtr = nullptr;
  QLabel* m_lblWarning = nullptr;
  QPushButton* m_btnRemove = nullptr;
};

bool ShowBitrateManagerDialog(QWidget* parent, bitrates::TDroxBitrateManager& manager,
                              const bitrates::TDroxBitratePreset* preset, const bitrates::TDroxBitrate* nominal,
                              const bitrates::TDroxBitrate* data);
bool ShowBitrateManagerDialogClassic(QWidget* parent, bitrates::TDroxBitrateManager& manager,
                                     const bitrates::TDroxBitrate* initial, bitrates::TDroxBitrateType type,
                                     bool allow_type_selection);

}  // namespace kelo::app
