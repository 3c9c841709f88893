/*
 * Keeps the Module Detection page's wizard page and, on each language change, sets its caption,
 * title and subtitle from the localized texts. The selection queries report no valid module, with
 * ID -1.
 */
#include "Frame.Detect.h"

#include "DroxConnection.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

TDetectFrame::TDetectFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("DetectFrame"); }

void TDetectFrame::Initialize(controls::TkeloWizard*, controls::TkeloWizardPage* page) { m_WizardPage = page; }
void TDetectFrame::Detect(connection::TDroxConnection&) {}
bool TDetectFrame::SelectedModuleValid() const { return false; }
int TDetectFrame::SelectedModuleID() const { return -1; }

void TDetectFrame::TranslationChanged(int) {
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageDetect_Caption"));
  m_WizardPage->SetTitle(LocText("PageDetect_Title"));
  m_WizardPage->SetSubTitle(LocText("PageDetect_SubTitle"));
}

}  // namespace kelo::app
