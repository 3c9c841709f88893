#include "Update.Checker.h"

#include <QTimer>

#include "Registry.h"

namespace kelo::app {

TkeloUpdateChecker::TkeloUpdateChecker(QObject* parent) : QObject(parent) {}

TkeloUpdateChecker::~TkeloUpdateChecker() { SaveSettings(); }

void TkeloUpdateChecker::LoadSettings() {
  if (RegPath.empty()) return;
  platform::TRegistry reg;
  if (!reg.OpenKeyReadOnly(RegPath)) return;
  if (const auto t = reg.ReadInteger("UpdateCheck"); t && *t >= 0 && *t <= 2) CheckType = TkeloUpdateCheckType(*t);
  if (const auto v = reg.ReadString("LatestVersion")) FLastVersion = QString::fromStdString(*v);
  if (const auto h = reg.ReadString("LatestHistoryURL")) FLastHistoryURL = QString::fromStdString(*h);
}

void TkeloUpdateChecker::SaveSettings() const {
  if (RegPath.empty()) return;
  platform::TRegistry reg;
  if (!reg.OpenKey(RegPath, true)) return;
  reg.WriteInteger("UpdateCheck", int(CheckType));
  reg.WriteString("LatestVersion", FLastVersion.toStdString());
  reg.WriteString("LatestHistoryURL", FLastHistoryURL.toStdString());
}

bool TkeloUpdateChecker::Check() { return false; }

void TkeloUpdateChecker::CheckNow() {
  // No request is made yet: report at once that nothing could be checked.
  QTimer::singleShot(0, this, [this] {
    if (OnUpdateCheckFailed) OnUpdateCheckFailed(12007, QString());
  });
}

}  // namespace kelo::app
