#include "Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <cmath>

#include "Bitrate.Texts.h"
#include "AfxTools.h"
#include "Bitrates.Classes.h"
#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "Drox.Types.h"
#include "DroxBitrateCalculator.h"
#include "DroxBitrateManager.h"
#include "DroxConnection.h"
#include "Files.Classes.h"
#include "Files.Recent.h"
#include "Page.CAN.h"
#include "Page.Detect.h"
#include "Page.Eula.h"
#include "Page.Finish.h"
#include "Page.Hardware.h"
#include "Page.Live.h"
#include "Page.LEDs.h"
#include "Page.Open.h"
#include "Page.Save.h"
#include "Page.Temperatures.h"
#include "Page.Transmit.h"
#include "Page.Welcome.h"
#include "Interfaces.Helper.h"
#include "Kelo.Language.Helper.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloWizardCtrl.h"
#include "Manifest.h"
#include "Menu.Settings.h"
#include "Pictures.h"
#include "Program.h"
#include "QtDispatcher.h"
#include "Registry.h"
#include "Update.Checker.h"
#include "Value.Data.Helper.h"
#include "Version.h"
#include "Wizard.Context.h"
#include "Wizard.Style.h"

namespace kelo::app {

using namespace kelo::controls;
namespace loc = kelo::localization;

TMainForm::TMainForm(TMainFormOptions options, TProgramObjects* objects)
    : m_OwnObjects(objects ? nullptr : std::make_unique<TProgramObjects>()),
      m_Objects(objects ? *objects : *m_OwnObjects),
      m_Options(std::move(options)) {
  setObjectName("MainForm");
  setWindowIcon(PictureIcon("KALVOCFG"));
  CreateConnection();
  m_UpdateChecker = new TkeloUpdateChecker(this);
  m_UpdateChecker->CheckType = uctOncePerDay;
  m_UpdateChecker->RegPath = kProgramRegistryKey;
  m_UpdateChecker->StartDelay = 2000;
  m_UpdateChecker->URL = QString::fromLatin1(kDefaultUpdateURL);
  m_UpdateChecker->Loaded();
  CreateWizard();
  // The pages work with these objects and with nothing else.
  m_Context.reset(new TWizardContext{*m_Wizard, m_Objects.Configuration, m_Objects.Values, m_Objects.Files,
                                     model::TBoardTypes::Embedded(), m_Objects.RecentFiles, m_Objects.SymbolLibrary, *m_Connection,
                                     *m_BitrateManager, bitrates::THardwareBitrates::Tables(), m_Objects.Communication,
                                     loc::TLanguageHelper::Instance(), *m_UpdateChecker, kProgramRegistryKey,
                                     {}, {}, {}, -1});
  CreatePages();
  m_SettingsMenu = new TSettingsMenu(this, *m_Wizard, m_Context->Language, *m_UpdateChecker);
  m_Wizard->OnPageChanging = [this](TkeloWizard*, TkeloWizardPage*& p) { PageChanging(p); };
  m_Wizard->OnPageChanged = [this](TkeloWizard*) { PageChanged(); };
  m_Wizard->OnButtonClick[bkNext] = [this](TkeloWizard*, bool& stop) { NextClicked(stop); };
  m_Wizard->OnButtonClick[bkBack] = [this](TkeloWizard*, bool& stop) { BackClicked(stop); };
  m_Wizard->OnButtonClick[bkCancel] = [this](TkeloWizard*, bool& stop) { CancelClicked(stop); };

  resize(1100, 720);
  setMinimumSize(800, 620);
  platform::TRegistry reg;
  if (reg.OpenKeyReadOnly(kProgramRegistryKey)) {
    if (const auto g = reg.ReadBinary("WindowGeometry"))
      restoreGeometry(QByteArray(g->data(), qsizetype(g->size())));
  }
  StartUp();
}

TMainForm::~TMainForm() {
  // A job still running ends first: its steps would reach destroyed pages.
  m_Objects.Communication.Abort();
  m_Objects.Communication.SetDispatcher(communication::TCommunication::DefaultDispatcher());
  FinalizeAll();
  m_LanguageChanged.Reset();
  // The pages go while the objects they work with are still there.
  delete m_SettingsMenu;
  m_SettingsMenu = nullptr;
  delete m_Wizard;
  m_Wizard = nullptr;
  // The update checker stores its settings when it is destroyed, after the other components.
  delete m_UpdateChecker;
  m_UpdateChecker = nullptr;
}

QMenu* TMainForm::SettingsMenu() const { return m_SettingsMenu->Menu(); }

bool TMainForm::ShowVersionState(const QString& version, const QString& history_url) {
  return m_WelcomeFrame->ShowVersionState(version, history_url);
}

void TMainForm::UpdateReceived(const QString& version, const QString& history_url) {
  m_WelcomeFrame->UpdateReceived(version, history_url);
}

// The CAN connection, the communication client on the GUI thread, the bit-rate definitions.
void TMainForm::CreateConnection() {
  m_Connection = std::make_unique<connection::TDroxConnection>("Kalvocfg", kCanRegistryKey, m_Options.DroxRuntimeDir);
  // Bus jobs hand their steps and events to the GUI thread.
  m_Dispatcher = std::make_unique<TQtStepDispatcher>(this);
  auto& comm = m_Objects.Communication;
  comm.SetDispatcher(*m_Dispatcher);
  if (!m_Options.LibraryDir.empty()) {
    comm.SetAppPath(m_Options.LibraryDir);
    m_Objects.SymbolLibrary.SetLibraryFolder(m_Options.LibraryDir);
  }
  m_Objects.RecentFiles.Init(20, {".kalv"}, std::string(kProgramRegistryKey) + "\\Files");
  m_Connection->OnShowMessage = [](const std::string& title, const std::string& text) {
    AfxMsgBox(QString::fromStdString(title), QString::fromStdString(text), mtWarning, mbOK);
  };
  m_Connection->OnConnectError = [this](int, uint32_t error) {
    // droxd's own words where it gave any (a SocketCAN interface's bit rate and how to set it).
    const std::string& why = m_Connection->LastErrorText();
    AfxMsgBox(LocText("PageConnect_Title"),
              LocMessage("Communication_NotDroxConnection") + QStringLiteral("\n\n") +
                  QString::fromStdString(drox::ResultText(error)) +
                  (why.empty() ? QString() : QStringLiteral("\n") + QString::fromStdString(why)),
              mtError, mbOK);
  };
  // The connection notices when its client is gone (droxd stopped, or the client was removed).
  m_ClientCheck = new QTimer(this);
  m_ClientCheck->setInterval(1000);
  connect(m_ClientCheck, &QTimer::timeout, this, [this] {
    if (m_Connection->IsConnected()) m_Connection->CheckClient();
  });
  m_ClientCheck->start();
  m_BitrateManager = std::make_unique<bitrates::TDroxBitrateManager>();
  AskInMessageBoxes(*m_BitrateManager);
  m_BitrateManager->SetBitratesVersion("2.2");
  m_BitrateManager->SetPresetsVersion("1.1");
}

// The wizard control in the program's look; the Finish button asks the window to close.
void TMainForm::CreateWizard() {
  m_Wizard = new TkeloWizard(this);
  setCentralWidget(m_Wizard);
  m_Wizard->OnCloseRequest = [this] { close(); };
  ApplyWizardStyle(*m_Wizard, font());
}

void TMainForm::CreatePages() {
  static const char* const kPageNames[PageCount] = {
      "PageEULA", "PageWelcome", "PageOpen",   "PageTemp",     "PageLED",   "PageSave",
      "PageCAN",  "PageHardware", "PageDetect", "PageTransmit", "PageLive", "PageFinish"};
  for (int i = 0; i < PageCount; ++i) {
    m_Pages[size_t(i)] = m_Wizard->AddPage();
    m_Pages[size_t(i)]->setObjectName(kPageNames[i]);
  }
  m_Pages[PageEULA]->SetVisibleInSteps(false);
  m_Pages[PageEULA]->SetCaption("0. End User License Agreement");
  m_Pages[PageEULA]->SetEnabledButtons({bkCancel});
  m_Pages[PageEULA]->SetVisibleButtons({bkNext, bkCancel});
  m_Pages[PageWelcome]->SetIsWelcome(true);
  m_Pages[PageWelcome]->SetEnabledButtons({bkNext, bkCancel});
  // The module at work: Back would send the configuration again, so the page goes on only.
  m_Pages[PageLive]->SetVisibleButtons({bkNext, bkCancel});
  m_Pages[PageLive]->SetEnabledButtons({bkNext, bkCancel});
  m_Pages[PageFinish]->SetEnabledButtons({bkFinish});
  m_Pages[PageFinish]->SetVisibleButtons({});

  TWizardContext& c = *m_Context;
  m_Frames = {m_EulaFrame = new TEulaPage(c, m_Pages[PageEULA]),
              m_WelcomeFrame = new TWelcomePage(c, m_Pages[PageWelcome]),
              m_OpenFrame = new TOpenPage(c, m_Pages[PageOpen]),
              m_TemperaturesFrame = new TTemperaturesPage(c, m_Pages[PageTemp]),
              m_LedsFrame = new TLedsPage(c, m_Pages[PageLED]),
              m_SaveFrame = new TSavePage(c, m_Pages[PageSave]),
              m_CANFrame = new TCANPage(c, m_Pages[PageCAN]),
              m_HardwareFrame = new THardwarePage(c, m_Pages[PageHardware]),
              m_DetectFrame = new TDetectPage(c, m_Pages[PageDetect]),
              m_TransmitFrame = new TTransmitPage(c, m_Pages[PageTransmit]),
              m_LiveFrame = new TLivePage(c, m_Pages[PageLive]),
              m_FinishFrame = new TFinishPage(c, m_Pages[PageFinish])};
  m_ShownPage = m_Wizard->ActivePage();

  connect(m_FinishFrame, &TFinishPage::ReeditClicked, this, [this] {
    Disconnect();
    m_Wizard->SetActivePage(m_Pages[PageTemp]);
  });
  connect(m_FinishFrame, &TFinishPage::RetransmitClicked, this,
          [this] { m_Wizard->SetActivePage(m_Pages[PageDetect]); });
  connect(m_FinishFrame, &TFinishPage::RestartClicked, this, [this] { StartOver(); });
  connect(m_FinishFrame, &TFinishPage::CloseClicked, this, [this] { close(); });
}

void TMainForm::StartUp() {
  loc::TLanguageHelper& lang = m_Context->Language;
  setWindowTitle(QStringLiteral("Kalvo Configuration v%1").arg(QString::fromStdString(platform::ProgramVersionText())));
  // The stored language is chosen before any page shows a text; every page gets its texts once all
  // pages are initialized.
  lang.InitializePreferredLanguage();
  const int cookie = lang.Include([this](int language) { LanguageChanged(language); });
  m_LanguageChanged = platform::TSubscription([&lang, cookie] { lang.Exclude(cookie); });
  m_Connection->ReadSettingsFromRegistry();
  for (TPage* frame : m_Frames) frame->Initialize();
  lang.InitializeLanguage();
  // A settings store that could not be read is left as it is and not written: the user hears why
  // (otherwise the agreement and the settings would seem forgotten).
  if (const std::string why = platform::TRegistry().LoadError(); !why.empty()) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kalvo Configuration"),
                                QString::fromStdString(loc::TLocalizerHelper::Format("SLocalize_SettingsUnreadableFrmt", why)),
                                QMessageBox::Ok, this);
    box->setObjectName("dlgSettingsUnreadable");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }
}

void TMainForm::LanguageChanged(int language) {
  m_Connection->SetLanguage(language);
  m_SettingsMenu->TranslationChanged();
  m_Wizard->ButtonStart().SetCaption(LocText("PageButtonStart"));
  m_Wizard->ButtonBack().SetCaption(LocText("PageButtonBack"));
  m_Wizard->ButtonNext().SetCaption(LocText("PageButtonNext"));
  m_Wizard->ButtonFinish().SetCaption(LocText("PageButtonFinish"));
  m_Wizard->ButtonCancel().SetCaption(LocText("PageButtonCancel"));
  m_Wizard->SetButtonsText(QString::fromStdString(platform::ProgramLegalNotice()));
  m_Wizard->UpdateButtons();
  for (TPage* frame : m_Frames) frame->TranslationChanged(language);
}

// ---------------------------------------------------------------------------------------------
// The moves between pages.

TPage* TMainForm::FrameOf(TkeloWizardPage* page) const {
  for (size_t i = 0; i < m_Pages.size(); ++i)
    if (m_Pages[i] == page) return m_Frames[i];
  return nullptr;
}

void TMainForm::PageChanging(TkeloWizardPage*& new_page) {
  // The agreement is shown until it is accepted, never after.
  if (new_page == m_Pages[PageEULA] && m_EulaFrame->AgreementStored()) new_page = m_Pages[PageWelcome];
  // A file given on the command line is shown right after the agreement, instead of the Welcome page.
  if (new_page == m_Pages[PageWelcome] && m_Wizard->ActivePage() == m_Pages[PageEULA] && ShowStartFile())
    new_page = m_Pages[PageOpen];
  // From the Finish page a new transfer starts with a new detection.
  if (new_page == m_Pages[PageTransmit] && m_Wizard->ActivePage() == m_Pages[PageFinish])
    new_page = m_Pages[PageDetect];
}

void TMainForm::PageChanged() {
  TkeloWizardPage* page = m_Wizard->ActivePage();
  const int from = m_ShownPage ? m_ShownPage->PageIndex() : -1;
  const int to = page ? page->PageIndex() : -1;
  m_ShownPage = page;
  const TPageEntry entry = to == from + 1 ? TPageEntry::peNext : to == from - 1 ? TPageEntry::peBack : TPageEntry::peJump;
  if (TPage* frame = FrameOf(page)) frame->Enter(entry);
}

void TMainForm::NextClicked(bool& stop) {
  if (TPage* frame = FrameOf(m_Wizard->ActivePage())) stop = !frame->CanLeaveForward();
}

void TMainForm::BackClicked(bool& stop) {
  if (TPage* frame = FrameOf(m_Wizard->ActivePage())) stop = !frame->CanLeaveBack();
}

void TMainForm::CancelClicked(bool& stop) {
  // While a detection or transfer (or its read-back) runs, Cancel ends that job instead of the program.
  if (TPage* frame = FrameOf(m_Wizard->ActivePage()); frame && frame->CancelWork()) {
    stop = true;
    return;
  }
  auto& comm = m_Context->Communication;
  if (comm.Running()) {
    comm.Abort();
    stop = true;
  }
}

// Start over: no connection, the default configuration, the Open and Save pages as at start.
void TMainForm::StartOver() {
  Disconnect();
  m_Context->Configuration.ResetToDefault(m_Context->BoardTypes);
  m_OpenFrame->ResetToDefault();
  m_SaveFrame->ResetToDefault();
  m_Wizard->SetActivePage(m_Pages[PageOpen]);
}

void TMainForm::Disconnect() {
  if (m_Connection->IsConnected()) m_Connection->Disconnect();
}

// ---------------------------------------------------------------------------------------------
// Showing, resolution, closing.

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!m_FirstShow) return;
  m_FirstShow = false;
  ChangeResolution(int(std::lround(logicalDpiX())), true);
  if (windowHandle())
    connect(windowHandle(), &QWindow::screenChanged, this,
            [this](QScreen* s) { ChangeResolution(int(std::lround(s->logicalDotsPerInch())), false); });
  if (m_Options.CheckIntegrity) QTimer::singleShot(0, this, [this] { CheckIntegrity(); });
  if (m_EulaFrame->AgreementStored() && !m_StartFile.isEmpty())
    QTimer::singleShot(0, this, [this] {
      if (m_Wizard->ActivePage() == m_Pages[PageWelcome] && ShowStartFile())
        m_Wizard->SetActivePage(m_Pages[PageOpen]);
    });
}

bool TMainForm::ShowStartFile() {
  if (m_StartFile.isEmpty()) return false;
  const QString path = QFileInfo(m_StartFile).absoluteFilePath();
  m_StartFile.clear();
  // A file that cannot be read is reported by the Open page; the page still shows, with the choice
  // to start from a default.
  m_OpenFrame->OpenStartFile(path);
  return true;
}

// Every page follows the resolution; the first time the window shows, even when it is the one the
// pages were built for.
void TMainForm::ChangeResolution(int ppi, bool force) {
  if (ppi <= 0) ppi = 96;
  if (ppi == m_PPI && !force) return;
  for (TPage* frame : m_Frames) frame->ChangePPI(ppi);
  if (ppi == m_PPI) return;
  m_Wizard->ScaleBy(double(ppi) / m_PPI);
  m_PPI = ppi;
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (m_SettingsMenu) m_SettingsMenu->PlaceButton();
}

void TMainForm::CheckIntegrity() {
  const std::string path =
      m_Options.ProgramPath.empty() ? QCoreApplication::applicationFilePath().toStdString() : m_Options.ProgramPath;
  if (platform::VerifyFileIntegrity(path) != platform::TManifestCheck::mcValid)
    AfxMsgBox(QString(), LocMessage("App_InstallationDamaged"), mtError, mbOK);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closing asks only in the middle of the wizard.
  TkeloWizardPage* page = m_Wizard->ActivePage();
  if (!m_Finalized && page != m_Pages[PageEULA] && page != m_Pages[PageWelcome] && page != m_Pages[PageFinish]) {
    if (AfxMsgBox(LocMessage("Main_CloseAppTitle"), LocMessage("Main_CloseAppMessage"), mtInformation,
                  mbYes | mbNo) != mrYes) {
      event->ignore();
      return;
    }
  }
  platform::TRegistry reg;
  if (reg.OpenKey(kProgramRegistryKey, true)) {
    const QByteArray g = saveGeometry();
    reg.WriteBinary("WindowGeometry", std::string(g.constData(), size_t(g.size())));
  }
  FinalizeAll();
  event->accept();
}

void TMainForm::FinalizeAll() {
  if (m_Finalized) return;
  m_Finalized = true;
  for (TPage* frame : m_Frames) frame->Finalize();
  m_Connection->WriteSettingsToRegistry();
}

}  // namespace kelo::app
