/*
 * Keeps the bit-rate page's wizard page so that each language change can set its caption, title
 * and subtitle. GetSelectedBitrate reports success without touching the bus data.
 */
#include "Frame.Hardware.h"

#include "Bus.Classes.h"
#include "DroxBitrateManager.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

THardwareFrame::THardwareFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("HardwareFrame"); }

void THardwareFrame::Initialize(controls::TkeloWizardPage* page, model::TBusData&, bitrates::TDroxBitrateManager&) {
  m_WizardPage = page;
}
void THardwareFrame::UpdateBitrates(platform::TCanProtocol, const bitrates::TDroxCompositeBitrate&) {}
bool THardwareFrame::GetSelectedBitrate(model::TBusData&) { return true; }
void THardwareFrame::UpdateBitratesDefinitions(bool, bool) {}

void THardwareFrame::TranslationChanged(int) {
  // There is nothing to write before Initialize.
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageBitrate_Caption"));
  m_WizardPage->SetTitle(LocText("PageBitrate_Title"));
  m_WizardPage->SetSubTitle(LocText("PageBitrate_SubTitle"));
}

}  // namespace kelo::app
