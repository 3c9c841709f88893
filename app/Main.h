// The main window of Kalvo Configuration: the wizard with its twelve pages and the rules for moving
// between them, the close confirmation and the settings kept between runs. What each page shows
// and does is the page's own (Page.*); the main window knows a page only by its contract
// (Page.Base.h).
#pragma once

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>

#include "Subscription.h"

class QMenu;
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

class TEulaPage;
class TWelcomePage;
class TOpenPage;
class TTemperaturesPage;
class TLedsPage;
class TSavePage;
class TCANPage;
class THardwarePage;
class TDetectPage;
class TTransmitPage;
class TLivePage;
class TFinishPage;
class TPage;
class TSettingsMenu;
class TkeloUpdateChecker;
class TQtStepDispatcher;
struct TWizardContext;
struct TProgramObjects;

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
// The default address of the version text.
inline constexpr const char* kDefaultUpdateURL = "https://www.kelo.example/software/Kalvocfg/1.0/Version.txt";

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  enum TPageIndex {
    PageEULA, PageWelcome, PageOpen, PageTemp, PageLED, PageSave,
    PageCAN, PageHardware, PageDetect, PageTransmit, PageLive, PageFinish, PageCount
  };

  // The wizard on `objects`, which outlive it; without them, on objects of its own.
  explicit TMainForm(TMainFormOptions options = {}, TProgramObjects* objects = nullptr);
  ~TMainForm() override;

  controls::TkeloWizard* Wizard() const { return m_Wizard; }
  controls::TkeloWizardPage* Page(int index) const { return m_Pages[size_t(index)]; }
  TEulaPage* EulaFrame() const { return m_EulaFrame; }
  TWelcomePage* WelcomeFrame() const { return m_WelcomeFrame; }
  TOpenPage* OpenFrame() const { return m_OpenFrame; }
  TTemperaturesPage* TemperaturesFrame() const { return m_TemperaturesFrame; }
  TLedsPage* LedsFrame() const { return m_LedsFrame; }
  TSavePage* SaveFrame() const { return m_SaveFrame; }
  TCANPage* CANFrame() const { return m_CANFrame; }
  THardwarePage* HardwareFrame() const { return m_HardwareFrame; }
  TDetectPage* DetectFrame() const { return m_DetectFrame; }
  TTransmitPage* TransmitFrame() const { return m_TransmitFrame; }
  TLivePage* LiveFrame() const { return m_LiveFrame; }
  TFinishPage* FinishFrame() const { return m_FinishFrame; }
  connection::TDroxConnection& Connection() { return *m_Connection; }
  bitrates::TDroxBitrateManager& BitrateManager() { return *m_BitrateManager; }
  TkeloUpdateChecker& UpdateChecker() { return *m_UpdateChecker; }
  TProgramObjects& Objects() { return m_Objects; }
  QMenu* SettingsMenu() const;

  // The Welcome page's version state (see TWelcomePage).
  bool ShowVersionState(const QString& version, const QString& history_url);
  void UpdateReceived(const QString& version, const QString& history_url);
  // A configuration file given on the command line (a file manager's "Open with"): once the agreement
  // is accepted, the wizard shows it on the Open page instead of the Welcome page.
  void OpenOnStart(const QString& path) { m_StartFile = path; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateConnection();
  void CreateWizard();
  void CreatePages();
  void StartUp();
  void LanguageChanged(int language);
  void ChangeResolution(int ppi, bool force);
  void CheckIntegrity();
  // The Open page with the start file chosen; false when there is none (any more).
  bool ShowStartFile();
  void FinalizeAll();
  void Disconnect();
  TPage* FrameOf(controls::TkeloWizardPage* page) const;

  // The moves between pages.
  void PageChanging(controls::TkeloWizardPage*& new_page);
  void PageChanged();
  void NextClicked(bool& stop);
  void BackClicked(bool& stop);
  void CancelClicked(bool& stop);
  void StartOver();

  // First, so that they go after everything that works with them.
  std::unique_ptr<TProgramObjects> m_OwnObjects;
  TProgramObjects& m_Objects;
  TMainFormOptions m_Options;
  controls::TkeloWizard* m_Wizard = nullptr;
  std::array<controls::TkeloWizardPage*, PageCount> m_Pages{};
  // The frame of each page, in page order.
  std::array<TPage*, PageCount> m_Frames{};
  TEulaPage* m_EulaFrame = nullptr;
  TWelcomePage* m_WelcomeFrame = nullptr;
  TOpenPage* m_OpenFrame = nullptr;
  TTemperaturesPage* m_TemperaturesFrame = nullptr;
  TLedsPage* m_LedsFrame = nullptr;
  TSavePage* m_SaveFrame = nullptr;
  TCANPage* m_CANFrame = nullptr;
  THardwarePage* m_HardwareFrame = nullptr;
  TDetectPage* m_DetectFrame = nullptr;
  TTransmitPage* m_TransmitFrame = nullptr;
  TLivePage* m_LiveFrame = nullptr;
  TFinishPage* m_FinishFrame = nullptr;
  TSettingsMenu* m_SettingsMenu = nullptr;
  std::unique_ptr<connection::TDroxConnection> m_Connection;
  std::unique_ptr<bitrates::TDroxBitrateManager> m_BitrateManager;
  TkeloUpdateChecker* m_UpdateChecker = nullptr;
  std::unique_ptr<TQtStepDispatcher> m_Dispatcher;
  std::unique_ptr<TWizardContext> m_Context;
  QTimer* m_ClientCheck = nullptr;
  platform::TSubscription m_LanguageChanged;
  bool m_Finalized = false;
  bool m_FirstShow = true;
  // The page shown since the last change of page.
  controls::TkeloWizardPage* m_ShownPage = nullptr;
  QString m_StartFile;
  int m_PPI = 96;
};

}  // namespace kelo::app
