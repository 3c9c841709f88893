// The scenes of the screenshot tool: each puts the main window into one state a user meets (a
// page, an open menu, a dialog) and names the widget to picture. Pages and dialogs add their
// scenes here.
#pragma once

#include <QTreeWidget>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QMenu>
#include <QToolButton>
#include <functional>
#include <vector>

#include "AfxTools.h"
#include "Communication.Classes.h"
#include "Dialog.BitTiming.h"
#include "Dialog.BitrateManager.h"
#include "DroxBitrateManager.h"
#include "Page.Base.h"
#include "Widget.Bitrate.h"
#include "Page.Detect.h"
#include "Config.Classes.h"
#include "Page.Hardware.h"
#include "Widget.LED.h"
#include "Page.LEDs.h"
#include "Page.Live.h"
#include "Page.Save.h"
#include "Page.Temperatures.h"
#include "Page.Transmit.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"

namespace kelo::app {

// A scene sets either Show, with an optional Hide, or Modal, and never both. Scenes run in vector
// order on one window, so a scene may rely on the state the previous scene left behind.
struct TScreenshotScene {
  // The name becomes part of the file name. For example, "open-file" is the fourth scene (number
  // 03), so in English it is saved as 03-open-file-en.png.
  const char* Name;
  // Brings the window into the state and returns the widget to picture.
  std::function<QWidget*(TMainForm&)> Show;
  // Leaves the state again (optional).
  std::function<void(TMainForm&)> Hide;
  // Instead of Show: opens a modal dialog; the tool pictures and closes it.
  std::function<void(TMainForm&)> Modal;
};

// Runs the event loop until `done` holds or `timeout_ms` passed.
inline bool SceneWait(const std::function<bool()>& done, int timeout_ms) {
  // done is tested before each round of events, so a condition that already holds returns at once
  // without processing any events.
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // done is tested once more, so the result tells whether the condition held or time ran out. A
  // condition that never holds turns this into a plain wait of timeout_ms.
  return done();
}

// The list is built fresh on each call. The bus scenes from can-connection to module-at-work walk
// the wizard with Next, each starting where the previous one stopped, so their order matters.
inline std::vector<TScreenshotScene> ScreenshotScenes() {
  // Presses the wizard's Next button, as a user moving on would.
  auto next = [](TMainForm& f) { f.Wizard()->Click(controls::bkNext); };
  // Makes a Show function that only switches to the page with the given index and returns the
  // whole window to picture.
  auto page = [](int index) {
    return [index](TMainForm& f) -> QWidget* {
      f.Wizard()->SetActivePage(f.Page(index));
      return &f;
    };
  };
  std::vector<TScreenshotScene> scenes = {
      {"agreement", page(TMainForm::PageEULA), nullptr, nullptr},
      {"welcome", page(TMainForm::PageWelcome), nullptr, nullptr},
      {"open", page(TMainForm::PageOpen), nullptr, nullptr},
      {"open-file",
       [](TMainForm& f) -> QWidget* {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageOpen));
         // The radio button is clicked rather than set, so the page reacts as it would to a user.
         // The Hide below clicks rbNewFile to put the page on the other choice again.
         f.findChild<QRadioButton*>("rbOpenFile")->click();
         return &f;
       },
       [](TMainForm& f) { f.findChild<QRadioButton*>("rbNewFile")->click(); }, nullptr},
      {"temperatures", page(TMainForm::PageTemp), nullptr, nullptr},
      {"temperatures-editing",
       [](TMainForm& f) -> QWidget* {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageTemp));
         QTableWidget* grid = f.TemperaturesFrame()->Grid();
         grid->setFocus();
         // Starts editing the cell in row 0 of the data-type column; Hide ends the edit with
         // StopEditing(false).
         grid->setCurrentCell(0, f.TemperaturesFrame()->ColumnOf(model::ectDataType));
         grid->edit(grid->currentIndex());
         return &f;
       },
       [](TMainForm& f) { f.TemperaturesFrame()->StopEditing(false); }, nullptr},
      {"led-settings", page(TMainForm::PageLED), nullptr, nullptr},
      {"led-temperature-dialog", nullptr, nullptr,
       [](TMainForm& f) {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageLED));
         // This call opens the dialog. The tool grabs the active modal widget after 400 ms and
         // then closes it.
         f.LedsFrame()->Led(0)->EditRange(2);
       }},
      {"save", page(TMainForm::PageSave), nullptr, nullptr},
      {"save-existing-files",
       [](TMainForm& f) -> QWidget* {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageSave));
         // A file is written into this folder first, so that the Save page, once pointed at that
         // file, finds an existing one. The folder lies under the system's temporary path.
         const QString folder = QDir::tempPath() + QStringLiteral("/kalvo-screenshots");
         QDir().mkpath(folder);
         const std::string target = (folder + QStringLiteral("/Bench 1.kalv")).toStdString();
         f.Objects().Configuration.SaveToFile(target, false);
         f.findChild<QRadioButton*>("rbSaveFile")->click();
         f.SaveFrame()->ChooseTarget(QString::fromStdString(target));
         return &f;
       },
       [](TMainForm& f) {
         f.SaveFrame()->ResetToDefault();
       },
       nullptr},
      // The bus pages as a user walks them: droxd and two simulated modules run on hardware 1.
      {"can-connection",
       [next](TMainForm& f) -> QWidget* {
         // Starts from the Save page and presses Next once; the next scenes press Next again from
         // wherever this one stopped.
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageSave));
         next(f);
         return &f;
       },
       nullptr, nullptr},
      {"hardware-bitrate",
       [next](TMainForm& f) -> QWidget* {
         next(f);
         return &f;
       },
       nullptr, nullptr},
      {"hardware-bitrate-differs",
       [](TMainForm& f) -> QWidget* {
         auto* list = f.HardwareFrame()->BitrateFrame()->findChild<QComboBox*>("cbBitrate");
         // Moves one row down, clamped to the last row: with 5 rows and row 4 current, min(4, 5)
         // keeps row 4. Hide moves one row up, clamped at row 0.
         list->setCurrentIndex(std::min(list->count() - 1, list->currentIndex() + 1));
         return &f;
       },
       [](TMainForm& f) {
         auto* list = f.HardwareFrame()->BitrateFrame()->findChild<QComboBox*>("cbBitrate");
         list->setCurrentIndex(std::max(0, list->currentIndex() - 1));
       },
       nullptr},
      {"module-detection",
       [next](TMainForm& f) -> QWidget* {
         next(f);
         // Waits up to 20 s for the communication client to stop running, so the page is pictured
         // after whatever Next started on the client has ended.
         SceneWait([&f] { return !f.Objects().Communication.Running(); }, 20000);
         return &f;
       },
       nullptr, nullptr},
      {"transmit",
       [next](TMainForm& f) -> QWidget* {
         // Module 1 (the one whose sensors the script scenario drives) is the one configured.
         auto* list = f.DetectFrame()->ModuleList();
         // Row i of the list is paired with modules.Items(i); a null item is skipped, and each row
         // whose module has ModuleID 1 is selected.
         const auto& modules = f.Objects().Communication.DetectedModules();
         for (int i = 0; i < list->topLevelItemCount(); ++i) {
           const auto* m = modules.Items(i);
           if (m && m->ModuleID() == 1) {
             list->setCurrentItem(list->topLevelItem(i));
             list->topLevelItem(i)->setSelected(true);
           }
         }
         next(f);
         // Waits up to 30 s for the Transmit page to stop running before the window is pictured.
         SceneWait([&f] { return !f.TransmitFrame()->Running(); }, 30000);
         return &f;
       },
       nullptr, nullptr},
      // The module at work: module 1 ramps sensor 1A (scripts/screenshots starts it so); the view
      // records for a while before it is pictured.
      {"module-at-work",
       [next](TMainForm& f) -> QWidget* {
         // Next is pressed only while the Transmit page is still active, so a wizard that has
         // already moved on is not pushed past the live page.
         if (f.Wizard()->ActivePage() == f.Page(TMainForm::PageTransmit)) next(f);
         // A condition that never holds makes this a fixed 12 s pause that keeps events flowing
         // while the view records.
         SceneWait([] { return false; }, 12000);
         f.LiveFrame()->Refresh();
         return &f;
       },
       nullptr, nullptr},
      {"finish", page(TMainForm::PageFinish), nullptr, nullptr},
      {"settings-menu",
       [](TMainForm& f) -> QWidget* {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageWelcome));
         auto* button = f.findChild<QToolButton*>("SettingsButton");
         // The menu pops up at the button's bottom-left corner, as a click would open it. Events
         // then run for 150 ms so that the menu is painted before the menu itself, not the window,
         // is returned.
         f.SettingsMenu()->popup(button->mapToGlobal(QPoint(0, button->height())));
         QElapsedTimer t;
         t.start();
         while (t.elapsed() < 150) QApplication::processEvents();
         return f.SettingsMenu();
       },
       [](TMainForm& f) { f.SettingsMenu()->hide(); }, nullptr},
      {"welcome-new-version",
       [](TMainForm& f) -> QWidget* {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageWelcome));
         f.ShowVersionState(QStringLiteral("9.1.0.0"), QStringLiteral("https://www.kelo.example/history"));
         return &f;
       },
       [](TMainForm& f) { f.ShowVersionState(QStringLiteral("0.1"), QString()); }, nullptr},
      {"new-version-dialog", nullptr, nullptr,
       [](TMainForm& f) {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageWelcome));
         f.UpdateReceived(QStringLiteral("9.1.0.0"), QStringLiteral("https://www.kelo.example/history"));
         // This line runs only once UpdateReceived has returned.
         f.ShowVersionState(QStringLiteral("0.1"), QString());
       }},
      {"close-confirmation", nullptr, nullptr,
       [](TMainForm& f) {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageOpen));
         f.close();
       }},
      {"bit-timing-can-fd", nullptr, nullptr,
       [](TMainForm& f) {
         // The nominal half of the default CAN FD pair is the dialog's starting value.
         bitrates::TDroxBitrateInfo info = bitrates::TBitrate::DefaultFd().m_nominalBitrate;
         ShowBitTimingConfigurationDialog(&f, info);
       }},
      {"bit-timing-sja1000", nullptr, nullptr,
       [](TMainForm& f) {
         bitrates::TDroxBitrateInfo info;
         info.Initialize(uint16_t(0x001C));
         ShowBitTimingConfigurationDialogSJA1000(&f, info);
       }},
      {"bitrate-manager", nullptr, nullptr,
       [](TMainForm& f) {
         auto& b = f.BitrateManager().Bitrates();
         // Both lists are filtered at 80 MHz, and the first entry of each is passed, or null when
         // that list is empty.
         const auto nominal = b.Filter(bitrates::btNominal, 80000000u);
         const auto data = b.Filter(bitrates::btData, 80000000u);
         ShowBitrateManagerDialog(&f, f.BitrateManager(), nullptr, nominal.empty() ? nullptr : nominal.front(),
                                  data.empty() ? nullptr : data.front());
       }},
      {"bitrate-manager-classic", nullptr, nullptr,
       [](TMainForm& f) { ShowBitrateManagerDialogClassic(&f, f.BitrateManager(), nullptr, bitrates::btSJA1000, false); }},
      {"discard-changes", nullptr, nullptr,
       [](TMainForm&) {
         // Only the message box itself is pictured. The tool closes it, and the result of
         // AfxMsgBox is not used.
         AfxMsgBox(LocMessage("Main_DiscardChangesTitle"), LocMessage("Main_DiscardChangesMessage"), mtWarning,
                   mbOK | mbCancel);
       }},
  };
  return scenes;
}

}  // namespace kelo::app
