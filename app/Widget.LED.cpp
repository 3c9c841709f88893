/*
 * Builds a framed row for one LED: an on/off box spanning two grid rows, five range labels above
 * five mode labels, and a checkable menu of the seven blink modes. InitDefinition binds the frame
 * to a TLedItems and redraws it. Left clicks on the labels reach eventFilter: even-index range
 * labels open m_EditDialog, and mode labels pop up the menu, whose actions call ChooseMode for the
 * remembered item. Each change that alters the model sets the files' modified flag, then
 * RefreshTexts redraws every label from the model. The box and menu texts stay empty until
 * TranslationChanged runs; UpdateDefinition calls it after binding.
 */
#include "Widget.LED.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include "Colors.h"
#include "Config.Classes.h"
#include "Dialog.EditLED.h"
#include "Files.Classes.h"
#include "Page.Base.h"
#include "Kelo.Localization.Helpers.h"
#include "LED.Data.h"

namespace kelo::app {

using namespace kelo::model;
namespace loc = kelo::localization;

namespace {

// Indexed by mode integer 0 to 6, and also used as the menu action texts, so the order must match
// kModeMenuNames and kLedModeColors.
const char* const kModeNames[7] = {"PageLed_TextModeOff",    "PageLed_TextModeOn",     "PageLed_TextModeSlow",
                                   "PageLed_TextModeFast",   "PageLed_TextModeSingle", "PageLed_TextModeDouble",
                                   "PageLed_TextModeTriple"};
const char* const kModeMenuNames[7] = {"MenuModeOff",    "MenuModeOn",     "MenuModeSlow",  "MenuModeFast",
                                       "MenuModeSingle", "MenuModeDouble", "MenuModeTriple"};

}  // namespace

TLedWidget::TLedWidget(const QString& name, const TConfiguration& configuration, TFilesHelper& files, QWidget* parent)
    : QFrame(parent), m_Name(name), m_Configuration(configuration), m_Files(files) {
  setObjectName(name);
  setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(4);
  m_Check = new QCheckBox(this);
  m_Check->setObjectName("cbLed");
  grid->addWidget(m_Check, 0, 0, 2, 1, Qt::AlignVCenter);
  grid->setColumnMinimumWidth(0, 70);
  // Column i+1 holds item i's range label above its mode label; both get this frame as event
  // filter so clicks arrive in eventFilter.
  for (int i = 0; i < 5; ++i) {
    auto* t = new QLabel(this);
    t->setObjectName(QStringLiteral("lbTemp%1").arg(i + 1));
    t->setAlignment(Qt::AlignCenter);
    t->setFrameShape(QFrame::Panel);
    t->setFrameShadow(QFrame::Sunken);
    t->setMinimumHeight(28);
    t->installEventFilter(this);
    auto* m = new QLabel(this);
    m->setObjectName(QStringLiteral("lbMode%1").arg(i + 1));
    m->setAlignment(Qt::AlignCenter);
    m->setAutoFillBackground(true);
    m->setFrameShape(QFrame::Panel);
    m->setFrameShadow(QFrame::Raised);
    m->setMinimumHeight(28);
    m->setCursor(Qt::PointingHandCursor);
    m->installEventFilter(this);
    grid->addWidget(t, 0, i + 1);
    grid->addWidget(m, 1, i + 1);
    grid->setColumnStretch(i + 1, 1);
    m_Temps[size_t(i)] = t;
    m_Modes[size_t(i)] = m;
  }
  m_Menu = new QMenu(this);
  m_Menu->setObjectName("ModeMenu");
  auto* group = new QActionGroup(m_Menu);
  // Actions are added in mode order, so actions()[k] is mode k, which eventFilter and
  // TranslationChanged rely on; the group makes the checks exclusive. The lambda reads m_MenuItem
  // when triggered, so it acts on the label that opened the menu.
  for (int mode = 0; mode < 7; ++mode) {
    QAction* a = m_Menu->addAction(QString());
    a->setObjectName(kModeMenuNames[mode]);
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, mode] { ChooseMode(m_MenuItem, mode); });
  }
  connect(m_Check, &QCheckBox::clicked, this, [this] { EnabledClicked(); });
  // Finalize is called whether the dialog was accepted or not, with the outcome passed along; only
  // an accepted dialog returns true.
  m_EditDialog = [this](TLedItem& item, const QString& unit) {
    TEditLedDialog dlg(this);
    dlg.Initialize(item, m_Configuration.MeasureUnit(), unit);
    const bool ok = dlg.exec() == QDialog::Accepted;
    dlg.Finalize(item, ok);
    return ok;
  };
}

void TLedWidget::InitDefinition(TLedItems* items, const QString& unit_text) {
  m_Items = items;
  m_UnitText = unit_text;
  RefreshTexts();
}

void TLedWidget::UpdateDefinition(TLedItems* items, const QString& unit_text) {
  InitDefinition(items, unit_text);
  TranslationChanged();
}

void TLedWidget::RefreshTexts() {
  // With no items bound, the row shows as disabled with empty labels.
  const bool enabled = m_Items && m_Items->Enabled();
  m_Check->setChecked(enabled);
  m_Check->setToolTip(LocText(enabled ? "PageLed_TextCheckboxOnHint" : "PageLed_TextCheckboxOffHint"));
  for (int i = 0; i < 5; ++i) {
    TLedItem* item = m_Items ? m_Items->Items(i) : nullptr;
    QLabel* t = m_Temps[size_t(i)];
    QLabel* m = m_Modes[size_t(i)];
    t->setText(item ? QString::fromStdString(item->TemperatureText()) : QString());
    // Ranges 1, 3 and 5 are set here; 2 and 4 follow their neighbours.
    const bool clickable = item && i % 2 == 0 && enabled;
    t->setEnabled(enabled);
    t->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    t->setToolTip(clickable ? LocText("PageLed_TextTempHint") : QString());
    // Masking and clamping keep the index inside the seven-entry tables: a stored 9 masks to 1,
    // and a stored 15 masks to 7 and clamps to 6.
    const int mode = item ? std::clamp(item->ModeAsInteger() & 7, 0, 6) : 0;
    m->setText(item ? LocText(kModeNames[mode]) : QString());
    m->setEnabled(enabled);
    m->setToolTip(enabled ? LocText("PageLed_TextModeHint") : QString());
    QPalette pal = m->palette();
    // Disabled mode labels use the button colour instead of the mode's colour.
    pal.setColor(QPalette::Window, enabled ? kLedModeColors[mode] : palette().color(QPalette::Button));
    m->setPalette(pal);
  }
}

// Compares the model's value before and after, so a click that leaves it unchanged does not mark
// the files modified; the refresh then resyncs the box with the model.
void TLedWidget::EnabledClicked() {
  if (!m_Items) return;
  const bool want = m_Check->isChecked();
  const bool before = m_Items->Enabled();
  m_Items->SetEnabled(want);
  if (m_Items->Enabled() != before) m_Files.SetModify(true);
  RefreshTexts();
}

// Only items 0, 2 and 4 are editable, and only while the LED is enabled; a cancelled dialog marks
// nothing and skips the redraw.
bool TLedWidget::EditRange(int i) {
  TLedItem* item = m_Items ? m_Items->Items(i) : nullptr;
  if (!item || i % 2 != 0 || !m_Items->Enabled()) return false;
  if (!m_EditDialog(*item, m_UnitText)) return false;
  m_Files.SetModify(true);
  RefreshTexts();
  return true;
}

void TLedWidget::ChooseMode(int i, int mode) {
  TLedItem* item = m_Items ? m_Items->Items(i) : nullptr;
  if (!item || mode < 0 || mode > 6) return;
  const int before = item->ModeAsInteger();
  item->SetModeAsInteger(mode);
  // Marks the files only when the stored mode changed and now equals the requested one.
  if (item->ModeAsInteger() != before && item->ModeAsInteger() == mode) m_Files.SetModify(true);
  RefreshTexts();
}

// Consumes only left presses while the LED is enabled; a press on range label 1 or 3 matches
// nothing and goes to the base filter.
bool TLedWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      m_Items && m_Items->Enabled()) {
    for (int i = 0; i < 5; ++i) {
      if (watched == m_Temps[size_t(i)] && i % 2 == 0) {
        EditRange(i);
        return true;
      }
      if (watched == m_Modes[size_t(i)]) {
        TLedItem* item = m_Items->Items(i);
        if (!item) return true;
        m_MenuItem = i;
        // A stored mode whose low bits are 7 ticks no action, since the menu holds modes 0 to 6.
        const int mode = item->ModeAsInteger() & 7;
        for (int k = 0; k < 7; ++k) m_Menu->actions()[k]->setChecked(k == mode);
        QLabel* label = m_Modes[size_t(i)];
        // Opens the menu just below the clicked label's lower left corner.
        m_Menu->popup(label->mapToGlobal(QPoint(0, label->height())));
        return true;
      }
    }
  }
  return QFrame::eventFilter(watched, event);
}

void TLedWidget::TranslationChanged() {
  // The box text is formatted with this LED's name.
  m_Check->setText(QString::fromStdString(loc::TLocalizerHelper::Format("PageLed_TextCheckboxOn", m_Name.toStdString())));
  for (int mode = 0; mode < 7; ++mode) m_Menu->actions()[mode]->setText(LocText(kModeNames[mode]));
  RefreshTexts();
}

}  // namespace kelo::app
