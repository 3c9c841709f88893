// The operations every page frame offers the main window.
#pragma once

#include <QWidget>

namespace kelo::app {

class TPageFrame : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Once, when the window closes.
  virtual void Finalize() {}
  // After every language change, including the first one at start: sets every text again.
  virtual void TranslationChanged(int language) = 0;
  // When the monitor resolution (dots per inch) of the window changes.
  virtual void ChangePPI(int new_ppi) { (void)new_ppi; }
};

// The named text as the user currently sees it (plain fetch), as a QString.
QString LocText(const char* name);
// The named text with backslash-n pairs turned into line breaks (messages).
QString LocMessage(const char* name);

}  // namespace kelo::app
