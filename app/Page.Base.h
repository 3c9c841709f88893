// The contract of every page of the wizard. A page frame fills one page of the wizard control and
// works only with what the wizard context holds. The main window knows nothing of a page beyond
// this contract: it initializes the pages once in page order, tells a page when it is entered, asks
// it whether it may be left, and passes on language and resolution changes.
#pragma once

#include <QWidget>

#include "Wizard.Context.h"

namespace kelo::controls {
class TkeloWizardPage;
}

namespace kelo::app {

// How a page became the active one.
enum class TPageEntry {
  peNext,  // from the page before it (Next)
  peBack,  // from the page after it (Back)
  peJump,  // from any other page (the Finish page's buttons, a start file)
};

class TPage : public QWidget {
  Q_OBJECT
 public:
  // `context` outlives the frame; `page` is the wizard page the frame fills.
  TPage(TWizardContext& context, controls::TkeloWizardPage* page);

  controls::TkeloWizardPage* WizardPage() const { return m_WizardPage; }

  // Once, at start, after every page was built, in page order: what the page shows first.
  virtual void Initialize() {}
  // The page has become the active one.
  virtual void Enter(TPageEntry entry) { (void)entry; }
  // Next was pressed on the page: true when the wizard may move on. The page does here what
  // leaving it forward means (storing, opening, connecting); false keeps it.
  virtual bool CanLeaveForward() { return true; }
  // Back was pressed on the page: true when the wizard may move back.
  virtual bool CanLeaveBack() { return true; }
  // Cancel was pressed on the page: a page that runs work of its own (a bus job) ends it and
  // answers true, and the program stays; false lets Cancel close the program.
  virtual bool CancelWork() { return false; }
  // Once, when the window closes.
  virtual void Finalize() {}
  // After every language change, including the first one at start: sets every text again.
  virtual void TranslationChanged(int language) = 0;
  // When the monitor resolution (dots per inch) of the window changes, and once when it is first
  // shown.
  virtual void ChangePPI(int new_ppi) { (void)new_ppi; }

 protected:
  TWizardContext& m_Context;
  controls::TkeloWizardPage* m_WizardPage;
};

// The named text as the user currently sees it (plain fetch), as a QString.
QString LocText(const char* name);
// The named text with backslash-n pairs turned into line breaks (messages).
QString LocMessage(const char* name);

}  // namespace kelo::app
