/*
 * Builds, but does not show, an information dialog announcing a new version. It has a standard
 * information icon beside an enlarged caption and a formatted text that carries `version`, a
 * command link that opens `history_url` with the system's handler, and a localized OK button box.
 * The dialog is a child of `parent` and has WA_DeleteOnClose set, so the returned pointer is
 * invalid once the dialog closes.
 */
#include "Dialog.NewVersion.h"

#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "AfxTools.h"
#include "Colors.h"
#include "Page.Base.h"
#include "Kelo.Localization.Helpers.h"

namespace kelo::app {

QDialog* NewVersionDialog(QWidget* parent, const QString& version, const QString& history_url) {
  auto* dlg = new QDialog(parent);
  dlg->setObjectName("NewVersionDialog");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(ApplicationTitle());
  auto* layout = new QVBoxLayout(dlg);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(dlg);
  icon->setPixmap(dlg->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  head->addWidget(icon);
  auto* texts = new QVBoxLayout;
  auto* instruction = new QLabel(LocText("TaskDialogVersion_Caption"), dlg);
  instruction->setObjectName("lblInstruction");
  QFont f = instruction->font();
  // Scales the caption's point size by 1.3, so a 9 pt font becomes 11.7 pt.
  f.setPointSizeF(f.pointSizeF() * 1.3);
  instruction->setFont(f);
  instruction->setStyleSheet(QStringLiteral("color: %1").arg(kStepColor.name()));
  texts->addWidget(instruction);
  // The version goes into the localizer's format template as a std::string, and the result is
  // converted back to QString.
  auto* content = new QLabel(QString::fromStdString(localization::TLocalizerHelper::Format(
                                 "TaskDialogVersion_TextFrmt", version.toStdString())),
                             dlg);
  content->setObjectName("lblContent");
  texts->addWidget(content);
  head->addLayout(texts, 1);
  layout->addLayout(head);
  auto* link = new QCommandLinkButton(LocText("TaskDialogVersion_ButtonCaption"),
                                      LocText("TaskDialogVersion_ButtonText"), dlg);
  link->setObjectName("btnOpenWebsite");
  QObject::connect(link, &QCommandLinkButton::clicked, dlg,
                   [history_url] { QDesktopServices::openUrl(QUrl(history_url)); });
  layout->addWidget(link);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dlg);
  LocalizeButtons(buttons);
  // Rejected is connected as well as accepted, so any reject-role button also finishes the dialog.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  layout->addWidget(buttons);
  return dlg;
}

}  // namespace kelo::app
