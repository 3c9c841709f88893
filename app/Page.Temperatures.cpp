/*
 * Shows the project's temperature rows in a table whose columns come from kColumns, the BRS column
 * only for CAN FD. Cells are filled from the value helper (display text, editor text in the user
 * role, editability), and edits come back through TGridDelegate to CommitCell, which writes the
 * value and refills every cell from the project. Initialize builds the widgets and subscribes to
 * unit announcements and project replacement; most methods return early while m_Grid is still
 * null, before Initialize. Typing a fitting key opens a cell's editor through the event filter,
 * and Enter inside an editor is kept from reaching the wizard.
 */
#include "Page.Temperatures.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "AfxTools.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloWizardCtrl.h"
#include "Measure.Classes.h"

namespace kelo::app {

using namespace kelo::model;
namespace loc = kelo::localization;

namespace {

// Width is a weight against the other columns, not pixels: FitColumns shares the spare room in
// proportion to it.
struct TColumnDefinition {
  TGridColumnType Type;
  const char* Caption;  // localization name
  int Width;            // relative, at 96 dpi
};

// The columns in display order (Enabled is never shown; BRS only for CAN FD).
constexpr TColumnDefinition kColumns[] = {
    {ectNo, "PageTemperatures_TextNo", 60},         {ectCanID, "PageTemperatures_TextCanID", 115},
    {ectExtended, "PageTemperatures_TextExtended", 90}, {ectBitrateSwitch, "PageTemperatures_TextBRS", 60},
    {ectPeriod, "PageTemperatures_TextPeriod", 115},  {ectDataType, "PageTemperatures_TextDataType", 100},
    {ectDataFormat, "PageTemperatures_TextDataFormat", 120}, {ectScale, "PageTemperatures_TextScale", 80},
    {ectOffset, "PageTemperatures_TextOffset", 70},   {ectRange, "PageTemperatures_TextRange", 150},
};

// These columns edit through a drop-down of two choices; ectEnabled is listed although kColumns
// never shows it.
bool IsComboColumn(TGridColumnType t) {
  return t == ectExtended || t == ectBitrateSwitch || t == ectDataType || t == ectDataFormat || t == ectEnabled;
}

// Each list has two entries; every combo column other than data type and data format gets the
// no/yes pair.
QStringList Choices(TGridColumnType t) {
  auto L = [](const char* name) { return QString::fromStdString(loc::LoadResString(name)); };
  switch (t) {
    case ectDataType: return {L("SLocalize_Unsigned"), L("SLocalize_Signed")};
    case ectDataFormat: return {L("SLocalize_Intel"), L("SLocalize_Motorola")};
    default: return {L("SLocalize_No"), L("SLocalize_Yes")};
  }
}

// Keys that start an edit by typing, by column.
bool StartsEdit(TGridColumnType t, const QString& text) {
  // Only a single character counts: on the CAN ID column "7" starts an edit and "x" does not,
  // while on a combo column a letter preselects the matching choice.
  if (text.size() != 1) return false;
  const QChar c = text[0];
  if (t == ectCanID || t == ectPeriod) return c.isDigit();
  if (IsComboColumn(t)) return c.isLetter();
  // The other columns accept letters, digits and the signs of a number.
  return c.isLetterOrNumber() || c == '+' || c == '-';
}

}  // namespace

// Editors over the cells: an edit box, a drop-down list of the column's two choices, or a spin
// edit for the send period. Enter commits (and is consumed), Escape cancels.
class TGridDelegate : public QStyledItemDelegate {
 public:
  explicit TGridDelegate(TTemperaturesPage* frame) : QStyledItemDelegate(frame), FFrame(frame) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const TGridColumnType t = FFrame->TypeOfColumn(index.column());
    if (IsComboColumn(t)) {
      auto* box = new QComboBox(parent);
      box->setObjectName("GridCombo");
      box->addItems(Choices(t));
      box->setMaxVisibleItems(16);
      // Closing the list commits.
      QObject::connect(box, &QComboBox::activated, box, [this, box] {
        const_cast<TGridDelegate*>(this)->commitData(box);
        const_cast<TGridDelegate*>(this)->closeEditor(box);
      });
      return box;
    }
    if (t == ectPeriod) {
      auto* spin = new QSpinBox(parent);
      spin->setObjectName("GridSpin");
      // The send period is limited to 0..300000; values outside are clamped by the spin box.
      spin->setRange(0, 300000);
      return spin;
    }
    auto* edit = new QLineEdit(parent);
    edit->setObjectName("GridEdit");
    return edit;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const QString text = index.data(Qt::UserRole).toString();
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      // A text not in the list selects the first choice, since findText gives -1.
      box->setCurrentIndex(std::max(0, box->findText(text)));
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
      // Text that is not a number gives 0.
      spin->setValue(text.toInt());
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      edit->setText(text);
    }
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    QString text;
    if (auto* box = qobject_cast<QComboBox*>(editor))
      text = box->currentText();
    else if (auto* spin = qobject_cast<QSpinBox*>(editor))
      text = QString::number(spin->value());
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
      text = edit->text();
    // Only a changed text is written.
    if (text != index.data(Qt::UserRole).toString()) FFrame->CommitCell(index.row(), index.column(), text);
  }
  // The open editor, for StopEditing.
  QWidget* OpenEditor(QTableWidget* grid) const {
    // The open editor is the index widget of the current cell; null when none is open.
    const QModelIndex i = grid->currentIndex();
    return i.isValid() ? grid->indexWidget(i) : nullptr;
  }

 private:
  TTemperaturesPage* FFrame;
};

TTemperaturesPage::TTemperaturesPage(TWizardContext& context, controls::TkeloWizardPage* page)
    : TPage(context, page) {
  setObjectName("TemperaturesFrame");
}

void TTemperaturesPage::Initialize() {
  // Read before the widgets are built, since the first Refresh needs it for the columns and rows.
  const bool is_fd = m_Context.Configuration.IsFD();
  m_IsFD = is_fd;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  auto* row = new QHBoxLayout;
  m_UnitLabel = new QLabel(this);
  m_cbMeasureUnit = new QComboBox(this);
  m_cbMeasureUnit->setObjectName("cbMeasureUnit");
  // The item index is used as the measure unit in UnitChosen and Refresh, so this order has to
  // match TMeasureUnitType.
  m_cbMeasureUnit->addItems({QStringLiteral("Celsius [°C]"), QStringLiteral("Fahrenheit [°F]"), QStringLiteral("Kelvin [K]")});
  m_UnitLabel->setBuddy(m_cbMeasureUnit);
  row->addWidget(m_UnitLabel);
  row->addWidget(m_cbMeasureUnit);
  row->addStretch(1);
  layout->addLayout(row);
  m_Grid = new QTableWidget(this);
  m_Grid->setObjectName("TemperatureList");
  m_Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Typing starts an edit through the key filter below (only keys that fit the column).
  m_Grid->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
  m_Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_Grid->verticalHeader()->hide();
  m_Grid->verticalHeader()->setDefaultSectionSize(23);
  m_Grid->horizontalHeader()->setFixedHeight(23);
  m_Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  m_Delegate = new TGridDelegate(this);
  m_Grid->setItemDelegate(m_Delegate);
  m_Grid->installEventFilter(this);
  layout->addWidget(m_Grid, 1);
  m_RangeWarning = new QLabel(this);
  m_RangeWarning->setObjectName("RangeWarning");
  m_RangeWarning->setWordWrap(true);
  m_RangeWarning->setStyleSheet(QStringLiteral("color: #b00000;"));
  m_RangeWarning->hide();
  layout->addWidget(m_RangeWarning);
  // The chosen unit goes to the value helper; its announcement then refills the cells through the
  // subscription below.
  connect(m_cbMeasureUnit, &QComboBox::currentIndexChanged, this, [this](int i) { UnitChosen(i); });
  // The grid follows every unit announcement (the range column).
  m_UnitAnnounced = m_Context.Values.SubscribeMeasureUnit([this](const std::string&, double, double) { FillCells(); });
  // The rows point into the project: whenever it is replaced they are built again.
  m_ProjectReplaced =
      m_Context.Configuration.SubscribeProjectReplaced([this](TConfiguration& holder) { Refresh(holder.IsFD()); });
  Refresh(is_fd);
}

void TTemperaturesPage::Finalize() {
  // Resetting both subscriptions stops callbacks into the page once it is finalized.
  m_UnitAnnounced.Reset();
  m_ProjectReplaced.Reset();
}

// Leaving forward keeps an open edit; leaving back drops it and asks before discarding unsaved
// changes, going back only on OK.
bool TTemperaturesPage::CanLeaveForward() { return StopEditing(true); }

bool TTemperaturesPage::CanLeaveBack() {
  if (!StopEditing(false)) return false;
  if (!m_Context.Files.Modified()) return true;
  return AfxMsgBox(LocMessage("Main_DiscardChangesTitle"), LocMessage("Main_DiscardChangesMessage"), mtWarning,
                   mbOK | mbCancel) == mrOk;
}

TGridColumnType TTemperaturesPage::TypeOfColumn(int column) const {
  // An index outside the shown columns, -1 included, gives ectNone.
  return column >= 0 && size_t(column) < m_Columns.size() ? m_Columns[size_t(column)] : ectNone;
}

int TTemperaturesPage::ColumnOf(TGridColumnType type) const {
  for (size_t i = 0; i < m_Columns.size(); ++i)
    if (m_Columns[i] == type) return int(i);
  return -1;
}

void TTemperaturesPage::BuildColumns() {
  m_Columns.clear();
  QStringList headers;
  for (const auto& c : kColumns) {
    // Without CAN FD the BRS column is skipped, so later columns shift left by one; m_Columns maps
    // indices to types.
    if (c.Type == ectBitrateSwitch && !m_IsFD) continue;
    m_Columns.push_back(c.Type);
    headers << LocText(c.Caption);
  }
  m_Grid->setColumnCount(int(m_Columns.size()));
  m_Grid->setHorizontalHeaderLabels(headers);
  FitColumns();
}

void TTemperaturesPage::FitColumns() {
  if (!m_Grid || m_Columns.empty()) return;
  // The defined widths are weights that share the grid's width; no column gets narrower than its
  // header and texts (a horizontal scroll bar appears when they do not fit).
  int total = 0;
  std::vector<int> weights, minimum;
  const QFontMetrics fm = m_Grid->fontMetrics();
  for (size_t i = 0; i < m_Columns.size(); ++i) {
    int w = 0;
    for (const auto& c : kColumns)
      if (c.Type == m_Columns[i]) w = c.Width;
    weights.push_back(w);
    total += w;
    const QTableWidgetItem* header = m_Grid->horizontalHeaderItem(int(i));
    // A column needs its header text plus 16 px (20 px with no header item) and each cell text
    // plus 12 px.
    int need = header ? fm.horizontalAdvance(header->text()) + 16 : 20;
    for (int r = 0; r < m_Grid->rowCount(); ++r)
      if (const QTableWidgetItem* item = m_Grid->item(r, int(i))) need = std::max(need, fm.horizontalAdvance(item->text()) + 12);
    // A drop-down editor needs room for its arrow.
    minimum.push_back(need + (IsComboColumn(m_Columns[i]) ? 24 : 0));
  }
  // Every column gets what it needs; the room left is shared by the weights.
  const int width = m_Grid->viewport()->width();
  int needed = 0;
  for (int m : minimum) needed += m;
  // Example: viewport 800 px, minimums adding up to 700 px, so 100 px spare; with all ten weights
  // (total 960) the range column of weight 150 gets 150 * 100 / 960 = 15 px extra. When the
  // minimums exceed the width, the spare is 0 and the scroll bar appears.
  const int spare = std::max(0, width - needed);
  for (size_t i = 0; i < m_Columns.size(); ++i)
    m_Grid->setColumnWidth(int(i), minimum[i] + spare * weights[i] / std::max(1, total));
}

void TTemperaturesPage::FillCells() {
  if (!m_Grid) return;
  m_Filling = true;
  const TValueDataHelper& values = m_Context.Values;
  const QBrush face = palette().button();
  // Stops at whichever is shorter, the grid's rows or m_Rows; rows beyond m_Rows stay unfilled.
  for (int r = 0; r < m_Grid->rowCount() && size_t(r) < m_Rows.size(); ++r) {
    for (int c = 0; c < m_Grid->columnCount(); ++c) {
      const TGridColumnType t = m_Columns[size_t(c)];
      QTableWidgetItem* item = m_Grid->item(r, c);
      if (!item) {
        item = new QTableWidgetItem;
        m_Grid->setItem(r, c, item);
      }
      const QString text = QString::fromStdString(values.GetText(m_Rows[size_t(r)], t));
      // The table item keeps one text for showing and editing: the editor's text goes in the user role.
      item->setText(text);
      item->setData(Qt::UserRole, QString::fromStdString(values.GetEditText(m_Rows[size_t(r)], t)));
      Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
      if (values.CanEdit(m_Rows[size_t(r)], t)) flags |= Qt::ItemIsEditable;
      item->setFlags(flags);
      // Number, range and empty cells get the button face; all others are reset to the default
      // brush, since items are reused.
      const bool face_cell = t == ectNo || t == ectRange || text.isEmpty();
      item->setBackground(face_cell ? face : QBrush());
    }
  }
  m_Filling = false;
  // The widths follow the new texts and the warnings follow the values just shown.
  FitColumns();
  ShowRangeWarnings();
}

void TTemperaturesPage::ShowRangeWarnings() {
  if (!m_RangeWarning) return;
  const std::vector<std::string> warnings = m_Context.Configuration.TemperatureRangeWarnings();
  m_RangeWarning->setVisible(!warnings.empty());
  if (warnings.empty()) return;
  QString all;
  // The tooltip lists every warning; the label shows the first plus a "more" text with the count
  // of the rest, so three warnings show the first and the count 2.
  for (const auto& w : warnings) all += (all.isEmpty() ? "" : "\n") + QString::fromStdString(w);
  QString shown = QString::fromStdString(warnings.front());
  if (warnings.size() > 1)
    shown += QString::fromStdString(loc::TLocalizerHelper::Format("PageTemperatures_RangeWarningMore", int(warnings.size() - 1)));
  m_RangeWarning->setText(shown);
  m_RangeWarning->setToolTip(all);
}

void TTemperaturesPage::Refresh(bool is_fd) {
  m_IsFD = is_fd;
  if (!m_Grid) return;
  // An open editor is closed without writing, since its row may point into a replaced project.
  StopEditing(false);
  // Blocked so that showing the current unit does not call UnitChosen and announce it again.
  m_cbMeasureUnit->blockSignals(true);
  m_cbMeasureUnit->setCurrentIndex(int(m_Context.Values.MeasureUnit()));
  m_cbMeasureUnit->blockSignals(false);
  m_Grid->clearContents();
  m_Rows = TValueDataHelper::BuildRows(m_Context.Configuration.Project(), is_fd);
  BuildColumns();
  // The row count is kRowCount however many rows were built; FillCells fills only those in m_Rows.
  m_Grid->setRowCount(TValueDataHelper::kRowCount);
  FillCells();
}

void TTemperaturesPage::CommitCell(int row, int column, const QString& text) {
  if (row < 0 || size_t(row) >= m_Rows.size()) return;
  // The helper may refuse the text; the refill then shows what the project holds either way.
  m_Context.Values.SetValue(m_Rows[size_t(row)], TypeOfColumn(column), text.toStdString());
  // Taken or refused: the cells show what the project holds.
  FillCells();
}

bool TTemperaturesPage::IsEditing() const {
  // The open editor of the current cell (the view keeps it as the cell's widget while it is open).
  return m_Grid && m_Grid->currentIndex().isValid() && m_Grid->indexWidget(m_Grid->currentIndex()) != nullptr;
}

bool TTemperaturesPage::StopEditing(bool apply) {
  if (!IsEditing()) return true;
  QWidget* editor = m_Delegate->OpenEditor(m_Grid);
  if (!editor) return true;
  // commitData runs setModelData, which writes only a changed text; NoHint closes without moving
  // to another cell.
  if (apply) emit m_Delegate->commitData(editor);
  emit m_Delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
  return true;
}

void TTemperaturesPage::keyPressEvent(QKeyEvent* event) {
  // An editor passes Enter on to its parents: while a cell is edited, Enter ends here, committing
  // the cell, instead of reaching the wizard, where it would press the default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && IsEditing()) {
    StopEditing(true);
    event->accept();
    return;
  }
  TPage::keyPressEvent(event);
}

bool TTemperaturesPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_Grid && event->type() == QEvent::KeyPress && !IsEditing()) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Ctrl and Alt chords and non-printing keys go on to the grid as navigation or shortcuts.
    if (!text.isEmpty() && text[0].isPrint() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      // Only the keys that fit a column start an edit by typing; the key goes into the editor.
      const QModelIndex i = m_Grid->currentIndex();
      if (i.isValid() && StartsEdit(TypeOfColumn(i.column()), text) && (m_Grid->model()->flags(i) & Qt::ItemIsEditable)) {
        m_Grid->edit(i);
        QWidget* editor = m_Grid->indexWidget(i);
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
          // The typed key replaces the text; a combo selects the first choice starting with it;
          // the spin box takes the digit as its value.
          edit->setText(text);
        } else if (auto* box = qobject_cast<QComboBox*>(editor)) {
          for (int k = 0; k < box->count(); ++k)
            if (box->itemText(k).startsWith(text, Qt::CaseInsensitive)) {
              box->setCurrentIndex(k);
              break;
            }
        } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
          spin->setValue(text.toInt());
        }
      }
      // Every printable key is consumed, even one that does not fit or lands on a read-only cell,
      // so it never reaches the view's own handling.
      return true;
    }
  }
  return TPage::eventFilter(watched, event);
}

void TTemperaturesPage::resizeEvent(QResizeEvent* event) {
  TPage::resizeEvent(event);
  // The widths share the viewport, so each resize shares the room out again.
  FitColumns();
}

void TTemperaturesPage::UnitChosen(int index) {
  // -1 means the combo holds no item.
  if (index < 0) return;
  m_Context.Values.SetMeasureUnit(TMeasureUnitType(index));
}

void TTemperaturesPage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageTemperatures_Caption"));
  m_WizardPage->SetTitle(LocText("PageTemperatures_Title"));
  m_WizardPage->SetSubTitle(LocText("PageTemperatures_SubTitle"));
  if (!m_Grid) return;
  m_UnitLabel->setText(LocText("PageTemperatures_TextMeasureUnit"));
  // Rebuilds the headers and cell texts in the new language, closing an open editor without
  // writing it.
  Refresh(m_IsFD);
}

void TTemperaturesPage::ChangePPI(int new_ppi) {
  if (!m_Grid) return;
  // 23 px at 96 dpi scales with integer division: at 144 dpi, 23 * 144 / 96 gives 34.
  const int h = 23 * new_ppi / 96;
  m_Grid->verticalHeader()->setDefaultSectionSize(h);
  m_Grid->horizontalHeader()->setFixedHeight(h);
}

}  // namespace kelo::app
