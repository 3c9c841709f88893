// The update checker: asks the maker's web server for the latest version text and reports the
// version and the address of its release notes. Remembers its check type and its last result in
// the registry store.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace kelo::app {

enum TkeloUpdateCheckType { uctManual = 0, uctEveryTime = 1, uctOncePerDay = 2 };

class TkeloUpdateChecker : public QObject {
  Q_OBJECT
 public:
  explicit TkeloUpdateChecker(QObject* parent = nullptr);
  ~TkeloUpdateChecker() override;

  QString URL;
  std::string RegPath;  // empty: nothing is read or written
  TkeloUpdateCheckType CheckType = uctManual;
  int StartDelay = 0;  // ms before a started check begins

  const QString& Version() const { return FLastVersion; }
  const QString& HistoryURL() const { return FLastHistoryURL; }

  // Reads the stored settings (a missing key or value keeps the default).
  void LoadSettings();
  // Writes the settings (called when the checker is destroyed).
  void SaveSettings() const;

  // The automatic check: false with uctManual; true when a check was started.
  bool Check();
  // Starts a check whatever CheckType says.
  void CheckNow();

  std::function<void(const QString& version, const QString& history_url)> OnUpdateReceived;
  std::function<void(int error_code, const QString& error_text)> OnUpdateCheckFailed;

 private:
  QString FLastVersion;
  QString FLastHistoryURL;
};

}  // namespace kelo::app
