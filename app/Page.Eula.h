// The licence agreement page: the agreement text and the choice to accept it. Next is enabled
// only while "I accept ..." is chosen; leaving the page with Next stores the acceptance.
#pragma once

#include "Page.Base.h"

class QRadioButton;
class QTextBrowser;

namespace kelo::app {

class TEulaPage : public TPage {
  Q_OBJECT
 public:
  TEulaPage(TWizardContext& context, controls::TkeloWizardPage* page);

  // Reads "EULAAccepted" under the program's settings key: not 1 makes the agreement page active;
  // 1 while the agreement page is active moves the wizard on to the next page.
  void Initialize() override;
  // Stores "EULAAccepted" = 1 (Next is enabled only while the agreement is accepted).
  bool CanLeaveForward() override;
  void TranslationChanged(int language) override;

  // "I accept" is chosen.
  bool Accepted() const { return m_Accepted; }
  // The agreement was accepted: in an earlier run, or by leaving the page with Next.
  bool AgreementStored() const { return m_Stored; }

 private:
  void ChoiceChanged();

  bool m_Accepted = false;
  bool m_Stored = false;
  QTextBrowser* m_Text = nullptr;
  QRadioButton* m_Accept = nullptr;
  QRadioButton* m_Decline = nullptr;
};

}  // namespace kelo::app
