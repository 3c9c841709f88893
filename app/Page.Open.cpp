/*
 * The wizard's Open page, where the user picks the CAN protocol and either a fresh default
 * configuration or one read from a file, with Next enabled only when a configuration is ready. The
 * constructor builds the widgets and routes their signals to ProtocolChanged, RadioClicked,
 * FileChosen, PathEdited and Browse. Each of these loads through NewConfiguration or OpenFile,
 * which reset the context's shared configuration and announce a load through LoadedNotification.
 * m_Updating is raised around combo changes made by the code so the handlers ignore them, and
 * StatusMessage fills the panel from the radio choice and the last open error.
 */
#include "Page.Open.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Files.Recent.h"
#include "KeloWizardCtrl.h"
#include "MessagePanel.h"
#include "Pictures.h"
#include "Value.Data.Helper.h"
#include "Wizard.Context.h"

namespace kelo::app {

using controls::bkNext;
using model::TConfigErrorCode;
using model::TConfiguration;
using platform::TCanProtocol;

// Turns a "name|patterns|name|patterns" filter into Qt's ";;"-joined form, with semicolons in the
// patterns becoming spaces and the patterns appended in parentheses unless the name already holds
// them; "Logs|*.txt;*.log" gives "Logs (*.txt *.log)", and a trailing name without patterns is
// dropped.
QString DialogFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString pattern = parts[i + 1].split(';').join(' ');
    out << (parts[i].contains('(' + pattern + ')') ? parts[i] : QStringLiteral("%1 (%2)").arg(parts[i], pattern));
  }
  return out.join(QStringLiteral(";;"));
}

TOpenPage::TOpenPage(TWizardContext& context, controls::TkeloWizardPage* page) : TPage(context, page) {
  setObjectName("OpenFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 8);
  auto* grid = new QGridLayout;
  m_ProtocolLabel = new QLabel(this);
  m_cbProtocol = new QComboBox(this);
  m_cbProtocol->setObjectName("cbProtocol");
  m_cbProtocol->addItems({QStringLiteral("CAN 2.0"), QStringLiteral("CAN FD")});
  m_ProtocolLabel->setBuddy(m_cbProtocol);
  grid->addWidget(m_ProtocolLabel, 0, 0);
  grid->addWidget(m_cbProtocol, 0, 1);
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);
  layout->addSpacing(12);
  m_rbNewFile = new QRadioButton(this);
  m_rbNewFile->setObjectName("rbNewFile");
  m_rbNewFile->setChecked(true);
  m_rbOpenFile = new QRadioButton(this);
  m_rbOpenFile->setObjectName("rbOpenFile");
  layout->addWidget(m_rbNewFile);
  layout->addWidget(m_rbOpenFile);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(22, 0, 0, 0);
  m_cbOpenFilePath = new QComboBox(this);
  m_cbOpenFilePath->setObjectName("cbOpenFilePath");
  // A path may be typed or pasted as well as picked from the recent files; only what opened is
  // listed.
  m_cbOpenFilePath->setEditable(true);
  // NoInsert keeps typed text out of the list, so only FillFileList's recent files appear there.
  m_cbOpenFilePath->setInsertPolicy(QComboBox::NoInsert);
  m_cbOpenFilePath->lineEdit()->setObjectName("edOpenFilePath");
  if (QCompleter* completer = m_cbOpenFilePath->completer()) completer->setCaseSensitivity(Qt::CaseSensitive);
  // Stays disabled until the open-file radio is chosen; RadioClicked and OpenStartFile enable it.
  m_cbOpenFilePath->setEnabled(false);
  m_cbOpenFilePath->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_cbOpenFilePath->setMinimumContentsLength(20);
  m_btnOpenBrowse = new QPushButton(this);
  m_btnOpenBrowse->setObjectName("btnOpenBrowse");
  m_btnOpenBrowse->setEnabled(false);
  row->addWidget(m_cbOpenFilePath, 1);
  row->addSpacing(8);
  row->addWidget(m_btnOpenBrowse);
  layout->addLayout(row);
  m_OpenWarningPanel = new TMessagePanel(this);
  m_OpenWarningPanel->setObjectName("OpenWarningPanel");
  layout->addWidget(m_OpenWarningPanel);
  layout->addStretch(1);

  // Browse calls whatever callable is stored here rather than the dialog directly.
  m_OpenFileDialog = [](QWidget* parent_widget, const QString& filter) {
    return QFileDialog::getOpenFileName(parent_widget, QString(), QString(), filter);
  };
  connect(m_cbProtocol, &QComboBox::currentIndexChanged, this, [this] { ProtocolChanged(); });
  connect(m_rbNewFile, &QRadioButton::clicked, this, [this] { RadioClicked(); });
  connect(m_rbOpenFile, &QRadioButton::clicked, this, [this] { RadioClicked(); });
  // activated fires only on a user's pick, not on setCurrentIndex, so listing or selecting in code
  // never opens a file.
  connect(m_cbOpenFilePath, &QComboBox::activated, this, [this](int index) { FileChosen(index); });
  connect(m_cbOpenFilePath->lineEdit(), &QLineEdit::textEdited, this, [this] { PathEdited(); });
  connect(m_btnOpenBrowse, &QPushButton::clicked, this, [this] { Browse(); });
}

// Starts with no file and a CAN 2.0 default, built without notifying listeners, then lists the
// recent files.
void TOpenPage::Initialize() {
  m_FileName.clear();
  SelectProtocol(TCanProtocol::cpCanClassic);
  NewConfiguration(TCanProtocol::cpCanClassic, false);
  FillFileList();
}

TCanProtocol TOpenPage::ChosenProtocol() const {
  return m_cbProtocol->currentIndex() == 1 ? TCanProtocol::cpCanFD : TCanProtocol::cpCanClassic;
}

void TOpenPage::SelectProtocol(TCanProtocol protocol) {
  // The previous flag is restored rather than cleared, so a call made while already updating keeps
  // the outer guard raised.
  const bool was = m_Updating;
  m_Updating = true;
  // This emits currentIndexChanged; with the flag raised, ProtocolChanged returns and nothing is
  // reloaded.
  m_cbProtocol->setCurrentIndex(protocol == TCanProtocol::cpCanFD ? 1 : 0);
  m_Updating = was;
}

void TOpenPage::FillFileList() {
  const bool was = m_Updating;
  m_Updating = true;
  m_cbOpenFilePath->clear();
  const QIcon icon = PictureIcon("FILE_KALV");
  for (const std::string& path : m_Context.RecentFiles.Files())
    m_cbOpenFilePath->addItem(QFileInfo(QString::fromStdString(path)).suffix().compare("kalv", Qt::CaseInsensitive) == 0
                                  ? icon
                                  : QIcon(),
                              QString::fromStdString(path));
  // No entry is selected, so ProtocolChanged and RadioClicked find index -1 and open nothing until
  // the user picks or types a path.
  m_cbOpenFilePath->setCurrentIndex(-1);
  m_Updating = was;
}

// Rebuilds the shared configuration from the board types' defaults under `protocol` and reports
// whether the defaults hold any symbols; notify false skips LoadedNotification.
bool TOpenPage::NewConfiguration(TCanProtocol protocol, bool notify) {
  TConfiguration& config = m_Context.Configuration;
  config.InitConfigurations(m_Context.BoardTypes);
  config.SetSelectedProtocol(protocol);
  // A default that did not read leaves the project without transmit messages.
  const bool exists = config.Project().Symbols().Count() > 0;
  // Kept so StatusMessage can show the failure again after the radio or language changes.
  m_DefaultsBroken = !exists;
  if (notify && exists) LoadedNotification(false);
  if (!exists) m_OpenWarningPanel->ShowMessage(miNone, LocMessage("SLocalize_InternalResFailed"));
  else m_OpenWarningPanel->ShowMessage(miNone, QString());
  m_WizardPage->EnableButton(bkNext, exists);
  return exists;
}

// With apply_chosen_protocol the combo's protocol is set before loading; add_always lists the path
// in the recent files even when the load fails, while the dialog and typed paths pass false so
// only files that opened are listed.
bool TOpenPage::OpenFile(const std::string& file_name, bool apply_chosen_protocol, bool add_always) {
  TConfiguration& config = m_Context.Configuration;
  const TCanProtocol chosen = ChosenProtocol();
  config.InitConfigurations(m_Context.BoardTypes);
  if (apply_chosen_protocol) config.SetSelectedProtocol(chosen);
  const TCanProtocol before = config.SelectedProtocol();
  const bool ok = static_cast<bool>(config.LoadFromFile(file_name, !apply_chosen_protocol));
  // The combo is reselected when the loaded protocol differs from the one shown or from the one
  // set before loading; e.g. CAN 2.0 shown and a file that loads as CAN FD switches the combo to
  // CAN FD.
  if (ok) LoadedNotification(config.SelectedProtocol() != ChosenProtocol() || config.SelectedProtocol() != before);
  if (ok || add_always) {
    m_FileName = file_name;
    m_Context.RecentFiles.Add(file_name);
    FillFileList();
    // The first entry is selected under the raised flag so that no handler reloads it.
    if (m_cbOpenFilePath->count() > 0) {
      m_Updating = true;
      m_cbOpenFilePath->setCurrentIndex(0);
      m_Updating = false;
    }
  }
  StatusMessage();
  // Next follows this load alone, whatever an earlier one gave.
  m_WizardPage->EnableButton(bkNext, ok);
  return ok;
}

// Listeners are notified last, so they see the shown protocol, the updated unit and a file not
// marked modified.
void TOpenPage::LoadedNotification(bool reselect_protocol) {
  if (reselect_protocol) SelectProtocol(m_Context.Configuration.SelectedProtocol());
  m_Context.Values.UpdateCurrentMeasureUnit();
  m_Context.Files.SetModified(false);
  m_Context.ConfigurationLoaded.Notify();
}

void TOpenPage::StatusMessage() {
  // In new-file mode only a broken default is reported.
  if (!m_rbOpenFile->isChecked()) {
    m_OpenWarningPanel->ShowMessage(miNone, m_DefaultsBroken ? LocMessage("SLocalize_InternalResFailed") : QString());
    return;
  }
  const TConfiguration& config = m_Context.Configuration;
  const TConfigErrorCode error = config.LastOpenError();
  // A clean load clears the panel; with no file yet, a hint tells the user to pick one.
  if (error == TConfigErrorCode::cecNone) {
    if (!m_FileName.empty())
      m_OpenWarningPanel->ShowMessage(miNone, QString());
    else
      m_OpenWarningPanel->ShowMessage(miInformation, LocMessage("SLocalize_FileOpenEmptyHint"));
  } else if (error == TConfigErrorCode::cecLoadHash) {
    // A hash error is shown as a warning, every other error as an error.
    m_OpenWarningPanel->ShowMessage(miWarning, QString::fromStdString(config.GetLastOpenErrorText()));
  } else {
    m_OpenWarningPanel->ShowMessage(miError, QString::fromStdString(config.GetLastOpenErrorText()));
  }
}

void TOpenPage::ProtocolChanged() {
  if (m_Updating) return;
  if (m_rbNewFile->isChecked()) {
    NewConfiguration(ChosenProtocol(), true);
  } else if (m_cbOpenFilePath->currentIndex() >= 0) {
    OpenFile(m_cbOpenFilePath->currentText().toStdString(), true, true);
  }
}

void TOpenPage::RadioClicked() {
  const bool open = m_rbOpenFile->isChecked();
  m_cbOpenFilePath->setEnabled(open);
  m_btnOpenBrowse->setEnabled(open);
  if (!open) {
    NewConfiguration(ChosenProtocol(), true);
  } else if (m_cbOpenFilePath->currentIndex() >= 0) {
    OpenFile(m_cbOpenFilePath->currentText().toStdString(), true, true);
  } else {
    // Open mode with no path yet: Next waits for one to be picked or typed.
    m_WizardPage->EnableButton(bkNext, false);
  }
  StatusMessage();
}

void TOpenPage::FileChosen(int index) {
  if (m_Updating || index < 0) return;
  OpenFile(m_cbOpenFilePath->itemText(index).toStdString(), false, true);
}

bool TOpenPage::OpenChosenFile(const QString& path) {
  // An empty path, as a cancelled dialog returns, opens nothing and leaves the page as it was.
  if (path.isEmpty()) return false;
  return OpenFile(path.toStdString(), false, false);
}

// setChecked emits no clicked signal, so RadioClicked does not run and no default configuration is
// built before the file opens.
bool TOpenPage::OpenStartFile(const QString& path) {
  m_rbOpenFile->setChecked(true);
  m_cbOpenFilePath->setEnabled(true);
  m_btnOpenBrowse->setEnabled(true);
  return OpenChosenFile(path);
}

void TOpenPage::Browse() {
  const QString path = m_OpenFileDialog(this, DialogFilter(LocText("SText_OpenFilter")));
  if (!path.isEmpty()) OpenChosenFile(path);
}

namespace {

// A path as typed or pasted, made absolute: without the blanks and quotes around it, a file URL (a
// file manager's copy) as its local path, "~/" as the home folder, else relative to the current
// folder. Empty when nothing was typed.
QString TypedPath(const QString& typed) {
  // For example "'~/cfg/a.kalv'" loses its quotes, then "~" becomes the home folder, and the
  // result is already absolute; "~user" forms are left as typed.
  QString path = typed.trimmed();
  if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front())
    path = path.mid(1, path.size() - 2).trimmed();
  if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) path = QUrl(path).toLocalFile();
  if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/"))) path = QDir::homePath() + path.mid(1);
  // A relative path is resolved against the process's current folder, not the folder of any listed
  // file.
  return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

}  // namespace

void TOpenPage::PathEdited() {
  // Next opens what was typed; an empty field has nothing to open.
  m_WizardPage->EnableButton(bkNext, !m_cbOpenFilePath->currentText().trimmed().isEmpty());
}

bool TOpenPage::CanLeaveForward() {
  // Each Next in new-file mode rebuilds the defaults, so edits made since are replaced by them.
  if (m_rbNewFile->isChecked()) return NewConfiguration(ChosenProtocol(), true);
  const QString shown = m_cbOpenFilePath->currentText();
  if (shown.trimmed().isEmpty()) {
    StatusMessage();
    return false;
  }
  // The file that is open is read again under the protocol shown; a path typed or pasted is
  // opened as the file dialog opens one (protocol from the file, listed only when it opened).
  if (shown.toStdString() == m_FileName) return OpenFile(m_FileName, true, true);
  return OpenChosenFile(TypedPath(shown));
}

void TOpenPage::Enter(TPageEntry) { StatusMessage(); }

// Only the widgets return to new-file mode; the configuration keeps what was loaded, and its
// protocol is shown.
void TOpenPage::ResetToDefault() {
  SelectProtocol(m_Context.Configuration.SelectedProtocol());
  m_FileName.clear();
  m_rbNewFile->setChecked(true);
  m_cbOpenFilePath->setEnabled(false);
  m_btnOpenBrowse->setEnabled(false);
  m_Updating = true;
  m_cbOpenFilePath->setCurrentIndex(-1);
  m_Updating = false;
  StatusMessage();
}

QString TOpenPage::MessageText() const { return m_OpenWarningPanel->Text(); }

// StatusMessage runs again so the panel's text follows the new language.
void TOpenPage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageOpen_Caption"));
  m_WizardPage->SetTitle(LocText("PageOpen_Title"));
  m_WizardPage->SetSubTitle(LocText("PageOpen_SubTitle"));
  m_ProtocolLabel->setText(LocText("PageOpen_TextProtocol"));
  m_rbNewFile->setText(LocText("PageOpen_TextNewFile"));
  m_rbOpenFile->setText(LocText("PageOpen_TextOpenFile"));
  m_btnOpenBrowse->setText(LocText("PageOpen_TextBrowse"));
  StatusMessage();
}

// Nothing on this page depends on the screen's pixel density.
void TOpenPage::ChangePPI(int) {}

}  // namespace kelo::app
