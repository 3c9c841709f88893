// The Finish page: four large buttons instead of the navigation buttons: edit the configuration
// again, transmit it again, start over, close the program. The page only says which was pressed;
// where the wizard goes then is the main window's rule.
#pragma once

#include <array>

#include "Page.Base.h"

namespace kelo::app {

class TFinishButton;

class TFinishPage : public TPage {
  Q_OBJECT
 public:
  TFinishPage(TWizardContext& context, controls::TkeloWizardPage* page);
  void TranslationChanged(int language) override;

 signals:
  void ReeditClicked();
  void RetransmitClicked();
  void RestartClicked();
  void CloseClicked();

 private:
  std::array<TFinishButton*, 4> m_Buttons{};
};

}  // namespace kelo::app
