/*
 * Builds the Welcome page's widgets and connects the shared update checker's three callbacks to
 * this page; the destructor clears them. Enter shows whatever version the checker already knows,
 * then starts a check. Results arrive through UpdateReceived or UpdateCheckFailed, which hide the
 * indicator and then update the new-version link and the failure label. The two depend on each
 * other: ShowUpdateFailure shows the failure only while the link is hidden, so ShowVersionState
 * calls it after changing the link.
 */
#include "Page.Welcome.h"

#include <QDesktopServices>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "Colors.h"
#include "Dialog.NewVersion.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloActivityIndicator.h"
#include "KeloUpdate.h"
#include "KeloWizardCtrl.h"
#include "Pictures.h"
#include "Update.Checker.h"
#include "Version.h"

namespace kelo::app {

namespace loc = kelo::localization;

namespace {

// The maker's addresses.
constexpr const char* kMakerWebAddress = "https://www.kelo.example";
// The mail link shows this address, and its mailto target adds a subject carrying the program
// version.
constexpr const char* kMakerMailAddress = "support@kelo.example";

QString VersionText() { return QString::fromStdString(platform::ProgramVersionText()); }

}  // namespace

TWelcomePage::TWelcomePage(TWizardContext& context, controls::TkeloWizardPage* page) : TPage(context, page) {
  setObjectName("WelcomeFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  m_SoftwareInfo = new QGroupBox(this);
  m_SoftwareInfo->setObjectName("gbSoftwareInfo");
  auto* grid = new QGridLayout(m_SoftwareInfo);
  grid->setHorizontalSpacing(10);
  // Column 1 takes the spare width, so the link cells stretch while the caption cells in column 0
  // stay narrow.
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
  m_Indicator = new controls::TkeloActivityIndicator(kStepColor, m_CheckPanel);
  m_Indicator->setObjectName("aiCheckForUpdate");
  m_CheckLabel = new QLabel(m_CheckPanel);
  m_CheckLabel->setObjectName("lblCheckForUpdate");
  check_layout->addWidget(m_Indicator);
  check_layout->addWidget(m_CheckLabel);
  // The panel stays hidden until the checker's OnCheckStarted callback fires.
  m_CheckPanel->hide();
  version_row->addWidget(m_CheckPanel);
  m_NewVersionLink = new QLabel(m_SoftwareInfo);
  m_NewVersionLink->setObjectName("lnkNewVersion");
  // The link text is rich text with an href of "#". The real target is kept in m_NewVersionTarget,
  // which the linkActivated handler opens.
  m_NewVersionLink->setTextFormat(Qt::RichText);
  m_NewVersionLink->hide();
  m_UpdateFailureLabel = new QLabel(m_SoftwareInfo);
  m_UpdateFailureLabel->setObjectName("lblUpdateCheckFailed");
  m_UpdateFailureLabel->setWordWrap(true);
  m_UpdateFailureLabel->hide();
  // m_NewVersionTarget is set only when ShowVersionState finds the program older, so a click
  // always opens the address of the newer version's release notes.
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
  // With external links off, the label does not open links itself; the linkActivated handler opens
  // the URL instead.
  m_WebLink->setOpenExternalLinks(false);
  connect(m_WebLink, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
  grid->addWidget(m_WebLink, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("E-Mail:"), m_SoftwareInfo), 4, 0);
  m_MailLink = new QLabel(m_SoftwareInfo);
  m_MailLink->setObjectName("lnkMail");
  m_MailLink->setText(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(kMakerMailAddress));
  // The handler ignores the clicked href and builds its own mailto address, whose subject carries
  // the program version.
  connect(m_MailLink, &QLabel::linkActivated, this, [](const QString&) {
    QDesktopServices::openUrl(
        QUrl(QStringLiteral("mailto:%1?Subject=Kalvo Configuration v%2").arg(kMakerMailAddress, VersionText())));
  });
  grid->addWidget(m_MailLink, 4, 1);
  layout->addWidget(m_SoftwareInfo);
  layout->addStretch(1);
  m_ProductImage = new QLabel(this);
  m_ProductImage->setObjectName("imgProduct");
  // The fixed size matches the size at which ChangePPI renders the product pixmap.
  m_ProductImage->setFixedSize(400, 300);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(m_ProductImage);
  layout->addLayout(bottom);

  // The checker's news show here: a check that starts (from this page or the settings menu) turns
  // the indicator on, its result turns it off.
  TkeloUpdateChecker& checker = m_Context.UpdateChecker;
  // These assignments replace any callbacks set before. The destructor sets them to null, so the
  // checker cannot call into a destroyed page.
  checker.OnCheckStarted = [this] { SetCheckIndicatorVisible(true); };
  checker.OnUpdateReceived = [this](const QString& v, const QString& h) { UpdateReceived(v, h); };
  checker.OnUpdateCheckFailed = [this](int code, const QString& text) { UpdateCheckFailed(code, text); };
}

void TWelcomePage::Enter(TPageEntry) {
  // The version the checker already knows is shown before the new check runs, so the link can
  // appear at once.
  ShowVersionState(m_Context.UpdateChecker.Version(), m_Context.UpdateChecker.HistoryURL());
  m_Context.UpdateChecker.Check();
}

TWelcomePage::~TWelcomePage() {
  TkeloUpdateChecker& checker = m_Context.UpdateChecker;
  checker.OnCheckStarted = nullptr;
  checker.OnUpdateReceived = nullptr;
  checker.OnUpdateCheckFailed = nullptr;
}

void TWelcomePage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageWelcome_Caption"));
  m_WizardPage->SetTitle(LocText("PageWelcome_Title"));
  m_WizardPage->SetSubTitle(LocText("PageWelcome_SubTitle"));
  m_SoftwareInfo->setTitle(LocText("PageWelcome_TextSoftwareInfo"));
  m_VersionLabel->setText(
      QString::fromStdString(loc::TLocalizerHelper::Format("PageWelcome_TextVersionFrmt", platform::ProgramVersionText())));
  m_CopyrightLabel->setText(QString::fromStdString(
      loc::TLocalizerHelper::Format("PageWelcome_TextCopyrightFrmt", platform::ProgramLegalNotice())));
  m_RightsLabel->setText(LocText("PageWelcome_TextRights"));
  m_CheckLabel->setText(LocText("PageWelcome_CheckForUpdate"));
  // Only a visible link is rebuilt in the new language. A hidden link gets its text again the next
  // time ShowVersionState runs.
  if (!m_NewVersionLink->isHidden())
    ShowVersionState(m_Context.UpdateChecker.Version(), m_Context.UpdateChecker.HistoryURL());
  ShowUpdateFailure();
}

void TWelcomePage::ChangePPI(int new_ppi) {
  // For example, 96 ppi gives a 16 pixel indicator, 144 gives 24, 200 gives 32 and 240 gives 48.
  const int indicator = new_ppi <= 120 ? 16 : new_ppi <= 168 ? 24 : new_ppi <= 216 ? 32 : 48;
  m_Indicator->SetIndicatorSize(indicator);
  m_ProductImage->setPixmap(Picture("PRODUCT", QSize(400, 300), devicePixelRatioF()));
}

bool TWelcomePage::ShowVersionState(const QString& version, const QString& history_url) {
  // An empty version returns false without touching the link, so a link shown earlier stays as it
  // was.
  if (version.isEmpty()) return false;
  const auto v = platform::ProgramVersion();
  // The four parts of the running program's version are compared with the version string that the
  // checker reports.
  const int program[4] = {v.nMajor, v.nMinor, v.nRelease, v.nBuild};
  const bool current = update::ProgramIsCurrent(program, version.toStdString());
  const QString text =
      QString::fromStdString(loc::TLocalizerHelper::Format("PageWelcome_TextNewVersionFrmt", version.toStdString()));
  // The text is HTML-escaped, so characters in the version string cannot break the link markup.
  m_NewVersionLink->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
  // When the program is current, the link is hidden and the old target is kept but no longer
  // reachable.
  if (!current) m_NewVersionTarget = history_url;
  m_NewVersionLink->setVisible(!current);
  ShowUpdateFailure();  // a known newer version hides a failed check's word
  return !current;
}

void TWelcomePage::SetCheckIndicatorVisible(bool visible) { m_CheckPanel->setVisible(visible); }

void TWelcomePage::UpdateReceived(const QString& version, const QString& history_url) {
  SetCheckIndicatorVisible(false);
  m_UpdateFailure.clear();
  ShowUpdateFailure();
  // The new-version dialog opens only when ShowVersionState reports a newer version, as a
  // window-modal child of the top-level window.
  if (ShowVersionState(version, history_url)) NewVersionDialog(window(), version, history_url)->open();
}

// The error code is ignored; only the text is shown.
void TWelcomePage::UpdateCheckFailed(int, const QString& text) {
  SetCheckIndicatorVisible(false);
  m_UpdateFailure = text;
  ShowUpdateFailure();
  // Showing the known version again can bring the link back, and the link's return hides the
  // failure text it just set.
  ShowVersionState(m_Context.UpdateChecker.Version(), m_Context.UpdateChecker.HistoryURL());
}

// A check that failed says so, unless a newer version is known already.
void TWelcomePage::ShowUpdateFailure() {
  // An empty m_UpdateFailure, as after a check that worked, always hides the label.
  const bool show = !m_UpdateFailure.isEmpty() && m_NewVersionLink->isHidden();
  if (show)
    m_UpdateFailureLabel->setText(QString::fromStdString(
        loc::TLocalizerHelper::Format("PageWelcome_TextCheckFailedFrmt", m_UpdateFailure.toStdString())));
  m_UpdateFailureLabel->setVisible(show);
}

}  // namespace kelo::app
