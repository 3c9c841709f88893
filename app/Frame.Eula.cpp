/*
 * Shows the licence text with accept and decline choices, starting on decline, and enables the
 * wizard's Next button only while accept is checked. Initialize reads a stored acceptance flag
 * under the registry key and uses it to decide whether the wizard opens on this page or skips past
 * it. Finalize(true) writes the flag back and creates the key if it is needed.
 */
#include "Frame.Eula.h"

#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "KeloWizardCtrl.h"
#include "Pictures.h"
#include "Registry.h"

namespace kelo::app {

using controls::bkNext;

TEulaFrame::TEulaFrame(QWidget* parent) : TPageFrame(parent) {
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
  // Starting on decline keeps Next disabled until the user accepts.
  m_Decline->setChecked(true);
  layout->addWidget(m_Accept);
  layout->addWidget(m_Decline);
  // Only accept is watched, because the two radios share a parent and are exclusive, so toggling
  // either one also toggles accept.
  connect(m_Accept, &QRadioButton::toggled, this, [this] { ChoiceChanged(); });
}

void TEulaFrame::Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page,
                            const std::string& registry_key) {
  m_Wizard = wizard;
  m_WizardPage = page;
  m_RegistryKey = registry_key;
  platform::TRegistry reg;
  bool accepted = false;
  if (reg.OpenKeyReadOnly(registry_key)) accepted = reg.ReadInteger("EULAAccepted").value_or(0) == 1;
  // Now that the page is known, Next follows the radio state, which is disabled on a fresh frame.
  ChoiceChanged();
  if (!accepted) {
    wizard->SetActivePage(page);
  } else if (wizard->ActivePage() == page) {
    wizard->SetPageIndex(page->PageIndex() + 1);
  }
}

void TEulaFrame::Finalize(bool accepted) {
  if (!accepted) return;
  platform::TRegistry reg;
  if (reg.OpenKey(m_RegistryKey, true)) reg.WriteInteger("EULAAccepted", 1);
}

void TEulaFrame::ChoiceChanged() {
  m_Accepted = m_Accept->isChecked();
  if (m_WizardPage) m_WizardPage->EnableButton(bkNext, m_Accepted);
}

void TEulaFrame::TranslationChanged(int) {
  if (m_WizardPage) {
    m_WizardPage->SetTitle(LocText("PageEula_Title"));
    m_WizardPage->SetSubTitle(LocText("PageEula_SubTitle"));
  }
  m_Accept->setText(LocText("PageEula_TextAccept"));
  m_Decline->setText(LocText("PageEula_TextDecline"));
  const QString resource = LocText("PageEula_AgreementResource");
  QString text = EmbeddedText(resource.toLatin1().constData());
  // If the localized resource name gives no text, the English agreement is used instead.
  if (text.isEmpty()) text = EmbeddedText("EULA_EN");
  m_Text->setPlainText(text);
}

}  // namespace kelo::app
