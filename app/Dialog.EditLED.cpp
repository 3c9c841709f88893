/*
 * Edits the temperature limits of one LED range. Initialize shows only the From and To fields
 * whose limits the item has, fills them, and stores the range its neighbours leave. OK runs
 * Validate, which stops at the first bad field with a message box and focuses that field. Finalize
 * then writes the trimmed texts back into the item. Initialize must run before Validate, because
 * the range check reads the bounds it stores.
 */
#include "Dialog.EditLED.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AfxTools.h"
#include "Config.Classes.h"
#include "Page.Base.h"
#include "Kelo.Localization.Helpers.h"
#include "LED.Data.h"
#include "Measure.Classes.h"
#include "NumberText.h"

namespace kelo::app {

using namespace kelo::model;
namespace loc = kelo::localization;

namespace {

// Each helper passes one or two string arguments to the named localized format.
QString Fmt(const char* name, const std::string& a) {
  return QString::fromStdString(loc::TLocalizerHelper::Format(name, a));
}
QString Fmt(const char* name, const std::string& a, const std::string& b) {
  return QString::fromStdString(loc::TLocalizerHelper::Format(name, a, b));
}

}  // namespace

TEditLedDialog::TEditLedDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("EditLedDialog");
  setWindowTitle(LocText("DlgEditLED_Caption"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  m_FromLabel = new QLabel(LocText("DlgEditLED_ValueFrom"), this);
  m_ToLabel = new QLabel(LocText("DlgEditLED_ValueTo"), this);
  m_From = new QLineEdit(this);
  m_From->setObjectName("edFrom");
  m_To = new QLineEdit(this);
  m_To->setObjectName("edTo");
  m_FromUnit = new QLabel(this);
  m_ToUnit = new QLabel(this);
  grid->addWidget(m_FromLabel, 0, 0);
  grid->addWidget(m_From, 0, 1);
  grid->addWidget(m_FromUnit, 0, 2);
  grid->addWidget(m_ToLabel, 1, 0);
  grid->addWidget(m_To, 1, 1);
  grid->addWidget(m_ToUnit, 1, 2);
  layout->addLayout(grid);
  m_Range = new QLabel(this);
  m_Range->setObjectName("lblRange");
  layout->addWidget(m_Range);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  LocalizeButtons(buttons);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &TEditLedDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Starts from the unit's full temperature span. With a From limit, low becomes the previous item's
// From (or its To, when it has no From). With a To limit, high becomes the next item's To (or its
// From). Neighbour text is read with a '.' decimal point, and text that does not parse keeps the
// default. Example: a previous item with From "20.5" gives low 20.5.
std::pair<double, double> TEditLedDialog::PossibleRange(const TLedItem& item, TMeasureUnitType unit) {
  double low = TMeasurement::GetMinTemperature(unit), high = TMeasurement::GetMaxTemperature(unit);
  auto number = [](const std::string& text, double fallback) {
    const auto v = platform::ReadNumber(text, '.');
    return v ? *v : fallback;
  };
  if (item.TemperatureFromExists() && item.Previous()) {
    const TLedItem& p = *item.Previous();
    low = number(p.TemperatureFromExists() ? p.TemperatureFromString() : p.TemperatureToString(), low);
  }
  if (item.TemperatureToExists() && item.Next()) {
    const TLedItem& n = *item.Next();
    high = number(n.TemperatureToExists() ? n.TemperatureToString() : n.TemperatureFromString(), high);
  }
  return {low, high};
}

void TEditLedDialog::Initialize(TLedItem& item, TMeasureUnitType unit, const QString& unit_text) {
  m_Item = &item;
  const bool from = item.TemperatureFromExists();
  const bool to = item.TemperatureToExists();
  m_FromLabel->setVisible(from);
  m_From->setVisible(from);
  m_FromUnit->setVisible(from);
  m_ToLabel->setVisible(to);
  m_To->setVisible(to);
  m_ToUnit->setVisible(to);
  m_From->setText(QString::fromStdString(item.TemperatureFromText()));
  m_To->setText(QString::fromStdString(item.TemperatureToText()));
  m_FromUnit->setText(unit_text);
  m_ToUnit->setText(unit_text);
  // Validate checks typed values against these stored bounds.
  std::tie(m_Low, m_High) = PossibleRange(item, unit);
  m_Range->setText(Fmt("DlgEditLED_AllowedRangeFrmt",
                       platform::FloatToLocaleText(m_Low) + " ... " + platform::FloatToLocaleText(m_High),
                       unit_text.toStdString()));
}

// Checks in order: that a value parses in the locale's format, that it lies in [m_Low, m_High]
// inclusive, and, only when both fields are shown, that From does not exceed To. For example, From
// 30 and To 25, both in range, fail on the last check with focus on To.
bool TEditLedDialog::Validate() {
  auto fail = [](QLineEdit* field, const QString& instruction, const char* text) {
    AfxMsgBox(instruction, LocMessage(text), mtError, mbOK);
    field->setFocus();
    return false;
  };
  std::optional<double> from, to;
  // isHidden reflects only the explicit hide from Initialize, so this also works before the dialog
  // is shown, when isVisible would be false for every field.
  if (!m_From->isHidden()) {
    from = platform::ReadNumberLocale(m_From->text().trimmed().toStdString());
    if (!from) return fail(m_From, Fmt("DlgEditLED_InvalidValueFrmt", m_From->text().toStdString()), "DlgEditLED_EnterValidValueFrom");
    if (*from < m_Low || *from > m_High)
      return fail(m_From, Fmt("DlgEditLED_InvalidValueFrmt", m_From->text().toStdString()), "DlgEditLED_NotInRangeFrom");
  }
  if (!m_To->isHidden()) {
    to = platform::ReadNumberLocale(m_To->text().trimmed().toStdString());
    if (!to) return fail(m_To, Fmt("DlgEditLED_InvalidValueFrmt", m_To->text().toStdString()), "DlgEditLED_EnterValidValueTo");
    if (*to < m_Low || *to > m_High)
      return fail(m_To, Fmt("DlgEditLED_InvalidValueFrmt", m_To->text().toStdString()), "DlgEditLED_NotInRangeTo");
  }
  if (from && to && *from > *to)
    return fail(m_To, Fmt("DlgEditLED_InvalidRangeFrmt", m_From->text().toStdString(), m_To->text().toStdString()),
                "DlgEditLED_GreaterThan");
  return true;
}

void TEditLedDialog::accept() {
  if (Validate()) QDialog::accept();
}

// Which limits are written follows the item's own existence flags, not field visibility. Text is
// stored trimmed but not reformatted, so the locale's decimal separator is kept.
void TEditLedDialog::Finalize(TLedItem& item, bool apply) {
  if (!apply) return;
  if (item.TemperatureFromExists()) item.SetTemperatureFromText(m_From->text().trimmed().toStdString());
  if (item.TemperatureToExists()) item.SetTemperatureToText(m_To->text().trimmed().toStdString());
}

}  // namespace kelo::app
