/*
 * Builds the licence agreement page: a read-only text browser above two radio buttons, with
 * Decline checked at first. Next stays enabled only while Accept is checked. Initialize reads the
 * stored acceptance and either makes this page active or moves past it, and CanLeaveForward writes
 * the acceptance back. TranslationChanged reloads the agreement text from an embedded resource
 * named by the current translation.
 */
#include "Page.Eula.h"

#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "KeloWizardCtrl.h"
#include "Pictures.h"
#include "Registry.h"

namespace kelo::app {

using controls::bkNext;

TEulaPage::TEulaPage(TWizardContext& context, controls::TkeloWizardPage* page) : TPage(context, page) {
  setObjectName("EulaFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  m_Text = new QTextBrowser(this);
  m_Text->setObjectName("memoAgreement");
  m_Text->setOpenLinks(false);
  m_Text->setReadOnly(true);
  layout->addWidget(m_Text, 1);
  m_Accept = new QRadioButton(this);
  m_Accept->setObjectName("rbAccept");
  m_Decline = new QRadioButton(this);
  m_Decline->setObjectName("rbDecline");
  // Decline starts checked, so Next begins disabled until the user picks Accept.
  m_Decline->setChecked(true);
  layout->addWidget(m_Accept);
  layout->addWidget(m_Decline);
  // The buttons are auto-exclusive, so any change of choice toggles Accept; one connection covers
  // both buttons.
  connect(m_Accept, &QRadioButton::toggled, this, [this] { ChoiceChanged(); });
}

void TEulaPage::Initialize() {
  platform::TRegistry reg;
  // A missing key, a missing value or any value other than 1 counts as not accepted.
  if (reg.OpenKeyReadOnly(m_Context.RegistryKey)) m_Stored = reg.ReadInteger("EULAAccepted").value_or(0) == 1;
  // Syncs the Next button with the radio buttons before the wizard shows anything.
  ChoiceChanged();
  controls::TkeloWizard& wizard = m_Context.Wizard;
  if (!m_Stored) {
    wizard.SetActivePage(m_WizardPage);
  } else if (wizard.ActivePage() == m_WizardPage) {
    wizard.SetPageIndex(m_WizardPage->PageIndex() + 1);
  }
}

bool TEulaPage::CanLeaveForward() {
  platform::TRegistry reg;
  // The acceptance is written without checking the radio buttons, because Next can only be pressed
  // while Accept is checked. The result of the write is ignored, and m_Stored becomes true either
  // way.
  if (reg.OpenKey(m_Context.RegistryKey, true)) reg.WriteInteger("EULAAccepted", 1);
  m_Stored = true;
  return true;
}

void TEulaPage::ChoiceChanged() {
  m_Accepted = m_Accept->isChecked();
  m_WizardPage->EnableButton(bkNext, m_Accepted);
}

void TEulaPage::TranslationChanged(int) {
  m_WizardPage->SetTitle(LocText("PageEula_Title"));
  m_WizardPage->SetSubTitle(LocText("PageEula_SubTitle"));
  m_Accept->setText(LocText("PageEula_TextAccept"));
  m_Decline->setText(LocText("PageEula_TextDecline"));
  const QString resource = LocText("PageEula_AgreementResource");
  QString text = EmbeddedText(resource.toLatin1().constData());
  // The translation names its own agreement resource; an empty result falls back to EULA_EN.
  if (text.isEmpty()) text = EmbeddedText("EULA_EN");
  m_Text->setPlainText(text);
}

}  // namespace kelo::app
