// main of the GUI tests: the application on Qt's offscreen platform, then every test. A modal
// dialog that nobody answers within 20 s fails the test and is closed, so no test hangs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a private runtime folder (and says so on every start without one, as on CI).
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QTimer watchdog;
  QPointer<QWidget> modal;
  QElapsedTimer since;
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (w != modal) {
      modal = w;
      since.start();
      return;
    }
    if (w && since.elapsed() > 20000) {
      const auto* box = qobject_cast<QMessageBox*>(w);
      ADD_FAILURE() << "an unanswered modal dialog: " << w->objectName().toStdString() << " "
                    << (box ? (box->text() + " / " + box->informativeText()).toStdString() : std::string());
      w->close();
    }
  });
  watchdog.start(100);
  return RUN_ALL_TESTS();
}
