// Helpers of the GUI tests: private settings folders, answering a modal box as a user would, and
// waiting for a condition while the event loop runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "TempDir.h"

namespace kelo::testing {

// Points the registry store, the application-data folder and droxd's runtime folder at a private
// folder for the test's life.
class TGuiEnvironment {
 public:
  TGuiEnvironment() {
    ::setenv("KELO_REGISTRY_DIR", (FDir / "registry").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (FDir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
    ::setenv("DROX_RUNTIME_DIR", (FDir / "drox").c_str(), 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
  }
  const TTempDir& Dir() const { return FDir; }

 private:
  TTempDir FDir;
};

// Runs the event loop until `done` holds or `timeout_ms` passed; true when it holds.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

// Answers the next modal message box that appears within `timeout_ms` by clicking `button`, and
// records its text. Call before the action that opens the box.
class TModalAnswer {
 public:
  explicit TModalAnswer(QMessageBox::StandardButton button, int timeout_ms = 5000) : FButton(button) {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this, timeout_ms] {
      if (FElapsed.elapsed() > timeout_ms) {
        FTimer.stop();
        return;
      }
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      FTimer.stop();
      FfSeen = true;
      FsText = box->text();
      FsInformative = box->informativeText();
      FsTitle = box->windowTitle();
      if (QAbstractButton* b = box->button(FButton))
        b->click();
      else
        box->reject();
    });
    FElapsed.start();
    FTimer.start();
  }
  bool Seen() const { return FfSeen; }
  const QString& Text() const { return FsText; }
  const QString& Informative() const { return FsInformative; }
  const QString& Title() const { return FsTitle; }

 private:
  QMessageBox::StandardButton FButton;
  QTimer FTimer;
  QElapsedTimer FElapsed;
  bool FfSeen = false;
  QString FsText, FsInformative, FsTitle;
};

}  // namespace kelo::testing
