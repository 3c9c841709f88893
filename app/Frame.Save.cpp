/*
 * Keeps the save page's wizard page and its saved callback. Leaving the page always succeeds and,
 * when a callback is set, reports false (not saved) through it. Language changes set the page's
 * caption, title and subtitle.
 */
#include "Frame.Save.h"

#include "KeloWizardCtrl.h"

namespace kelo::app {

TSaveFrame::TSaveFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("SaveFrame"); }

void TSaveFrame::Initialize(controls::TkeloWizardPage* page, TConfigurationSaved saved) {
  m_WizardPage = page;
  m_OnConfigurationSaved = std::move(saved);
}
bool TSaveFrame::SaveOrContinue() {
  if (m_OnConfigurationSaved) m_OnConfigurationSaved(false);
  return true;
}
void TSaveFrame::UpdateDisplay() {}
void TSaveFrame::ResetToDefault() {}

void TSaveFrame::TranslationChanged(int) {
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageSave_Caption"));
  m_WizardPage->SetTitle(LocText("PageSave_Title"));
  m_WizardPage->SetSubTitle(LocText("PageSave_SubTitle"));
}

}  // namespace kelo::app
