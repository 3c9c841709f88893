/*
 * Keeps the wizard page passed to Initialize so that each language change can rewrite its caption,
 * title and subtitle. Connecting to the selection only reports the connection's current state, and
 * a registered reload handler is stored for later.
 */
#include "Frame.CAN.h"

#include "DroxConnection.h"
#include "DroxBitrateManager.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

TCANFrame::TCANFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("CANFrame"); }

void TCANFrame::Initialize(controls::TkeloWizardPage* page, platform::TCanProtocol, connection::TDroxConnection&,
                           bitrates::TDroxBitrateManager&, const bitrates::TDroxCompositeBitrate&) {
  m_WizardPage = page;
}
void TCANFrame::UpdateConnection(connection::TDroxConnection&) {}
bool TCANFrame::ConnectToSelection(connection::TDroxConnection& connection, bitrates::TDroxCompositeBitrate&) {
  // The bit rate argument is left unchanged.
  return connection.IsConnected();
}
void TCANFrame::RegisterEvent(TBitratesReloaded handler) { m_OnBitratesReloaded = std::move(handler); }

void TCANFrame::TranslationChanged(int) {
  // Before Initialize there is no page to write to.
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageConnect_Caption"));
  m_WizardPage->SetTitle(LocText("PageConnect_Title"));
  m_WizardPage->SetSubTitle(LocText("PageConnect_SubTitle"));
}

}  // namespace kelo::app
