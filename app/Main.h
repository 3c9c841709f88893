// The main window of Kalvo Configuration: the wizard with its eleven pages, the flow between them,
// the settings menu, the Welcome and Finish pages, the close confirmation and the settings kept
// between runs.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <string>

#include "CanProtocol.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QToolButton;
class QTimer;

namespace kelo::controls {
class TkeloWizard;
class TkeloWizardPage;
}  // namespace kelo::controls
namespace kelo::connection {
class TDroxConnection;
}
namespace kelo::bitrates {
class TDroxBitrateManager;
}

namespace kelo::app {

class TActivityIndicator;
class TFinishButton;
class TEulaFrame;
class TOpenFrame;
class TTemperaturesFrame;
class TLedsFrame;
class TSaveFrame;
class TCANFrame;
class THardwareFrame;
class TDetectFrame;
class TTransmitFrame;
class TPageFrame;
class TkeloUpdateChecker;
class TQtStepDispatcher;

struct TMainFormOptions {
  // The program file whose integrity is checked when the window is first shown; empty: the
  // running program. The check is skipped without CheckIntegrity.
  std::string ProgramPath;
  bool CheckIntegrity = true;
  // The runtime folder of droxd; empty: the default one.
  std::string DroxRuntimeDir;
  // The folder the module communication library is loaded from; empty: the program's folder.
  std::string LibraryDir;
};

inline constexpr const char* kProgramRegistryKey = "Software\\Kelo\\Kalvo Configuration\\1.0";
inline constexpr const char* kCanRegistryKey = "Software\\Kelo\\Kalvo Configuration\\1.0\\CAN";
// The maker's addresses shown on the Welcome page.
inline constexpr const char* kMakerWebAddress = "https://www.kelo.example";
inline constexpr const char* kMakerMailAddress = "support@kelo.example";
// The default address of the version text.
inline constexpr const char* kDefaultUpdateURL = "https://www.kelo.example/software/Kalvocfg/1.0/Version.txt";

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  enum TPageIndex {
    PageEULA, PageWelcome, PageOpen, PageTemp, PageLED, PageSave,
    PageCAN, PageHardware, PageDetect, PageTransmit, PageFinish, PageCount
  };

  explicit TMainForm(TMainFormOptions options = {});
  ~TMainForm() override;

  controls::TkeloWizard* Wizard() const { return m_Wizard; }
  controls::TkeloWizardPage* Page(int index) const { return m_Pages[size_t(index)]; }
  TEulaFrame* EulaFrame() const { return m_EulaFrame; }
  TOpenFrame* OpenFrame() const { return m_OpenFrame; }
  TTemperaturesFrame* TemperaturesFrame() const { return m_TemperaturesFrame; }
  TLedsFrame* LedsFrame() const { return m_LedsFrame; }
  TSaveFrame* SaveFrame() const { return m_SaveFrame; }
  TCANFrame* CANFrame() const { return m_CANFrame; }
  THardwareFrame* HardwareFrame() const { return m_HardwareFrame; }
  TDetectFrame* DetectFrame() const { return m_DetectFrame; }
  TTransmitFrame* TransmitFrame() const { return m_TransmitFrame; }
  connection::TDroxConnection& Connection() { return *m_Connection; }
  bitrates::TDroxBitrateManager& BitrateManager() { return *m_BitrateManager; }
  TkeloUpdateChecker& UpdateChecker() { return *m_UpdateChecker; }
  QMenu* SettingsMenu() const { return m_SettingsMenu; }
  platform::TCanProtocol Protocol() const { return m_Protocol; }

  // The version state on the Welcome page for version text `version` and release-notes address
  // `history_url`: true (and the new-version link shown) when the program is older.
  bool ShowVersionState(const QString& version, const QString& history_url);
  // The update checker's results, as they arrive on the GUI thread.
  void UpdateReceived(const QString& version, const QString& history_url);
  void ShowUpdateFailure();
  void UpdateCheckFailed(int error_code, const QString& error_text);
  // A configuration file given on the command line (a file manager's "Open with"): once the agreement
  // is accepted, the wizard shows it on the Open page instead of the Welcome page.
  void OpenOnStart(const QString& path) { m_StartFile = path; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreatePages();
  void CreateWelcomePage();
  void CreateFinishPage();
  void CreateSettingsMenu();
  void PlaceFrame(int page, TPageFrame* frame);
  void StartUp();
  void LanguageChanged(int language);
  void UpdateLanguageMenu();
  void SetCheckIndicatorVisible(bool visible);
  void ChangeResolution(int ppi, bool force);
  void CheckIntegrity();
  // The Open page with the start file chosen; false when there is none (any more).
  bool ShowStartFile();
  void FinalizeAll();
  void Disconnect();

  // Wizard events.
  void PageChanging(controls::TkeloWizardPage*& new_page);
  void PageChanged();
  void NextClicked(bool& stop);
  void BackClicked(bool& stop);
  void CancelClicked(bool& stop);

  TMainFormOptions m_Options;
  platform::TCanProtocol m_Protocol = platform::TCanProtocol::cpCanClassic;
  controls::TkeloWizard* m_Wizard = nullptr;
  std::array<controls::TkeloWizardPage*, PageCount> m_Pages{};
  TEulaFrame* m_EulaFrame = nullptr;
  TOpenFrame* m_OpenFrame = nullptr;
  TTemperaturesFrame* m_TemperaturesFrame = nullptr;
  TLedsFrame* m_LedsFrame = nullptr;
  TSaveFrame* m_SaveFrame = nullptr;
  TCANFrame* m_CANFrame = nullptr;
  THardwareFrame* m_HardwareFrame = nullptr;
  TDetectFrame* m_DetectFrame = nullptr;
  TTransmitFrame* m_TransmitFrame = nullptr;
  std::unique_ptr<connection::TDroxConnection> m_Connection;
  std::unique_ptr<bitrates::TDroxBitrateManager> m_BitrateManager;
  TkeloUpdateChecker* m_UpdateChecker = nullptr;
  std::unique_ptr<TQtStepDispatcher> m_Dispatcher;
  QTimer* m_ClientCheck = nullptr;
  int m_LanguageCookie = 0;
  int m_UnitToken = 0;
  bool m_EulaAccepted = false;
  bool m_Finalized = false;
  bool m_FirstShow = true;
  QString m_StartFile;
  int m_PPI = 96;

  // Welcome page.
  QGroupBox* m_SoftwareInfo = nullptr;
  QLabel* m_VersionLabel = nullptr;
  QWidget* m_CheckPanel = nullptr;
  TActivityIndicator* m_Indicator = nullptr;
  QLabel* m_CheckLabel = nullptr;
  QLabel* m_NewVersionLink = nullptr;
  QLabel* m_CopyrightLabel = nullptr;
  QLabel* m_RightsLabel = nullptr;
  QLabel* m_WebLink = nullptr;
  QLabel* m_MailLink = nullptr;
  QLabel* m_ProductImage = nullptr;
  QString m_NewVersionTarget;
  QLabel* m_UpdateFailureLabel = nullptr;
  QString m_UpdateFailure;  // why the last check failed; empty after a check that worked

  // Finish page.
  std::array<TFinishButton*, 4> m_FinishButtons{};

  // Settings menu.
  QToolButton* m_SettingsButton = nullptr;
  QMenu* m_SettingsMenu = nullptr;
  QAction* m_ActLanguageAuto = nullptr;
  QAction* m_ActLanguageGerman = nullptr;
  QAction* m_ActLanguageEnglish = nullptr;
  QAction* m_ActAutoCheck = nullptr;
  QAction* m_ActCheckNow = nullptr;
};

}  // namespace kelo::app
