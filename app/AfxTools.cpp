/*
 * Builds the program's modal message box on top of QMessageBox, and gives Qt button boxes
 * localized captions. AfxMsgBox turns the TMsgDlgButton bit set into Qt standard buttons through
 * kButtons. It then captions those buttons from the localization resources, picks the default and
 * escape buttons, and runs the box. Finally it maps the clicked Qt button back to a TModalResult
 * through the same table. TypeWord and TypeIcon turn the dialog type into a fallback instruction
 * and an icon. LocalizeButtons does the caption work for dialogs built on QDialogButtonBox.
 */
#include "AfxTools.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGridLayout>
#include <QSpacerItem>
#include <QMessageBox>

#include "Kelo.Localization.Helpers.h"

namespace kelo::app {

namespace loc = kelo::localization;

QString ApplicationTitle() { return QStringLiteral("Kalvo Configuration"); }

namespace {

// One row of the mapping between the program's button flag, the Qt button and the modal result.
// AfxMsgBox reads the rows forwards to build the box and backwards to interpret the click.
struct TButtonMap {
  TMsgDlgButton Button;
  QMessageBox::StandardButton Standard;
  TModalResult Result;
};

// AfxMsgBox scans this table in order in both directions. When two rows share a Qt button, the
// earlier row's result is the one returned.
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},          {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},             {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},       {mbClose, QMessageBox::Close, mrClose},
};

QString TypeWord(TMsgDlgType type) {
  // This initial key is the fallback for a type value outside the four enumerators, for example an
  // int cast out of range.
  const char* name = "AfxTools_AfxMsgBoxWarning";
  switch (type) {
    case mtWarning: name = "AfxTools_AfxMsgBoxWarning"; break;
    case mtError: name = "AfxTools_AfxMsgBoxError"; break;
    case mtInformation: name = "AfxTools_AfxMsgBoxInformation"; break;
    case mtConfirmation: name = "AfxTools_AfxMsgBoxConfirmation"; break;
  }
  return QString::fromStdString(loc::TLocalizerHelper::GetText(name));
}

QMessageBox::Icon TypeIcon(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
  }
  // Reached only for a type value that matches none of the four cases, which leaves the box
  // without an icon.
  return QMessageBox::NoIcon;
}

}  // namespace

void LocalizeButtons(QDialogButtonBox* buttons) {
  const std::pair<QDialogButtonBox::StandardButton, const char*> kCaptions[] = {
      {QDialogButtonBox::Ok, "Button_OK"},       {QDialogButtonBox::Cancel, "Button_Cancel"},
      {QDialogButtonBox::Close, "Button_Close"}, {QDialogButtonBox::Help, "Button_Help"},
      {QDialogButtonBox::Apply, "Button_Apply"}, {QDialogButtonBox::Yes, "SLocalize_Yes"},
      {QDialogButtonBox::No, "SLocalize_No"}};
  // Only the buttons the box actually holds are renamed. button() gives null for the others, so
  // they are skipped.
  for (const auto& [b, name] : kCaptions)
    if (QPushButton* button = buttons->button(b)) button->setText(QString::fromStdString(loc::LoadResString(name)));
}

int AfxMsgBox(const QString& instruction, const QString& text, TMsgDlgType type, unsigned buttons) {
  QMessageBox box(QApplication::activeWindow());
  box.setObjectName("AfxMsgBox");
  box.setWindowTitle(ApplicationTitle());
  box.setIcon(TypeIcon(type));
  // The main instruction in large type, the text below it, as a task dialog shows them.
  box.setText(QStringLiteral("<b>%1</b>").arg((instruction.isEmpty() ? TypeWord(type) : instruction).toHtmlEscaped()));
  box.setTextFormat(Qt::RichText);
  box.setInformativeText(text);
  QMessageBox::StandardButtons standard;
  // Example: buttons = mbYes | mbNo (1 | 2) sets QMessageBox::Yes and QMessageBox::No. Bits that
  // have no row in the table are ignored.
  for (const auto& m : kButtons)
    if (buttons & m.Button) standard |= m.Standard;
  // When no flag matched, the box gets OK, so the result can then only be mrOk or mrCancel.
  if (!standard) standard = QMessageBox::Ok;
  box.setStandardButtons(standard);
  // The buttons in the user's language (the toolkit's own captions are English only).
  const std::pair<QMessageBox::StandardButton, const char*> kCaptions[] = {
      {QMessageBox::Yes, "SLocalize_Yes"},     {QMessageBox::No, "SLocalize_No"},
      {QMessageBox::Ok, "Button_OK"},          {QMessageBox::Cancel, "Button_Cancel"},
      {QMessageBox::Close, "Button_Close"},    {QMessageBox::Help, "Button_Help"}};
  // These captions must be set after setStandardButtons, because box.button() only finds buttons
  // that already exist.
  for (const auto& [b, name] : kCaptions)
    if (QAbstractButton* button = box.button(b)) button->setText(QString::fromStdString(loc::LoadResString(name)));
  // Wide enough that the text breaks only where it says so.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(380, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
  // The first of Yes, OK and Retry is the default, as in the system's boxes.
  for (auto b : {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Retry})
    if (standard & b) {
      box.setDefaultButton(b);
      break;
    }
  // Escape goes to Cancel when present, otherwise to No. With neither, Qt's own escape handling
  // applies.
  if (standard & QMessageBox::Cancel)
    box.setEscapeButton(QMessageBox::Cancel);
  else if (standard & QMessageBox::No)
    box.setEscapeButton(QMessageBox::No);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // If the box ends with no clicked button, the result reads as Cancel.
  if (!clicked) return mrCancel;
  const auto pressed = box.standardButton(clicked);
  for (const auto& m : kButtons)
    if (m.Standard == pressed) return m.Result;
  // A clicked button with no row in kButtons also reports Cancel.
  return mrCancel;
}

}  // namespace kelo::app
