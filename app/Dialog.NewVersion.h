// The new-version dialog: says that a newer version exists, with an OK button and a command link
// that opens the release notes and leaves the dialog open. It deletes itself when closed.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace kelo::app {

// The dialog for version text `version`, not yet shown (open() it); `history_url` is the address of
// the release notes.
QDialog* NewVersionDialog(QWidget* parent, const QString& version, const QString& history_url);

}  // namespace kelo::app
