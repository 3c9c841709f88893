/*
 * Remembers the wizard page and the measurement unit text, which both Initialize and
 * UpdateDefinitions replace. On each language change it writes the LED page's caption, title and
 * subtitle.
 */
#include "Frame.LEDs.h"

#include "KeloWizardCtrl.h"

namespace kelo::app {

TLedsFrame::TLedsFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("LedsFrame"); }

void TLedsFrame::Initialize(controls::TkeloWizard*, controls::TkeloWizardPage* page, const std::string& unit_text) {
  m_WizardPage = page;
  m_UnitText = unit_text;
}
void TLedsFrame::UpdateDefinitions(const std::string& unit_text) { m_UnitText = unit_text; }

void TLedsFrame::TranslationChanged(int) {
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageLed_Caption"));
  m_WizardPage->SetTitle(LocText("PageLed_Title"));
  m_WizardPage->SetSubTitle(LocText("PageLed_SubTitle"));
}

}  // namespace kelo::app
