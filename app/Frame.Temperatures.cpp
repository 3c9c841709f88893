/*
 * Keeps the Temperatures page's wizard page and its CAN FD flag, which both Initialize and Refresh
 * set. Ending an edit always succeeds, no key is consumed, and language changes set the page's
 * caption, title and subtitle.
 */
#include "Frame.Temperatures.h"

#include "KeloWizardCtrl.h"

namespace kelo::app {

TTemperaturesFrame::TTemperaturesFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("TemperaturesFrame"); }

void TTemperaturesFrame::Initialize(controls::TkeloWizard*, controls::TkeloWizardPage* page, bool is_fd) {
  m_WizardPage = page;
  m_IsFD = is_fd;
}
bool TTemperaturesFrame::StopEditing(bool) { return true; }
bool TTemperaturesFrame::ProcessKey(int) { return false; }
void TTemperaturesFrame::Refresh(bool is_fd) { m_IsFD = is_fd; }

void TTemperaturesFrame::TranslationChanged(int) {
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageTemperatures_Caption"));
  m_WizardPage->SetTitle(LocText("PageTemperatures_Title"));
  m_WizardPage->SetSubTitle(LocText("PageTemperatures_SubTitle"));
}

}  // namespace kelo::app
