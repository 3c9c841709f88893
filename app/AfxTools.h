// The wizard's message box: a main instruction, a text, an icon by type and standard buttons.
#pragma once

#include <QString>
#include <functional>

class QDialogButtonBox;
class QWidget;

namespace kelo::app {

// The dialog types.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3 };

// Standard buttons (a set: OR them) and the modal results they give.
enum TMsgDlgButton : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
  mbHelp = 1u << 10,
  mbClose = 1u << 11,
};
enum TModalResult {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
  mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14,
};

// The title of every message box and dialog: "Kalvo Configuration".
QString ApplicationTitle();

// Gives the standard buttons of a dialog's button box the program's own captions (OK, Cancel,
// Close, Yes, No, Help) in the current language.
void LocalizeButtons(QDialogButtonBox* buttons);

// Shows the message box modally over the active window. An empty instruction is replaced by the
// localized type word ("Warning", "Error", "Information", "Confirm"). Returns the modal result of
// the pressed button; Cancel when the box could not be shown or was closed without a button.
int AfxMsgBox(const QString& instruction, const QString& text, TMsgDlgType type, unsigned buttons);

}  // namespace kelo::app
