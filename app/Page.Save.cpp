/*
 * Lets the user either skip saving or pick a target configuration file, from which the symbol and
 * CANdb export paths are derived by swapping the extension. The radio buttons enable or disable
 * the path field, the browse button and the check boxes, and StatusMessage picks the panel text
 * from the current save state. CanLeaveForward does the writing: the configuration first, then the
 * checked exports in order, stopping at the first export error. Loading another configuration
 * resets the page through the subscription made in Initialize.
 */
#include "Page.Save.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>

#include "AfxTools.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Formats.Helper.h"
#include "Interfaces.Helper.h"
#include "Page.Open.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloWizardCtrl.h"
#include "MessagePanel.h"

namespace kelo::app {

using controls::bkNext;
using model::TConfigErrorCode;
using model::TConfiguration;
namespace loc = kelo::localization;
namespace fs = std::filesystem;

namespace {

// Replaces only the last extension: "dir/a.b.kalv" with ".sym" gives "dir/a.b.sym"; a path without
// an extension gets the new one appended.
std::string WithExtension(const std::string& path, const char* ext) {
  return fs::path(path).replace_extension(ext).string();
}

// An empty path counts as absent; a filesystem error goes into the error code, so the result is
// false rather than an exception.
bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

}  // namespace

TSavePage::TSavePage(TWizardContext& context, controls::TkeloWizardPage* page) : TPage(context, page) {
  setObjectName("SaveFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 8);
  m_rbNotSaveFile = new QRadioButton(this);
  m_rbNotSaveFile->setObjectName("rbNotSaveFile");
  m_rbNotSaveFile->setChecked(true);
  m_rbSaveFile = new QRadioButton(this);
  m_rbSaveFile->setObjectName("rbSaveFile");
  layout->addWidget(m_rbNotSaveFile);
  layout->addWidget(m_rbSaveFile);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(22, 0, 0, 0);
  m_eSaveFilePath = new QLineEdit(this);
  m_eSaveFilePath->setObjectName("eSaveFilePath");
  m_eSaveFilePath->setReadOnly(true);
  m_btnSaveBrowse = new QPushButton(this);
  m_btnSaveBrowse->setObjectName("btnSaveBrowse");
  row->addWidget(m_eSaveFilePath, 1);
  row->addSpacing(8);
  row->addWidget(m_btnSaveBrowse);
  layout->addLayout(row);
  auto* boxes = new QVBoxLayout;
  boxes->setContentsMargins(22, 8, 0, 0);
  m_cbExportToSymbol = new QCheckBox(this);
  m_cbExportToSymbol->setObjectName("cbExportToSymbol");
  m_cbExportToCANdb = new QCheckBox(this);
  m_cbExportToCANdb->setObjectName("cbExportToCANdb");
  m_cbBackupFiles = new QCheckBox(this);
  m_cbBackupFiles->setObjectName("cbBackupFiles");
  boxes->addWidget(m_cbExportToSymbol);
  boxes->addWidget(m_cbExportToCANdb);
  boxes->addWidget(m_cbBackupFiles);
  layout->addLayout(boxes);
  m_SaveWarningPanel = new TMessagePanel(this);
  m_SaveWarningPanel->setObjectName("SaveWarningPanel");
  layout->addWidget(m_SaveWarningPanel);
  layout->addStretch(1);

  // The default dialog is in save mode with "kalv" as the default suffix, so a name typed without
  // an extension gets ".kalv"; cancelling returns an empty string, which ChooseTarget ignores.
  m_SaveFileDialog = [](QWidget* parent_widget, const QString& filter) {
    QFileDialog dlg(parent_widget, QString(), QString(), filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("kalv"));
    return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().front() : QString();
  };
  connect(m_rbNotSaveFile, &QRadioButton::clicked, this, [this] { RadioClicked(); });
  connect(m_rbSaveFile, &QRadioButton::clicked, this, [this] { RadioClicked(); });
  connect(m_btnSaveBrowse, &QPushButton::clicked, this, [this] { Browse(); });
  // Each box changes which targets ExistingFilesText checks, so the warning is worked out again on
  // every click.
  for (QCheckBox* box : {m_cbExportToSymbol, m_cbExportToCANdb, m_cbBackupFiles})
    connect(box, &QCheckBox::clicked, this, [this] { StatusMessage(); });
}

void TSavePage::Initialize() {
  ResetToDefault();
  // Held as a member so the subscription lasts as long as the page; every loaded configuration
  // drops the previous target and choices.
  m_ConfigurationLoaded = m_Context.ConfigurationLoaded.Subscribe([this] { ResetToDefault(); });
}

void TSavePage::ResetToDefault() {
  m_ConfigFile.clear();
  m_SymFile.clear();
  m_DbcFile.clear();
  m_SaveFailed = false;
  m_rbNotSaveFile->setChecked(true);
  for (QCheckBox* box : {m_cbExportToSymbol, m_cbExportToCANdb, m_cbBackupFiles}) box->setChecked(true);
  m_eSaveFilePath->clear();
  // Applies the enabled states, placeholder, status message and Next button for the not-saving
  // choice just set.
  RadioClicked();
  UpdateExportCaptions();
}

void TSavePage::UpdateExportCaptions() {
  // Without a target the caption shows the wildcard pattern instead of a file name.
  auto name = [](const std::string& path, const char* fallback) {
    return path.empty() ? std::string(fallback) : fs::path(path).filename().string();
  };
  m_cbExportToSymbol->setText(
      QString::fromStdString(loc::TLocalizerHelper::Format("PageSave_TextExportToSymbol", name(m_SymFile, "*.sym"))));
  m_cbExportToCANdb->setText(
      QString::fromStdString(loc::TLocalizerHelper::Format("PageSave_TextExportToCANdb", name(m_DbcFile, "*.dbc"))));
}

QString TSavePage::ExistingFilesText() const {
  // With no target nothing can be overwritten; the configuration file is always checked, the
  // exports only when their boxes are ticked.
  if (m_ConfigFile.empty()) return {};
  QStringList lines;
  auto add = [&lines](const std::string& path) {
    if (Exists(path)) lines << QStringLiteral("\u25CF %1").arg(QString::fromStdString(path));
  };
  add(m_ConfigFile);
  if (m_cbExportToSymbol->isChecked()) add(m_SymFile);
  if (m_cbExportToCANdb->isChecked()) add(m_DbcFile);
  if (lines.isEmpty()) return {};
  return QString::fromStdString(
      loc::TLocalizerHelper::Format("SLocalize_FileSaveOverrideWarn", lines.join(QStringLiteral("\n")).toStdString()));
}

void TSavePage::StatusMessage() {
  if (m_rbNotSaveFile->isChecked()) {
    m_SaveWarningPanel->ShowMessage(miNone, QString());
    return;
  }
  const TConfiguration& config = m_Context.Configuration;
  // Precedence: the configuration's save error, then an export error, then the overwrite warning,
  // then an empty panel once a target exists, else the hint to choose one. Errors show only after
  // a failed save, so an old error in the holder is ignored.
  if (m_SaveFailed && config.LastSaveError() != TConfigErrorCode::cecNone) {
    m_SaveWarningPanel->ShowMessage(miError, QString::fromStdString(config.GetLastSaveErrorText()));
  } else if (m_SaveFailed && m_ExportError) {
    m_SaveWarningPanel->ShowMessage(miError, QString::fromStdString(m_ExportError.Text()));
  } else if (const QString existing = ExistingFilesText(); !existing.isEmpty()) {
    m_SaveWarningPanel->ShowMessage(miWarning, existing);
  } else if (!m_ConfigFile.empty()) {
    m_SaveWarningPanel->ShowMessage(miNone, QString());
  } else {
    m_SaveWarningPanel->ShowMessage(miInformation, LocMessage("SLocalize_FileSaveEmptyHint"));
  }
}

void TSavePage::RadioClicked() {
  const bool save = m_rbSaveFile->isChecked();
  m_eSaveFilePath->setEnabled(save);
  // The placeholder only matters while the field is empty, so it is left alone once a target
  // exists.
  if (m_ConfigFile.empty()) m_eSaveFilePath->setPlaceholderText(save ? LocText("PageSave_TextFileNameHint") : QString());
  m_btnSaveBrowse->setEnabled(save);
  for (QCheckBox* box : {m_cbExportToSymbol, m_cbExportToCANdb, m_cbBackupFiles}) box->setEnabled(save);
  StatusMessage();
  // Next is blocked only when saving is chosen without a target.
  m_WizardPage->EnableButton(bkNext, !save || !m_ConfigFile.empty());
}

void TSavePage::ChooseTarget(const QString& path) {
  if (path.isEmpty()) return;
  // Compared case-insensitively: choosing the same path again keeps the failure state; a new path
  // clears it and derives the two export paths from it.
  if (QString::fromStdString(m_ConfigFile).compare(path, Qt::CaseInsensitive) != 0) {
    m_ConfigFile = path.toStdString();
    m_eSaveFilePath->setText(path);
    m_SymFile = WithExtension(m_ConfigFile, ".sym");
    m_DbcFile = WithExtension(m_ConfigFile, ".dbc");
    m_SaveFailed = false;
    UpdateExportCaptions();
    StatusMessage();
  }
  // Runs even for an unchanged path, so choosing the same file again re-enables Next after a
  // failed save.
  m_WizardPage->EnableButton(bkNext, !m_ConfigFile.empty());
}

void TSavePage::Browse() { ChooseTarget(m_SaveFileDialog(this, DialogFilter(LocText("SText_SaveFilter")))); }

bool TSavePage::CanLeaveForward() {
  if (m_rbNotSaveFile->isChecked()) return true;
  if (m_ConfigFile.empty()) return false;
  // With backups on, existing files are kept as backups, so no question is asked.
  const bool backup = m_cbBackupFiles->isChecked();
  // Overwriting without backups asks first.
  if (!backup) {
    const bool any = Exists(m_ConfigFile) || (m_cbExportToSymbol->isChecked() && Exists(m_SymFile)) ||
                     (m_cbExportToCANdb->isChecked() && Exists(m_DbcFile));
    if (any && AfxMsgBox(LocMessage("PageSave_TextFileOverrideTitle"), LocMessage("PageSave_TextFileOverride"),
                         mtConfirmation, mbYes | mbNo) != mrYes)
      return false;
  }
  TConfiguration& config = m_Context.Configuration;
  m_ExportError = {};
  // The exports run only after the configuration was written; the SYM export comes first and its
  // error skips the DBC export.
  bool ok = static_cast<bool>(config.SaveToFile(m_ConfigFile, backup));
  if (ok) {
    m_Context.Files.SetModified(false);
    // The export comment carries only the configuration's file name, not its folder.
    const std::string comment = formats::ExportFileComment(fs::path(m_ConfigFile).filename().string());
    if (m_cbExportToSymbol->isChecked())
      m_ExportError = formats::TFormatHelper::SaveToSYM(m_SymFile, comment, backup, config.IsFD(), &config.Project(),
                                                        m_Context.SymbolLibrary);
    if (!m_ExportError && m_cbExportToCANdb->isChecked())
      m_ExportError = formats::TFormatHelper::SaveToDBC(m_DbcFile, comment, backup, config.IsFD(), &config.Project());
    ok = !m_ExportError;
  }
  // On success the panel is cleared rather than recomputed, which would now warn about the files
  // just written; on failure StatusMessage shows the error.
  m_SaveFailed = !ok;
  if (ok)
    m_SaveWarningPanel->ShowMessage(miNone, QString());
  else
    StatusMessage();
  // After a failure Next stays disabled until a target is chosen again or a radio button is
  // clicked.
  m_WizardPage->EnableButton(bkNext, ok);
  return ok;
}

// Recomputed on entry because files may have appeared or vanished on disk since the last visit.
void TSavePage::Enter(TPageEntry) { StatusMessage(); }

QString TSavePage::MessageText() const { return m_SaveWarningPanel->Text(); }

void TSavePage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageSave_Caption"));
  m_WizardPage->SetTitle(LocText("PageSave_Title"));
  m_WizardPage->SetSubTitle(LocText("PageSave_SubTitle"));
  m_rbNotSaveFile->setText(LocText("PageSave_TextNotSave"));
  m_rbSaveFile->setText(LocText("PageSave_TextSave"));
  if (m_ConfigFile.empty())
    m_eSaveFilePath->setPlaceholderText(m_rbSaveFile->isChecked() ? LocText("PageSave_TextFileNameHint") : QString());
  m_btnSaveBrowse->setText(LocText("PageSave_TextBrowse"));
  m_cbBackupFiles->setText(LocText("PageSave_TextBackupFiles"));
  UpdateExportCaptions();
  StatusMessage();
}

// Only the message panel depends on the resolution here.
void TSavePage::ChangePPI(int) { StatusMessage(); }

}  // namespace kelo::app
