// kalvocfg-screenshots OUTDIR [en|de]: renders every page of the wizard and its dialogs, in English
// and German (or in the one language given), into OUTDIR/<nn>-<scene>-<en|de>.png, as a person
// would see them. Run it under a display
// server (scripts/screenshots uses Xvfb) with private settings folders: the agreement page is
// shown only while the agreement has not been accepted.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <vector>

#include "Kelo.Language.Helper.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"
#include "Screenshots.Scenes.h"

namespace {

using kelo::app::TMainForm;

void Settle(int ms = 60) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

bool Save(QWidget* w, const QString& path) {
  Settle();
  const QPixmap pm = w->grab();
  if (pm.isNull() || !pm.save(path, "PNG")) {
    std::fprintf(stderr, "kalvocfg-screenshots: could not write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Grabs the modal widget that `open` shows, then closes it with Escape semantics (reject).
bool SaveModal(const QString& path, const std::function<void()>& open) {
  bool ok = false, done = false;
  QTimer::singleShot(400, [&] {
    done = true;
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    ok = Save(w, path);
    w->close();
  });
  open();
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  Settle(100);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kalvocfg-screenshots OUTDIR [en|de]\n");
    return 2;
  }
  const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  if (!only.isEmpty() && only != QLatin1String("en") && only != QLatin1String("de")) {
    std::fprintf(stderr, "usage: kalvocfg-screenshots OUTDIR [en|de]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "kalvocfg-screenshots: cannot create %s\n", argv[1]);
    return 1;
  }
  kelo::app::InitializeProgram(app);
  kelo::app::TMainFormOptions options;
  options.CheckIntegrity = false;
  TMainForm form(options);
  form.resize(1100, 720);
  form.show();
  Settle(200);

  int failures = 0;
  // The language is chosen as a user does, from the settings menu.
  for (const auto& [action, suffix] : {std::pair{"ActionLanguageEnglish", "en"}, std::pair{"ActionLanguageGerman", "de"}}) {
    if (!only.isEmpty() && only != QLatin1String(suffix)) continue;
    form.findChild<QAction*>(action)->trigger();
    Settle();
    int number = 0;
    for (const auto& scene : kelo::app::ScreenshotScenes()) {
      const QString path = QStringLiteral("%1/%2-%3-%4.png")
                               .arg(out)
                               .arg(number++, 2, 10, QLatin1Char('0'))
                               .arg(QString::fromLatin1(scene.Name), QString::fromLatin1(suffix));
      bool ok = false;
      if (scene.Modal) {
        ok = SaveModal(path, [&] { scene.Modal(form); });
      } else {
        QWidget* w = scene.Show(form);
        ok = w && Save(w, path);
        if (scene.Hide) scene.Hide(form);
      }
      if (!ok) {
        std::fprintf(stderr, "kalvocfg-screenshots: scene %s (%s) failed\n", scene.Name, suffix);
        ++failures;
      }
    }
  }
  kelo::localization::TLanguageHelper::Instance().SetLanguage(kelo::localization::kLanguageAutomatic);
  return failures ? 1 : 0;
}
