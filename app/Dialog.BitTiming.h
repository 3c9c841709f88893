// The bit-timing dialogs: every exact timing solution the calculators found for a bit rate, to
// choose another one than the calculator picked. The CAN FD dialog sorts by its columns and sets
// the jump width; the SJA1000 dialog lists register words and switches single or triple sampling.
#pragma once

#include <QDialog>

#include "DroxBitrateCalculator.h"

class QComboBox;
class QDialogButtonBox;
class QTreeWidget;

namespace kelo::app {

// The caption of both dialogs: "Bit Timing Configuration 500 kbit/s @ 80 MHz".
QString BitTimingCaption(const bitrates::TDroxBitrateInfo& info);

class TDroxBitTimingDialog : public QDialog {
  Q_OBJECT
 public:
  // `info` must be valid. In read-only mode only the current timing is listed.
  TDroxBitTimingDialog(const bitrates::TBitrateInfos& solutions, const bitrates::TDroxBitrateInfo& info, bool read_only,
                       QWidget* parent = nullptr);
  // The chosen timing with the chosen jump width (after OK).
  const bitrates::TDroxBitrateInfo& Result() const { return m_Result; }
  QTreeWidget* List() const { return m_List; }
  QComboBox* JumpWidth() const { return m_Sjw; }
  void SortBy(int column);  // a click on a column header

 private:
  void Fill();
  void SelectionChanged();
  void JumpWidthEdited();

  bitrates::TBitrateInfos m_Infos;
  bitrates::TDroxBitrateInfo m_Result;
  bool m_ReadOnly;
  int m_SortColumn = -1;
  bool m_Descending = false;
  uint32_t m_JumpWidth = 1;
  QTreeWidget* m_List = nullptr;
  QComboBox* m_Sjw = nullptr;
  QDialogButtonBox* m_Buttons = nullptr;
};

class TDroxBitTimingSJA1000Dialog : public QDialog {
  Q_OBJECT
 public:
  // Lists the solutions of `calculator` (which the dialog changes: sample count, selection).
  TDroxBitTimingSJA1000Dialog(bitrates::TSJA1000BitrateCalculator& calculator, QWidget* parent = nullptr);
  const bitrates::TDroxBitrateInfo& Result() const { return m_Result; }
  QTreeWidget* List() const { return m_List; }
  QComboBox* Samples() const { return m_Samples; }

 private:
  void Fill();

  bitrates::TSJA1000BitrateCalculator& m_Calc;
  bitrates::TDroxBitrateInfo m_Result;
  QTreeWidget* m_List = nullptr;
  QComboBox* m_Samples = nullptr;
  QDialogButtonBox* m_Buttons = nullptr;
};

// Opens the CAN FD dialog for `info` with the solutions of its bit rate; true with `info` replaced
// when the user confirmed another timing.
bool ShowBitTimingConfigurationDialog(QWidget* parent, bitrates::TDroxBitrateInfo& info, bool read_only = false);
// Opens the SJA1000 dialog for the register word of `info`; true with `info` replaced on OK.
bool ShowBitTimingConfigurationDialogSJA1000(QWidget* parent, bitrates::TDroxBitrateInfo& info);

}  // namespace kelo::app
