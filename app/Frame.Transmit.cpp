#include "Frame.Transmit.h"

#include "DroxConnection.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

TTransmitFrame::TTransmitFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("TransmitFrame"); }

void TTransmitFrame::Initialize(controls::TkeloWizard*, controls::TkeloWizardPage* page) { m_WizardPage = page; }
void TTransmitFrame::Transmit(connection::TDroxConnection&, int) {}

void TTransmitFrame::TranslationChanged(int) {
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageTransmit_Caption"));
  m_WizardPage->SetTitle(LocText("PageTransmit_Title"));
  m_WizardPage->SetSubTitle(LocText("PageTransmit_SubTitle"));
}

}  // namespace kelo::app
