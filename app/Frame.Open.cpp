/*
 * Prepares the shared configuration singleton for one protocol. Initialize and OpenOrReset both
 * rebuild the configurations from the board types and then select the stored protocol. OpenOrReset
 * also reports the protocol and the configuration's unit text through the loaded callback.
 */
#include "Frame.Open.h"

#include "Config.Classes.h"
#include "Files.Classes.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

TOpenFrame::TOpenFrame(QWidget* parent) : TPageFrame(parent) { setObjectName("OpenFrame"); }

void TOpenFrame::Initialize(controls::TkeloWizardPage* page, platform::TCanProtocol protocol,
                            TConfigurationLoaded loaded) {
  m_WizardPage = page;
  m_Protocol = protocol;
  m_OnConfigurationLoaded = std::move(loaded);
  auto& config = model::TConfiguration::Instance();
  config.InitConfigurations(model::TBoardTypes::Instance());
  config.SetSelectedProtocol(protocol);
}

bool TOpenFrame::OpenOrReset() {
  auto& config = model::TConfiguration::Instance();
  config.InitConfigurations(model::TBoardTypes::Instance());
  config.SetSelectedProtocol(m_Protocol);
  // Without a callback the reset still happens, and the method still returns true.
  if (m_OnConfigurationLoaded) m_OnConfigurationLoaded(m_Protocol, config.MeasureUnitText());
  return true;
}

void TOpenFrame::UpdateDisplay() {}
void TOpenFrame::ResetToDefault() {}

void TOpenFrame::TranslationChanged(int) {
  if (!m_WizardPage) return;
  m_WizardPage->SetCaption(LocText("PageOpen_Caption"));
  m_WizardPage->SetTitle(LocText("PageOpen_Title"));
  m_WizardPage->SetSubTitle(LocText("PageOpen_SubTitle"));
}

}  // namespace kelo::app
