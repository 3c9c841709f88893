// The licence agreement page: the agreement text and the choice to accept it. Next is enabled
// only while "I accept ..." is chosen; leaving the page with Next stores the acceptance.
#pragma once

#include <string>

#include "Frame.Base.h"

class QRadioButton;
class QTextBrowser;

namespace kelo::controls {
class TkeloWizard;
class TkeloWizardPage;
}  // namespace kelo::controls

namespace kelo::app {

class TEulaFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TEulaFrame(QWidget* parent = nullptr);

  // Reads "EULAAccepted" under `registry_key`: not 1 makes the agreement page active; 1 while the
  // agreement page is active moves the wizard on to the next page.
  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page, const std::string& registry_key);
  // With `accepted` stores "EULAAccepted" = 1.
  void Finalize(bool accepted);
  void Finalize() override {}
  void TranslationChanged(int language) override;

  bool Accepted() const { return m_Accepted; }

 private:
  void ChoiceChanged();

  controls::TkeloWizard* m_Wizard = nullptr;
  controls::TkeloWizardPage* m_WizardPage = nullptr;
  std::string m_RegistryKey;
  bool m_Accepted = false;
  QTextBrowser* m_Text = nullptr;
  QRadioButton* m_Accept = nullptr;
  QRadioButton* m_Decline = nullptr;
};

}  // namespace kelo::app
