/*
 * Fills a scroll area with eight TLedWidget frames named 1A to 4B, above a hint label, and binds
 * each frame to the configuration's LED settings item with the same index. UpdateDefinitions is
 * the single path for rebinding. It runs once in Initialize, again whenever the project is
 * replaced and whenever a measure unit is announced. Finalize drops both subscriptions.
 */
#include "Page.LEDs.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Config.Classes.h"
#include "Widget.LED.h"
#include "KeloWizardCtrl.h"
#include "LED.Data.h"
#include "Value.Data.Helper.h"

namespace kelo::app {

using model::TConfiguration;

TLedsPage::TLedsPage(TWizardContext& context, controls::TkeloWizardPage* page) : TPage(context, page) {
  setObjectName("LedsFrame");
}

void TLedsPage::Initialize() {
  const std::string unit_text = m_Context.Configuration.MeasureUnitText();
  // The unit text is kept so that a project replacement can rebind with the last known unit.
  m_UnitText = unit_text;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  m_Scroll = new QScrollArea(this);
  m_Scroll->setObjectName("sbLeds");
  m_Scroll->setWidgetResizable(true);
  auto* inner = new QWidget(m_Scroll);
  auto* rows = new QVBoxLayout(inner);
  rows->setContentsMargins(0, 0, 0, 0);
  static const char* const kNames[8] = {"1A", "1B", "2A", "2B", "3A", "3B", "4A", "4B"};
  for (int i = 0; i < 8; ++i) {
    m_LedFrames[size_t(i)] =
        new TLedWidget(QString::fromLatin1(kNames[i]), m_Context.Configuration, m_Context.Files, inner);
    rows->addWidget(m_LedFrames[size_t(i)]);
  }
  rows->addStretch(1);
  m_Scroll->setWidget(inner);
  // Widens the scroll step by 2 pixels over the scroll bar's own default.
  m_Scroll->verticalScrollBar()->setSingleStep(m_Scroll->verticalScrollBar()->singleStep() + 2);
  layout->addWidget(m_Scroll, 1);
  m_Hint = new QLabel(this);
  m_Hint->setObjectName("lblHint");
  m_Hint->setWordWrap(true);
  layout->addWidget(m_Hint);
  UpdateDefinitions(unit_text);
  // The frames hold pointers into the configuration's LED settings: rebind them whenever the
  // project is replaced, so that none keeps a pointer into a freed list.
  m_ProjectReplaced = m_Context.Configuration.SubscribeProjectReplaced([this](TConfiguration&) { UpdateDefinitions(m_UnitText); });
  // The ranges show the unit's values and text.
  m_UnitAnnounced = m_Context.Values.SubscribeMeasureUnit(
      [this](const std::string& unit_text, double, double) { UpdateDefinitions(unit_text); });
}

void TLedsPage::Finalize() {
  // After Finalize, neither event reaches the page.
  m_ProjectReplaced.Reset();
  m_UnitAnnounced.Reset();
}

void TLedsPage::UpdateDefinitions(const std::string& unit_text) {
  m_UnitText = unit_text;
  auto& leds = m_Context.Configuration.LedSettings();
  // When the settings hold anything other than eight items, nothing is rebound and the frames keep
  // their earlier binding.
  if (leds.Count() != int(m_LedFrames.size())) return;
  for (int i = 0; i < leds.Count(); ++i)
    if (m_LedFrames[size_t(i)]) m_LedFrames[size_t(i)]->UpdateDefinition(leds.Items(i), QString::fromStdString(unit_text));
}

void TLedsPage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageLed_Caption"));
  m_WizardPage->SetTitle(LocText("PageLed_Title"));
  m_WizardPage->SetSubTitle(LocText("PageLed_SubTitle"));
  if (m_Hint) m_Hint->setText(LocText("PageLed_HintText"));
  for (auto* f : m_LedFrames)
    if (f) f->TranslationChanged();
}

}  // namespace kelo::app
