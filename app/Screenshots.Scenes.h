// The scenes of the screenshot tool: each puts the main window into one state a user meets (a
// page, an open menu, a dialog) and names the widget to picture. Pages and dialogs add their
// scenes here.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QToolButton>
#include <functional>
#include <vector>

#include "AfxTools.h"
#include "Frame.Base.h"
#include "KeloWizardCtrl.h"
#include "Main.h"

namespace kelo::app {

struct TScreenshotScene {
  const char* Name;
  // Brings the window into the state and returns the widget to picture.
  std::function<QWidget*(TMainForm&)> Show;
  // Leaves the state again (optional).
  std::function<void(TMainForm&)> Hide;
  // Instead of Show: opens a modal dialog; the tool pictures and closes it.
  std::function<void(TMainForm&)> Modal;
};

inline std::vector<TScreenshotScene> ScreenshotScenes() {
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
      {"temperatures", page(TMainForm::PageTemp), nullptr, nullptr},
      {"led-settings", page(TMainForm::PageLED), nullptr, nullptr},
      {"save", page(TMainForm::PageSave), nullptr, nullptr},
      {"can-connection", page(TMainForm::PageCAN), nullptr, nullptr},
      {"hardware-bitrate", page(TMainForm::PageHardware), nullptr, nullptr},
      {"module-detection", page(TMainForm::PageDetect), nullptr, nullptr},
      {"transmit", page(TMainForm::PageTransmit), nullptr, nullptr},
      {"finish", page(TMainForm::PageFinish), nullptr, nullptr},
      {"settings-menu",
       [](TMainForm& f) -> QWidget* {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageWelcome));
         auto* button = f.findChild<QToolButton*>("SettingsButton");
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
         f.ShowVersionState(QStringLiteral("0.1"), QString());
       }},
      {"close-confirmation", nullptr, nullptr,
       [](TMainForm& f) {
         f.Wizard()->SetActivePage(f.Page(TMainForm::PageOpen));
         f.close();
       }},
      {"discard-changes", nullptr, nullptr,
       [](TMainForm&) {
         AfxMsgBox(LocMessage("Main_DiscardChangesTitle"), LocMessage("Main_DiscardChangesMessage"), mtWarning,
                   mbOK | mbCancel);
       }},
  };
  return scenes;
}

}  // namespace kelo::app
