/*
 * Provides two modal dialogs for picking one bit timing among the solutions for a rate.
 * TDroxBitTimingDialog keeps its own copy of the CAN FD solutions in m_Infos and fills a tree from
 * it. Each item's UserRole holds its index into m_Infos, and m_Result is the selected solution
 * with the user's jump width applied and recalculated. TDroxBitTimingSJA1000Dialog instead reads
 * and writes the calculator it is given: sample count and selection go into it, and Fill rebuilds
 * the list from it. The two Show functions prepare solutions or a calculator, run the dialog, and
 * copy Result into the caller's info only on acceptance.
 */
#include "Dialog.BitTiming.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Bitrate.Texts.h"
#include "AfxTools.h"

namespace kelo::app {

using namespace kelo::bitrates;

namespace {

QString Tr(const char* en, const char* de) { return BitrateTr(en, de); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString BitTimingCaption(const TDroxBitrateInfo& info) {
  return Tr("Bit Timing Configuration", "Bit Timing Konfiguration") + " " + Q(info.BitrateText()) + " @ " +
         Q(info.ClockText());
}

// ---------------------------------------------------------------------------------------------

TDroxBitTimingDialog::TDroxBitTimingDialog(const TBitrateInfos& solutions, const TDroxBitrateInfo& info,
                                           bool read_only, QWidget* parent)
    : QDialog(parent), m_Result(info), m_ReadOnly(read_only), m_JumpWidth(info.timing.sjw) {
  setObjectName("BitTimingDialog");
  setWindowTitle(BitTimingCaption(info));
  // In read-only mode the list holds just the current timing. Sorting and the jump-width combo are
  // disabled to match.
  if (read_only) {
    m_Infos.push_back(info);
  } else {
    m_Infos = solutions;
  }
  auto* layout = new QVBoxLayout(this);
  m_List = new QTreeWidget(this);
  m_List->setObjectName("lvTimings");
  m_List->setRootIsDecorated(false);
  m_List->setHeaderLabels({Tr("Sample Point", "Sample-Punkt"), Tr("Time Quanta", "Zeitquanten"), "TSEG1", "TSEG2",
                           Tr("Prescaler", "Prescaler")});
  // Header clicks reach SortBy, which also ignores them in read-only mode.
  m_List->header()->setSectionsClickable(!read_only);
  m_List->setMinimumSize(540, 280);
  connect(m_List->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortBy(c); });
  connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  // A double-click accepts only while OK is enabled, meaning a valid row is selected. It never
  // accepts in read-only mode.
  connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (!m_ReadOnly && m_Buttons->button(QDialogButtonBox::Ok)->isEnabled()) accept();
  });
  layout->addWidget(m_List, 1);
  auto* row = new QHBoxLayout;
  auto* sjw_label = new QLabel(Tr("Synchronization Jump Width:", "Synchronisationssprungweite:"), this);
  m_Sjw = new QComboBox(this);
  m_Sjw->setObjectName("cbJumpWidth");
  m_Sjw->setEditable(true);
  m_Sjw->setEnabled(!read_only);
  sjw_label->setBuddy(m_Sjw);
  // A typed value (editingFinished) and a picked entry (activated) both go through
  // JumpWidthEdited.
  connect(m_Sjw->lineEdit(), &QLineEdit::editingFinished, this, [this] { JumpWidthEdited(); });
  connect(m_Sjw, &QComboBox::activated, this, [this] { JumpWidthEdited(); });
  row->addWidget(sjw_label);
  row->addWidget(m_Sjw);
  row->addStretch(1);
  layout->addLayout(row);
  m_Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(m_Buttons, &QDialogButtonBox::accepted, this, [this] {
    // Commits the combo text first, so a width typed right before pressing OK still reaches
    // m_Result.
    JumpWidthEdited();
    accept();
  });
  connect(m_Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  LocalizeButtons(m_Buttons);
  if (read_only) {
    m_Buttons->button(QDialogButtonBox::Ok)->hide();
    // In read-only mode Cancel is the only way out, relabelled as Close.
    m_Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Close", "Schließen"));
  }
  layout->addWidget(m_Buttons);
  // Fill runs last because SelectionChanged uses m_Buttons and m_Sjw, which must exist by now.
  Fill();
}

void TDroxBitTimingDialog::Fill() {
  m_List->clear();
  int current = -1;
  for (size_t i = 0; i < m_Infos.size(); ++i) {
    const TDroxBitrateInfo& b = m_Infos[i];
    auto* item = new QTreeWidgetItem(m_List, {Q(b.SamplePointTextWithUnit()), QString::number(b.Nq),
                                              QString::number(b.timing.tseg1), QString::number(b.timing.tseg2),
                                              QString::number(b.timing.brp)});
    // The item stores its index into m_Infos, because the row order follows the current sort.
    item->setData(0, Qt::UserRole, int(i));
    // The first solution equal to m_Result becomes current. On the first fill that is the caller's
    // timing; after a sort it is the user's latest choice.
    if (current < 0 && b.IsEqual(m_Result, true)) current = int(i);
  }
  for (int c = 0; c < m_List->columnCount(); ++c) m_List->resizeColumnToContents(c);
  if (current >= 0) {
    QTreeWidgetItem* item = m_List->topLevelItem(current);
    m_List->setCurrentItem(item);
    m_List->scrollToItem(item);
  }
  // Called explicitly so OK and the jump width are updated even when no row matched and no current
  // item was set.
  SelectionChanged();
}

void TDroxBitTimingDialog::SortBy(int column) {
  // Columns 0 to 4 match the five headers and are cast straight to TBitrateInfoSortField.
  if (m_ReadOnly || column < 0 || column > 4) return;
  // Example: two clicks on column 2 sort ascending, then descending. A click on another column
  // starts again ascending.
  m_Descending = column == m_SortColumn ? !m_Descending : false;
  m_SortColumn = column;
  m_Infos.DoSort(TBitrateInfoSortField(column), m_Descending);
  Fill();
}

void TDroxBitTimingDialog::SelectionChanged() {
  QTreeWidgetItem* item = m_List->currentItem();
  // currentItem can stay set while deselected, so the selection is checked as well. An invalid
  // solution leaves OK disabled and m_Result unchanged.
  const bool valid = item && m_List->selectedItems().contains(item) &&
                     m_Infos[size_t(item->data(0, Qt::UserRole).toInt())].isValid;
  m_Buttons->button(QDialogButtonBox::Ok)->setEnabled(valid && !m_ReadOnly);
  if (!valid) return;
  const TDroxBitrateInfo& b = m_Infos[size_t(item->data(0, Qt::UserRole).toInt())];
  // Signals are blocked so clearing and refilling the combo does not re-enter JumpWidthEdited.
  m_Sjw->blockSignals(true);
  m_Sjw->clear();
  // Offers SJW values from 1 to TSEG2. With tseg2 = 4 the list holds 1, 2, 3 and 4.
  for (uint32_t j = 1; j <= b.timing.tseg2; ++j) m_Sjw->addItem(QString::number(j));
  // Keeps the user's width across selections, clamped into 1..tseg2. A width of 6 becomes 4 when
  // the new solution has tseg2 = 4.
  m_JumpWidth = std::min<uint32_t>(std::max<uint32_t>(m_JumpWidth, 1), b.timing.tseg2);
  m_Sjw->setCurrentText(QString::number(m_JumpWidth));
  m_Sjw->blockSignals(false);
  m_Result = b;
  m_Result.timing.sjw = m_JumpWidth;
  // Recalculates the derived values after the sjw change.
  m_Result.Calc();
}

void TDroxBitTimingDialog::JumpWidthEdited() {
  bool ok = false;
  const int v = m_Sjw->currentText().trimmed().toInt(&ok);
  // A text that is no integer keeps the previous value; the value is limited to TSEG2.
  if (ok && v >= 1) m_JumpWidth = std::min<uint32_t>(uint32_t(v), std::max<uint32_t>(m_Result.timing.tseg2, 1));
  m_Sjw->setCurrentText(QString::number(m_JumpWidth));
  m_Result.timing.sjw = m_JumpWidth;
  m_Result.Calc();
}

// ---------------------------------------------------------------------------------------------

TDroxBitTimingSJA1000Dialog::TDroxBitTimingSJA1000Dialog(TSJA1000BitrateCalculator& calculator, QWidget* parent)
    : QDialog(parent), m_Calc(calculator) {
  setObjectName("BitTimingSJA1000Dialog");
  TDroxBitrateInfo current;
  // The calculator's current register word sets the caption and serves as the result until a row
  // is selected.
  current.Initialize(calculator.BTR0BTR1());
  m_Result = current;
  setWindowTitle(BitTimingCaption(current));
  auto* layout = new QVBoxLayout(this);
  m_List = new QTreeWidget(this);
  m_List->setObjectName("lvTimings");
  m_List->setRootIsDecorated(false);
  m_List->setHeaderLabels({"BTR 0", "BTR 1", Tr("Sample Point", "Sample-Punkt"), "tq", "Nq", "SJW"});
  m_List->setMinimumSize(540, 280);
  layout->addWidget(m_List, 1);
  auto* row = new QHBoxLayout;
  auto* samples_label = new QLabel(Tr("Samples:", "Abtastungen:"), this);
  m_Samples = new QComboBox(this);
  m_Samples->setObjectName("cbSamples");
  m_Samples->addItems({"1", "3"});
  // Index 1 means triple sampling. Any count other than 3 is shown as single.
  m_Samples->setCurrentIndex(calculator.SampleCount() == 3 ? 1 : 0);
  samples_label->setBuddy(m_Samples);
  row->addWidget(samples_label);
  row->addWidget(m_Samples);
  row->addStretch(1);
  layout->addLayout(row);
  m_Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  LocalizeButtons(m_Buttons);
  connect(m_Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(m_Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(m_Buttons);
  // Connected after the initial index is set, so setting it does not change the calculator. Later
  // changes recompute it, and Fill rebuilds the rows.
  connect(m_Samples, &QComboBox::currentIndexChanged, this, [this](int index) {
    m_Calc.SetSampleCount(index == 1 ? 3 : 1);
    Fill();
  });
  connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] {
    QTreeWidgetItem* item = m_List->currentItem();
    // The selection is stored in the calculator, which the Show function checks after exec.
    if (item && m_List->selectedItems().contains(item)) {
      m_Calc.SetSelectedBitrateInfoIndex(item->data(0, Qt::UserRole).toInt());
      m_Result = m_Calc.GetBitrateInfos(m_Calc.SelectedBitrateInfoIndex());
    } else if (m_Calc.SelectedBitrateInfoIndex() >= 0) {
      // A click on an empty area reselects the current row.
      m_List->setCurrentItem(m_List->topLevelItem(m_Calc.SelectedBitrateInfoIndex()));
    }
    // OK depends on the calculator's selected index, not on what the list shows.
    m_Buttons->button(QDialogButtonBox::Ok)->setEnabled(m_Calc.SelectedBitrateInfoIndex() >= 0);
  });
  connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (m_Calc.SelectedBitrateInfoIndex() >= 0) accept();
  });
  Fill();
}

void TDroxBitTimingSJA1000Dialog::Fill() {
  // Signals are blocked while rebuilding, so clearing and adding rows does not run the selection
  // handler on half-built rows.
  m_List->blockSignals(true);
  m_List->clear();
  for (int i = 0; i < m_Calc.BitrateInfosCount(); ++i) {
    const TDroxBitrateInfo b = m_Calc.GetBitrateInfos(i);
    const uint16_t w = b.BTR0BTR1();
    auto* item = new QTreeWidgetItem(
        m_List, {QString::asprintf("%02Xh", unsigned(w >> 8)), QString::asprintf("%02Xh", unsigned(w & 0xFF)),
                 Q(b.SamplePointTextWithUnit()), Q(b.TqText()), QString::number(b.Nq), QString::number(b.timing.sjw)});
    item->setData(0, Qt::UserRole, i);
  }
  m_List->blockSignals(false);
  for (int c = 0; c < m_List->columnCount(); ++c) m_List->resizeColumnToContents(c);
  const int sel = m_Calc.SelectedBitrateInfoIndex();
  // Range-checked because the stored index may exceed a list rebuilt with fewer rows.
  if (sel >= 0 && sel < m_List->topLevelItemCount()) {
    m_List->setCurrentItem(m_List->topLevelItem(sel));
    m_List->scrollToItem(m_List->topLevelItem(sel));
    m_Result = m_Calc.GetBitrateInfos(sel);
  }
  m_Buttons->button(QDialogButtonBox::Ok)->setEnabled(m_Calc.SelectedBitrateInfoIndex() >= 0);
}

// ---------------------------------------------------------------------------------------------

bool ShowBitTimingConfigurationDialog(QWidget* parent, TDroxBitrateInfo& info, bool read_only) {
  // An invalid info does not open the dialog and reports false.
  if (!info.isValid) return false;
  TDroxBitrateInfo alternative;
  const TBitrateInfos solutions = TCANBitrateCalculator::Search(info.type, info.timing.clock_hz, info.bitrate, &alternative);
  TDroxBitTimingDialog dlg(solutions, info, read_only, parent);
  // In read-only mode the function always reports false, so the caller's info is never replaced.
  if (dlg.exec() != QDialog::Accepted || read_only) return false;
  info = dlg.Result();
  return true;
}

bool ShowBitTimingConfigurationDialogSJA1000(QWidget* parent, TDroxBitrateInfo& info) {
  // Without a valid info, the calculator starts from the fixed word 0x001C.
  TSJA1000BitrateCalculator calc(info.isValid ? info.BTR0BTR1() : uint16_t(0x001C));
  // Questions the calculator asks while the dialog changes it appear as message boxes.
  AskInMessageBoxes(calc);
  TDroxBitTimingSJA1000Dialog dlg(calc, parent);
  // OK without a selected solution counts as not confirmed.
  if (dlg.exec() != QDialog::Accepted || calc.SelectedBitrateInfoIndex() < 0) return false;
  info = dlg.Result();
  return true;
}

}  // namespace kelo::app
