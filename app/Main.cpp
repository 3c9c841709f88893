#include "Main.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QFileInfo>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "AfxTools.h"
#include "Communication.Classes.h"
#include "DroxBitrateCalculator.h"
#include "QtDispatcher.h"
#include "Config.Classes.h"
#include "DroxBitrateManager.h"
#include "DroxConnection.h"
#include "Drox.Types.h"
#include "Files.Classes.h"
#include "Files.Recent.h"
#include "Interfaces.Helper.h"
#include "Value.Data.Helper.h"
#include "Frame.CAN.h"
#include "Frame.Detect.h"
#include "Frame.Eula.h"
#include "Frame.Hardware.h"
#include "Frame.LEDs.h"
#include "Frame.Open.h"
#include "Frame.Save.h"
#include "Frame.Temperatures.h"
#include "Frame.Transmit.h"
#include "Kelo.Language.Helper.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloUpdate.h"
#include "KeloWizardCtrl.h"
#include "Manifest.h"
#include "Pictures.h"
#include "Registry.h"
#include "Update.Checker.h"
#include "Version.h"

namespace kelo::app {

using namespace kelo::controls;
namespace loc = kelo::localization;

namespace {

const QColor kStepColor(0x0F, 0x4C, 0x75);
const QColor kStepColorInactive(0x32, 0x82, 0xB8);

QString VersionText() { return QString::fromStdString(platform::ProgramVersionText()); }
QString LegalNotice() { return QString::fromStdString(platform::ProgramLegalNotice()); }

QString ProgramFile() {
  QString path = QCoreApplication::applicationFilePath();
  return path;
}

}  // namespace

QString LocText(const char* name) { return QString::fromStdString(loc::LoadResString(name)); }
QString LocMessage(const char* name) { return QString::fromStdString(loc::TLocalizerHelper::GetText(name)); }

// ---------------------------------------------------------------------------------------------
// The activity indicator: a ring of dots turning while a check runs.

class TActivityIndicator : public QWidget {
 public:
  explicit TActivityIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName("aiCheckForUpdate");
    FTimer.setInterval(80);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      FnStep = (FnStep + 1) % 12;
      update();
    });
    SetIndicatorSize(16);
  }
  void SetIndicatorSize(int px) { setFixedSize(px, px); }

 protected:
  void showEvent(QShowEvent*) override { FTimer.start(); }
  void hideEvent(QHideEvent*) override { FTimer.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = width() / 2.0;
    p.translate(r, r);
    for (int i = 0; i < 12; ++i) {
      QColor c = kStepColor;
      c.setAlphaF(0.15 + 0.85 * ((i + 12 - FnStep) % 12) / 11.0);
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      p.save();
      p.rotate(i * 30.0);
      p.drawEllipse(QPointF(0, -r * 0.72), r * 0.16, r * 0.16);
      p.restore();
    }
  }

 private:
  QTimer FTimer;
  int FnStep = 0;
};

// ---------------------------------------------------------------------------------------------
// A large flat button of the Finish page: an icon at the top left, the caption in bold 19-pixel
// type and a description below it.

class TFinishButton : public QAbstractButton {
 public:
  TFinishButton(const char* object_name, const char* picture, QWidget* parent)
      : QAbstractButton(parent), FsPicture(picture) {
    setObjectName(object_name);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(240, 110);
  }
  void SetTexts(const QString& caption, const QString& description) {
    setText(caption);
    FsDescription = description;
    setAccessibleDescription(description);
    update();
  }
  const QString& Description() const { return FsDescription; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hot = underMouse() || hasFocus();
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isDown())
      p.setBrush(QColor(0xD6, 0xE6, 0xF2));
    else if (hot)
      p.setBrush(QColor(0xEA, 0xF2, 0xF9));
    else
      p.setBrush(Qt::NoBrush);
    p.setPen(hot ? QPen(kStepColorInactive, 1) : QPen(QColor(0xD0, 0xD8, 0xE0), 1));
    p.drawRoundedRect(frame, 6, 6);
    const int icon = 48;
    p.drawPixmap(QRect(14, 14, icon, icon), Picture(FsPicture, QSize(icon, icon), devicePixelRatioF()));
    QFont caption = font();
    caption.setPixelSize(19);
    caption.setBold(true);
    p.setFont(caption);
    p.setPen(kStepColor);
    const int left = 14 + icon + 14;
    const QFontMetrics cfm(caption);
    p.drawText(QRect(left, 14, width() - left - 12, cfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               cfm.elidedText(text(), Qt::ElideRight, width() - left - 12));
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(left, 14 + cfm.height() + 6, width() - left - 12, height() - cfm.height() - 26),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FsDescription);
  }

 private:
  const char* FsPicture;
  QString FsDescription;
};

// ---------------------------------------------------------------------------------------------
// The new-version dialog: an OK button and a command link that opens the release notes and leaves
// the dialog open.

namespace {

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
  f.setPointSizeF(f.pointSizeF() * 1.3);
  instruction->setFont(f);
  instruction->setStyleSheet(QStringLiteral("color: %1").arg(kStepColor.name()));
  texts->addWidget(instruction);
  auto* content = new QLabel(
      QString::fromStdString(loc::TLocalizerHelper::Format("TaskDialogVersion_TextFrmt", version.toStdString())), dlg);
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
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  layout->addWidget(buttons);
  return dlg;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The main window.

TMainForm::TMainForm(TMainFormOptions options) : m_Options(std::move(options)) {
  setObjectName("MainForm");
  setWindowIcon(PictureIcon("KALVOCFG"));
  m_Connection = std::make_unique<connection::TDroxConnection>("Kalvocfg", kCanRegistryKey, m_Options.DroxRuntimeDir);
  // Bus jobs hand their steps and events to the GUI thread.
  m_Dispatcher = std::make_unique<TQtStepDispatcher>(this);
  communication::TCommunication::Instance().SetDispatcher(*m_Dispatcher);
  if (!m_Options.LibraryDir.empty()) {
    communication::TCommunication::Instance().SetAppPath(m_Options.LibraryDir);
    formats::TIInterfaceHelper::Instance().SetLibraryFolder(m_Options.LibraryDir);
  }
  model::TRecentFileList::Instance().Init(20, {".kalv"}, std::string(kProgramRegistryKey) + "\\Files");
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
  bitrates::SetDefaultBitrateMessageBox([](const std::string& title, const std::string& text, int buttons) {
    return AfxMsgBox(QString::fromStdString(title), QString::fromStdString(text),
                     buttons == bitrates::mbYesNo ? mtConfirmation : mtInformation,
                     buttons == bitrates::mbYesNo ? unsigned(mbYes | mbNo) : unsigned(mbOK));
  });
  m_BitrateManager = std::make_unique<bitrates::TDroxBitrateManager>();
  m_BitrateManager->SetBitratesVersion("2.2");
  m_BitrateManager->SetPresetsVersion("1.1");
  m_UpdateChecker = new TkeloUpdateChecker(this);
  m_UpdateChecker->CheckType = uctOncePerDay;
  m_UpdateChecker->RegPath = kProgramRegistryKey;
  m_UpdateChecker->StartDelay = 2000;
  m_UpdateChecker->URL = QString::fromLatin1(kDefaultUpdateURL);
  m_UpdateChecker->OnUpdateReceived = [this](const QString& v, const QString& h) { UpdateReceived(v, h); };
  m_UpdateChecker->OnUpdateCheckFailed = [this](int code, const QString& text) { UpdateCheckFailed(code, text); };
  m_UpdateChecker->Loaded();

  m_Wizard = new TkeloWizard(this);
  setCentralWidget(m_Wizard);
  auto& steps = m_Wizard->Steps();
  steps.ItemHeight = 56;
  steps.ItemEffectHeight = 56;
  steps.PaintStyle = pspsAdvanced;
  steps.BackgroundImage = Picture("STEPS_BACKGROUND", PictureSize("STEPS_BACKGROUND") * 2, 1.0);
  steps.BackgroundImageStyle = pbisBottomHorizontal;
  steps.BackgroundColor = QColor(0xE6, 0xEF, 0xF6);
  steps.Width = 220;
  steps.StartX = 10;
  steps.StartY = 0;
  steps.Color = Qt::white;
  steps.ActiveColor = kStepColor;
  steps.DeactiveColor = kStepColorInactive;
  steps.ActiveFont = font();
  steps.ActiveFont.setBold(true);
  steps.DeactiveFont = font();
  auto& title = m_Wizard->TitleSettings();
  title.Height = 56;
  title.TitleFont = font();
  title.TitleFont.setPixelSize(19);
  title.TitleFont.setBold(true);
  title.TitleColor = kStepColor;
  title.SubtitleFont = font();
  title.SubtitleFont.setPixelSize(12);
  title.SubtitleTopMargin = 4;
  title.TitlePosition = QPoint(16, 8);
  title.SubtitleLeft = 16;
  m_Wizard->BorderColor = QColor(0xB8, 0xC4, 0xCE);
  m_Wizard->NavButtonsWithMargins = true;
  m_Wizard->NavButtonsMarginRight = 15;
  m_Wizard->NavButtonsPanelHeight = 55;
  for (int k = 0; k < kWizardButtonCount; ++k) {
    m_Wizard->Button(k).Width = 75;
    m_Wizard->Button(k).Height = 27;
  }
  m_Wizard->ButtonBack().MarginLeft = 10;
  m_Wizard->ButtonNext().MarginRight = 10;
  m_Wizard->ButtonCancel().ModalResult = TkeloWizardButton::mrCancel;
  m_Wizard->ButtonFinish().ModalResult = TkeloWizardButton::mrClose;
  m_Wizard->OnCloseRequest = [this] { close(); };
  m_Wizard->ApplySettings();

  CreatePages();
  CreateSettingsMenu();
  m_Wizard->OnPageChanging = [this](TkeloWizard*, TkeloWizardPage*& p) { PageChanging(p); };
  m_Wizard->OnPageChanged = [this](TkeloWizard*) { PageChanged(); };
  m_Wizard->OnButtonClick[bkNext] = [this](TkeloWizard*, bool& stop) { NextClicked(stop); };
  m_Wizard->OnButtonClick[bkBack] = [this](TkeloWizard*, bool& stop) { BackClicked(stop); };
  m_Wizard->OnButtonClick[bkCancel] = [this](TkeloWizard*, bool& stop) { CancelClicked(stop); };
  m_Wizard->OnKeyPreview = [this](int key) {
    return m_Wizard->ActivePage() == m_Pages[PageTemp] && m_TemperaturesFrame->ProcessKey(key);
  };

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
  if (communication::TCommunication::Exists()) {
    communication::TCommunication::Instance().Abort();
    communication::TCommunication::Instance().SetDispatcher(communication::TCommunication::DefaultDispatcher());
  }
  FinalizeAll();
  if (m_LanguageCookie) loc::TLanguageHelper::Instance().Exclude(m_LanguageCookie);
  if (m_UnitToken && model::TValueDataHelper::Exists()) model::TValueDataHelper::Instance().Exclude(m_UnitToken);
  // The update checker stores its settings when it is destroyed, after the other components.
  delete m_UpdateChecker;
  m_UpdateChecker = nullptr;
}

void TMainForm::PlaceFrame(int page, TPageFrame* frame) {
  auto* layout = new QVBoxLayout(m_Pages[size_t(page)]);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame);
}

void TMainForm::CreatePages() {
  static const char* const kPageNames[PageCount] = {
      "PageEULA", "PageWelcome", "PageOpen",   "PageTemp",     "PageLED",   "PageSave",
      "PageCAN",  "PageHardware", "PageDetect", "PageTransmit", "PageFinish"};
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
  m_Pages[PageFinish]->SetEnabledButtons({bkFinish});
  m_Pages[PageFinish]->SetVisibleButtons({});

  m_EulaFrame = new TEulaFrame;
  m_OpenFrame = new TOpenFrame;
  m_TemperaturesFrame = new TTemperaturesFrame;
  m_LedsFrame = new TLedsFrame;
  m_SaveFrame = new TSaveFrame;
  m_CANFrame = new TCANFrame;
  m_HardwareFrame = new THardwareFrame;
  m_DetectFrame = new TDetectFrame;
  m_TransmitFrame = new TTransmitFrame;
  PlaceFrame(PageEULA, m_EulaFrame);
  PlaceFrame(PageOpen, m_OpenFrame);
  PlaceFrame(PageTemp, m_TemperaturesFrame);
  PlaceFrame(PageLED, m_LedsFrame);
  PlaceFrame(PageSave, m_SaveFrame);
  PlaceFrame(PageCAN, m_CANFrame);
  PlaceFrame(PageHardware, m_HardwareFrame);
  PlaceFrame(PageDetect, m_DetectFrame);
  PlaceFrame(PageTransmit, m_TransmitFrame);
  CreateWelcomePage();
  CreateFinishPage();
}

void TMainForm::CreateWelcomePage() {
  QWidget* page = m_Pages[PageWelcome];
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(16, 12, 16, 12);
  m_SoftwareInfo = new QGroupBox(page);
  m_SoftwareInfo->setObjectName("gbSoftwareInfo");
  auto* grid = new QGridLayout(m_SoftwareInfo);
  grid->setHorizontalSpacing(10);
  grid->setColumnStretch(1, 1);

  auto* version_row = new QHBoxLayout;
  version_row->setSpacing(10);  // the gap between the version and the indicator or link
  m_VersionLabel = new QLabel(m_SoftwareInfo);
  m_VersionLabel->setObjectName("lblVersion");
  version_row->addWidget(m_VersionLabel);
  m_CheckPanel = new QWidget(m_SoftwareInfo);
  m_CheckPanel->setObjectName("pnlCheckForUpdate");
  auto* check_layout = new QHBoxLayout(m_CheckPanel);
  check_layout->setContentsMargins(0, 0, 0, 0);
  check_layout->setSpacing(6);
  m_Indicator = new TActivityIndicator(m_CheckPanel);
  m_CheckLabel = new QLabel(m_CheckPanel);
  m_CheckLabel->setObjectName("lblCheckForUpdate");
  check_layout->addWidget(m_Indicator);
  check_layout->addWidget(m_CheckLabel);
  m_CheckPanel->hide();
  version_row->addWidget(m_CheckPanel);
  m_NewVersionLink = new QLabel(m_SoftwareInfo);
  m_NewVersionLink->setObjectName("lnkNewVersion");
  m_NewVersionLink->setTextFormat(Qt::RichText);
  m_NewVersionLink->hide();
  m_UpdateFailureLabel = new QLabel(m_SoftwareInfo);
  m_UpdateFailureLabel->setObjectName("lblUpdateCheckFailed");
  m_UpdateFailureLabel->setWordWrap(true);
  m_UpdateFailureLabel->hide();
  connect(m_NewVersionLink, &QLabel::linkActivated, this,
          [this](const QString&) { QDesktopServices::openUrl(QUrl(m_NewVersionTarget)); });
  version_row->addWidget(m_NewVersionLink);
  version_row->addWidget(m_UpdateFailureLabel);
  version_row->addStretch(1);
  grid->addLayout(version_row, 0, 0, 1, 2);

  m_CopyrightLabel = new QLabel(m_SoftwareInfo);
  m_CopyrightLabel->setObjectName("lblCopyright");
  grid->addWidget(m_CopyrightLabel, 1, 0, 1, 2);
  m_RightsLabel = new QLabel(m_SoftwareInfo);
  m_RightsLabel->setObjectName("lblRights");
  grid->addWidget(m_RightsLabel, 2, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Web:"), m_SoftwareInfo), 3, 0);
  m_WebLink = new QLabel(m_SoftwareInfo);
  m_WebLink->setObjectName("lnkWeb");
  m_WebLink->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(kMakerWebAddress));
  m_WebLink->setOpenExternalLinks(false);
  connect(m_WebLink, &QLabel::linkActivated, this,
          [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
  grid->addWidget(m_WebLink, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("E-Mail:"), m_SoftwareInfo), 4, 0);
  m_MailLink = new QLabel(m_SoftwareInfo);
  m_MailLink->setObjectName("lnkMail");
  m_MailLink->setText(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(kMakerMailAddress));
  connect(m_MailLink, &QLabel::linkActivated, this, [](const QString&) {
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:%1?Subject=Kalvo Configuration v%2")
                                       .arg(kMakerMailAddress, VersionText())));
  });
  grid->addWidget(m_MailLink, 4, 1);
  layout->addWidget(m_SoftwareInfo);
  layout->addStretch(1);
  m_ProductImage = new QLabel(page);
  m_ProductImage->setObjectName("imgProduct");
  m_ProductImage->setFixedSize(400, 300);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(m_ProductImage);
  layout->addLayout(bottom);
}

void TMainForm::CreateFinishPage() {
  QWidget* page = m_Pages[PageFinish];
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setSpacing(16);
  m_FinishButtons[0] = new TFinishButton("ReeditButton", "FINISH_EDIT", page);
  m_FinishButtons[1] = new TFinishButton("RetransmitButton", "FINISH_TRANSMIT", page);
  m_FinishButtons[2] = new TFinishButton("RestartButton", "FINISH_RESET", page);
  m_FinishButtons[3] = new TFinishButton("CloseButton", "FINISH_EXIT", page);
  for (int i = 0; i < 4; ++i) grid->addWidget(m_FinishButtons[size_t(i)], i / 2, i % 2);
  grid->setRowStretch(2, 1);
  connect(m_FinishButtons[0], &QAbstractButton::clicked, this, [this] {
    Disconnect();
    m_Wizard->SetActivePage(m_Pages[PageTemp]);
  });
  connect(m_FinishButtons[1], &QAbstractButton::clicked, this,
          [this] { m_Wizard->SetActivePage(m_Pages[PageDetect]); });
  connect(m_FinishButtons[2], &QAbstractButton::clicked, this, [this] {
    Disconnect();
    model::TConfiguration::Instance().ResetToDefault(model::TBoardTypes::Instance());
    m_OpenFrame->ResetToDefault();
    m_SaveFrame->ResetToDefault();
    m_Wizard->SetActivePage(m_Pages[PageOpen]);
  });
  connect(m_FinishButtons[3], &QAbstractButton::clicked, this, [this] { close(); });
}

void TMainForm::CreateSettingsMenu() {
  m_SettingsButton = new QToolButton(m_Wizard);
  m_SettingsButton->setObjectName("SettingsButton");
  m_SettingsButton->setFixedSize(40, 40);
  m_SettingsButton->setIconSize(QSize(26, 26));
  m_SettingsButton->setIcon(PictureIcon("GEAR"));
  m_SettingsButton->setAutoRaise(true);
  m_SettingsButton->setFocusPolicy(Qt::NoFocus);
  m_SettingsMenu = new QMenu(this);
  m_SettingsMenu->setObjectName("SettingsMenu");
  m_ActLanguageAuto = m_SettingsMenu->addAction(QString());
  m_ActLanguageAuto->setObjectName("ActionLanguageAuto");
  m_ActLanguageAuto->setCheckable(true);
  m_ActLanguageGerman = m_SettingsMenu->addAction(QString());
  m_ActLanguageGerman->setObjectName("ActionLanguageGerman");
  m_ActLanguageEnglish = m_SettingsMenu->addAction(QString());
  m_ActLanguageEnglish->setObjectName("ActionLanguageEnglish");
  m_SettingsMenu->addSeparator();
  m_ActAutoCheck = m_SettingsMenu->addAction(QString());
  m_ActAutoCheck->setObjectName("ActionAutoCheckVersion");
  m_ActAutoCheck->setCheckable(true);
  m_ActCheckNow = m_SettingsMenu->addAction(PictureIcon("DOWNLOAD"), QString());
  m_ActCheckNow->setObjectName("ActionCheckVersion");
  auto& lang = loc::TLanguageHelper::Instance();
  connect(m_ActLanguageAuto, &QAction::triggered, this, [this, &lang] {
    lang.SetLanguage(loc::kLanguageAutomatic);
    UpdateLanguageMenu();
  });
  connect(m_ActLanguageGerman, &QAction::triggered, this, [this, &lang] {
    lang.SetLanguage(loc::kLanguageGerman);
    UpdateLanguageMenu();
  });
  connect(m_ActLanguageEnglish, &QAction::triggered, this, [this, &lang] {
    lang.SetLanguage(loc::kLanguageEnglish);
    UpdateLanguageMenu();
  });
  connect(m_ActAutoCheck, &QAction::triggered, this, [this](bool checked) {
    if (checked) {
      m_UpdateChecker->CheckType = uctOncePerDay;
      if (m_UpdateChecker->Check()) SetCheckIndicatorVisible(true);
    } else {
      m_UpdateChecker->CheckType = uctManual;
    }
  });
  connect(m_ActCheckNow, &QAction::triggered, this, [this] {
    SetCheckIndicatorVisible(true);
    m_UpdateChecker->CheckNow();
  });
  // The menu opens directly below the button's left edge.
  connect(m_SettingsButton, &QToolButton::clicked, this, [this] {
    m_SettingsMenu->popup(m_SettingsButton->mapToGlobal(QPoint(0, m_SettingsButton->height())));
  });
  m_Wizard->TitleReservedRight = 48;
}

void TMainForm::StartUp() {
  auto& lang = loc::TLanguageHelper::Instance();
  // 1. The caption with the four-part version.
  setWindowTitle(QStringLiteral("Kalvo Configuration v%1").arg(VersionText()));
  // 2.-3. The stored language (no text translated yet) and the language handler.
  lang.InitializePreferredLanguage();
  m_LanguageCookie = lang.Include([this](int language) { LanguageChanged(language); });
  // 4. The agreement page.
  m_EulaFrame->Initialize(m_Wizard, m_Pages[PageEULA], kProgramRegistryKey);
  m_EulaAccepted = !(m_Wizard->ActivePage() == m_Pages[PageEULA]);
  // 5. The measurement unit: the sensors get its scaling, the LED page its text.
  m_UnitToken = model::TValueDataHelper::Instance().IncludeMeasureUnit(
      [this](const std::string& unit_text, double offset, double scale) {
        model::TConfiguration::Instance().AssignScaling(scale, offset, unit_text);
        m_LedsFrame->UpdateDefinitions(unit_text);
      });
  // 6.-10. The configuration pages.
  m_Protocol = platform::TCanProtocol::cpCanClassic;
  m_OpenFrame->Initialize(m_Pages[PageOpen], platform::TCanProtocol::cpCanClassic,
                          [this](platform::TCanProtocol protocol, const std::string& unit_text) {
                            m_Protocol = protocol;
                            m_LedsFrame->UpdateDefinitions(unit_text);
                            m_TemperaturesFrame->Refresh(protocol == platform::TCanProtocol::cpCanFD);
                            model::TFilesHelper::Instance().SetModified(false);
                            m_SaveFrame->ResetToDefault();
                          });
  m_TemperaturesFrame->Initialize(m_Wizard, m_Pages[PageTemp], false);
  m_LedsFrame->Initialize(m_Wizard, m_Pages[PageLED], model::TConfiguration::Instance().MeasureUnitText());
  m_SaveFrame->Initialize(m_Pages[PageSave], [](bool saved) {
    if (saved) model::TFilesHelper::Instance().SetModified(false);
  });
  // 11.-14. The connection and the bus pages.
  m_Connection->ReadSettingsFromRegistry();
  m_CANFrame->Initialize(m_Pages[PageCAN], m_Protocol, *m_Connection, *m_BitrateManager,
                         m_Connection->m_bitrate);
  m_CANFrame->RegisterEvent(
      [this](bool bitrates, bool presets) { m_HardwareFrame->UpdateBitratesDefinitions(bitrates, presets); });
  m_HardwareFrame->Initialize(m_Pages[PageHardware], model::TConfiguration::Instance().BusData(), *m_BitrateManager);
  m_DetectFrame->Initialize(m_Wizard, m_Pages[PageDetect]);
  m_TransmitFrame->Initialize(m_Wizard, m_Pages[PageTransmit]);
  // 15. Every text once, even in English.
  lang.InitializeLanguage();
  // 16.-17. The menu state.
  UpdateLanguageMenu();
  m_ActAutoCheck->setChecked(m_UpdateChecker->CheckType != uctManual);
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

void TMainForm::UpdateLanguageMenu() {
  const int language = loc::TLanguageHelper::Instance().Language();
  m_ActLanguageAuto->setChecked(language == loc::kLanguageAutomatic);
  m_ActLanguageGerman->setIcon(FlagIcon("FLAG_DE", language == loc::kLanguageGerman));
  m_ActLanguageEnglish->setIcon(FlagIcon("FLAG_GB", language == loc::kLanguageEnglish));
}

void TMainForm::LanguageChanged(int language) {
  m_BitrateManager->SetLanguage(language);
  m_Connection->SetLanguage(language);
  m_ActLanguageAuto->setText(LocText("ActionTextLanguageAuto"));
  m_ActLanguageGerman->setText(LocText("ActionTextLanguageGerman"));
  m_ActLanguageEnglish->setText(LocText("ActionTextLanguageEnglish"));
  m_ActAutoCheck->setText(LocText("ActionTextAutoCheckVersion"));
  m_ActCheckNow->setText(LocText("ActionTextCheckVersion"));
  m_Wizard->ButtonStart().SetCaption(LocText("PageButtonStart"));
  m_Wizard->ButtonBack().SetCaption(LocText("PageButtonBack"));
  m_Wizard->ButtonNext().SetCaption(LocText("PageButtonNext"));
  m_Wizard->ButtonFinish().SetCaption(LocText("PageButtonFinish"));
  m_Wizard->ButtonCancel().SetCaption(LocText("PageButtonCancel"));
  m_Wizard->SetButtonsText(LegalNotice());
  m_Wizard->UpdateButtons();
  UpdateLanguageMenu();
  m_EulaFrame->TranslationChanged(language);

  TkeloWizardPage* welcome = m_Pages[PageWelcome];
  welcome->SetCaption(LocText("PageWelcome_Caption"));
  welcome->SetTitle(LocText("PageWelcome_Title"));
  welcome->SetSubTitle(LocText("PageWelcome_SubTitle"));
  m_SoftwareInfo->setTitle(LocText("PageWelcome_TextSoftwareInfo"));
  m_VersionLabel->setText(
      QString::fromStdString(loc::TLocalizerHelper::Format("PageWelcome_TextVersionFrmt", platform::ProgramVersionText())));
  m_CopyrightLabel->setText(
      QString::fromStdString(loc::TLocalizerHelper::Format("PageWelcome_TextCopyrightFrmt", platform::ProgramLegalNotice())));
  m_RightsLabel->setText(LocText("PageWelcome_TextRights"));
  m_CheckLabel->setText(LocText("PageWelcome_CheckForUpdate"));
  if (m_NewVersionLink->isVisible() || !m_NewVersionLink->isHidden())
    ShowVersionState(m_UpdateChecker->Version(), m_UpdateChecker->HistoryURL());
  ShowUpdateFailure();

  for (TPageFrame* f : std::initializer_list<TPageFrame*>{m_OpenFrame, m_TemperaturesFrame, m_LedsFrame, m_SaveFrame,
                                                          m_CANFrame, m_HardwareFrame, m_DetectFrame, m_TransmitFrame})
    f->TranslationChanged(language);

  TkeloWizardPage* finish = m_Pages[PageFinish];
  finish->SetCaption(LocText("PageFinish_Caption"));
  finish->SetTitle(LocText("PageFinish_Title"));
  finish->SetSubTitle(LocText("PageFinish_SubTitle"));
  m_FinishButtons[0]->SetTexts(LocText("PageFinish_TextReedit"), LocText("PageFinish_TextReeditDescription"));
  m_FinishButtons[1]->SetTexts(LocText("PageFinish_TextRetransmit"), LocText("PageFinish_TextRetransmitDescription"));
  m_FinishButtons[2]->SetTexts(LocText("PageFinish_TextRestart"), LocText("PageFinish_TextRestartDescription"));
  m_FinishButtons[3]->SetTexts(LocText("PageFinish_TextClose"), LocText("PageFinish_TextCloseDescription"));
}

// ---------------------------------------------------------------------------------------------
// Version state and update results.

bool TMainForm::ShowVersionState(const QString& version, const QString& history_url) {
  if (version.isEmpty()) return false;
  const auto v = platform::ProgramVersion();
  const int program[4] = {v.nMajor, v.nMinor, v.nRelease, v.nBuild};
  const bool current = update::ProgramIsCurrent(program, version.toStdString());
  const QString text =
      QString::fromStdString(loc::TLocalizerHelper::Format("PageWelcome_TextNewVersionFrmt", version.toStdString()));
  m_NewVersionLink->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
  if (!current) m_NewVersionTarget = history_url;
  m_NewVersionLink->setVisible(!current);
  return !current;
}

void TMainForm::SetCheckIndicatorVisible(bool visible) { m_CheckPanel->setVisible(visible); }

void TMainForm::UpdateReceived(const QString& version, const QString& history_url) {
  SetCheckIndicatorVisible(false);
  m_UpdateFailure.clear();
  ShowUpdateFailure();
  if (ShowVersionState(version, history_url)) NewVersionDialog(this, version, history_url)->open();
}

void TMainForm::UpdateCheckFailed(int, const QString& text) {
  SetCheckIndicatorVisible(false);
  m_UpdateFailure = text;
  ShowUpdateFailure();
  ShowVersionState(m_UpdateChecker->Version(), m_UpdateChecker->HistoryURL());
}

// A check that failed says so on the Welcome page, unless a newer version is known already.
void TMainForm::ShowUpdateFailure() {
  const bool show = !m_UpdateFailure.isEmpty() && m_NewVersionLink->isHidden();
  if (show)
    m_UpdateFailureLabel->setText(QString::fromStdString(
        loc::TLocalizerHelper::Format("PageWelcome_TextCheckFailedFrmt", m_UpdateFailure.toStdString())));
  m_UpdateFailureLabel->setVisible(show);
}

// ---------------------------------------------------------------------------------------------
// Wizard events.

void TMainForm::PageChanging(TkeloWizardPage*& new_page) {
  if (new_page == m_Pages[PageEULA] && m_EulaAccepted) new_page = m_Pages[PageWelcome];
  if (new_page == m_Pages[PageWelcome] && m_Wizard->ActivePage() == m_Pages[PageEULA] && ShowStartFile())
    new_page = m_Pages[PageOpen];
  if (new_page == m_Pages[PageCAN]) {
    if (m_Wizard->ActivePage() == m_Pages[PageSave]) m_CANFrame->UpdateConnection(*m_Connection);
    Disconnect();
  }
  if (new_page == m_Pages[PageTransmit] && m_Wizard->ActivePage() == m_Pages[PageFinish])
    new_page = m_Pages[PageDetect];
}

void TMainForm::PageChanged() {
  TkeloWizardPage* page = m_Wizard->ActivePage();
  if (page == m_Pages[PageWelcome]) {
    ShowVersionState(m_UpdateChecker->Version(), m_UpdateChecker->HistoryURL());
    if (m_UpdateChecker->Check()) SetCheckIndicatorVisible(true);
  } else if (page == m_Pages[PageOpen]) {
    m_OpenFrame->UpdateDisplay();
  } else if (page == m_Pages[PageSave]) {
    m_SaveFrame->UpdateDisplay();
  } else if (page == m_Pages[PageDetect]) {
    m_DetectFrame->Detect(*m_Connection);
  } else if (page == m_Pages[PageTransmit]) {
    m_TransmitFrame->Transmit(*m_Connection, m_DetectFrame->SelectedModuleID());
  }
}

void TMainForm::NextClicked(bool& stop) {
  TkeloWizardPage* page = m_Wizard->ActivePage();
  if (page == m_Pages[PageEULA]) {
    m_EulaFrame->Finalize(true);
    m_EulaAccepted = true;
  } else if (page == m_Pages[PageOpen]) {
    stop = !m_OpenFrame->OpenOrReset();
  } else if (page == m_Pages[PageTemp]) {
    stop = !m_TemperaturesFrame->StopEditing(true);
  } else if (page == m_Pages[PageSave]) {
    stop = !m_SaveFrame->SaveOrContinue();
  } else if (page == m_Pages[PageCAN]) {
    bitrates::TDroxCompositeBitrate bitrate;
    if (m_CANFrame->ConnectToSelection(*m_Connection, bitrate))
      m_HardwareFrame->UpdateBitrates(model::TConfiguration::Instance().BusData().CanProtocol(), bitrate);
    stop = !m_Connection->IsConnected();
  } else if (page == m_Pages[PageHardware]) {
    stop = !m_HardwareFrame->GetSelectedBitrate(model::TConfiguration::Instance().BusData());
  } else if (page == m_Pages[PageDetect]) {
    stop = !m_DetectFrame->SelectedModuleValid();
  }
}

void TMainForm::BackClicked(bool& stop) {
  if (m_Wizard->ActivePage() != m_Pages[PageTemp]) return;
  if (!m_TemperaturesFrame->StopEditing(false)) {
    stop = true;
    return;
  }
  if (model::TFilesHelper::Instance().Modified()) {
    stop = AfxMsgBox(LocMessage("Main_DiscardChangesTitle"), LocMessage("Main_DiscardChangesMessage"), mtWarning,
                     mbOK | mbCancel) != mrOk;
  }
}

void TMainForm::CancelClicked(bool& stop) {
  // While a detection or transfer runs, Cancel ends that job instead of the program.
  auto& comm = communication::TCommunication::Instance();
  if (comm.Running()) {
    comm.Abort();
    stop = true;
  }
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
  if (m_EulaAccepted && !m_StartFile.isEmpty())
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

void TMainForm::ChangeResolution(int ppi, bool force) {
  if (ppi <= 0) ppi = 96;
  if (ppi != m_PPI) {
    for (TPageFrame* f : std::initializer_list<TPageFrame*>{m_EulaFrame, m_OpenFrame, m_TemperaturesFrame, m_LedsFrame,
                                                            m_SaveFrame, m_CANFrame, m_HardwareFrame, m_DetectFrame,
                                                            m_TransmitFrame})
      f->ChangePPI(ppi);
    m_Wizard->ScaleBy(double(ppi) / m_PPI);
    m_PPI = ppi;
  } else if (!force) {
    return;
  }
  const int indicator = ppi <= 120 ? 16 : ppi <= 168 ? 24 : ppi <= 216 ? 32 : 48;
  m_Indicator->SetIndicatorSize(indicator);
  m_ProductImage->setPixmap(Picture("PRODUCT", QSize(400, 300), devicePixelRatioF()));
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (m_SettingsButton)
    m_SettingsButton->move(m_Wizard->width() - m_SettingsButton->width() - 6,
                           (m_Wizard->TitleSettings().Height - m_SettingsButton->height()) / 2);
  if (m_SettingsButton) m_SettingsButton->raise();
}

void TMainForm::CheckIntegrity() {
  const std::string path = m_Options.ProgramPath.empty() ? ProgramFile().toStdString() : m_Options.ProgramPath;
  if (platform::VerifyFileIntegrity(path) != platform::TManifestCheck::mcValid)
    AfxMsgBox(QString(), LocMessage("App_InstallationDamaged"), mtError, mbOK);
}

void TMainForm::closeEvent(QCloseEvent* event) {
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
  m_OpenFrame->Finalize();
  m_TemperaturesFrame->Finalize();
  m_LedsFrame->Finalize();
  m_TransmitFrame->Finalize();
  m_SaveFrame->Finalize();
  m_DetectFrame->Finalize();
  m_Connection->WriteSettingsToRegistry();
  m_HardwareFrame->Finalize();
  m_CANFrame->Finalize();
}

}  // namespace kelo::app
