// The update checker: downloads the version text from the maker's web server (one GET on Qt
// Network, redirects followed, time limits so that no check hangs), reads the latest version and
// the address of its release notes, and reports them on the GUI thread. Remembers how often to
// check and what it found last in the registry store. It never downloads or installs anything else.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace kelo::app {

enum TkeloUpdateCheckType { uctManual = 0, uctEveryTime = 1, uctOncePerDay = 2 };
enum TkeloUpdateFileFormat { uffJenkinsVersion = 0, uffXmlVersion = 1 };

// Error codes of a failed check that never reached an HTTP answer (the system's internet codes).
inline constexpr int kErrorTimeout = 12002;
inline constexpr int kErrorNameNotResolved = 12007;
inline constexpr int kErrorCannotConnect = 12029;
// A client error after the connection (a broken or oversized answer).
inline constexpr int kErrorClient = 500;

class TkeloUpdateChecker : public QObject {
  Q_OBJECT
 public:
  explicit TkeloUpdateChecker(QObject* parent = nullptr);
  // Writes the settings and abandons a pending delayed start.
  ~TkeloUpdateChecker() override;

  // The address of the version text; the environment variable KALVO_UPDATE_URL overrides it.
  QString URL;
  std::string RegPath;  // empty: nothing is read or written
  bool CheckAfterConstruction = false;
  TkeloUpdateCheckType CheckType = uctManual;
  int StartDelay = 0;  // ms before a started check begins its work
  // Limits of one check: no answer for this long ends it, and so does a whole check that takes longer.
  int TransferTimeout_ms = 10000;
  int TotalTimeout_ms = 20000;
  // The largest version text taken (a version text is a few lines).
  qint64 MaxBodyBytes = 64 * 1024;

  TkeloUpdateFileFormat FileFormat() const { return FFileFormat; }
  // uffXmlVersion is refused with a message box; the format stays uffJenkinsVersion.
  void SetFileFormat(TkeloUpdateFileFormat format);

  const QString& Version() const { return FLastVersion; }
  const QString& HistoryURL() const { return FLastHistoryURL; }
  std::chrono::system_clock::time_point LastCheck() const { return FLastCheck; }
  bool Finished() const { return FFinished; }
  bool Waiting() const;  // a delayed start is pending
  int LastStatusCode() const { return FLastStatusCode; }
  const QString& LastStatusText() const { return FLastStatusText; }
  // The address a check uses (URL, or KALVO_UPDATE_URL when set).
  QString EffectiveURL() const;

  // Reads the stored settings (a missing key or value keeps the default); then, with
  // CheckAfterConstruction and a check type other than manual, the automatic check.
  void Loaded();
  // Writes the settings, deleting the values of older versions.
  void SaveSettings() const;

  // The automatic check: false with uctManual; true when a check was started.
  bool Check();
  // Starts a check whatever CheckType says.
  void CheckNow();

  // A check was started (by Check or CheckNow); one of the two below follows.
  std::function<void()> OnCheckStarted;
  std::function<void(const QString& version, const QString& history_url)> OnUpdateReceived;
  std::function<void(int error_code, const QString& error_text)> OnUpdateCheckFailed;

  // For tests: the clock of the once-per-day rule.
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };

 private:
  void Start();
  void Request();
  void Completed();
  void Failed(int code, const QString& text);

  TkeloUpdateFileFormat FFileFormat = uffJenkinsVersion;
  std::chrono::system_clock::time_point FLastCheck;
  QString FLastVersion;
  QString FLastHistoryURL;
  bool FFinished = true;
  int FLastStatusCode = 0;
  QString FLastStatusText;
  QNetworkAccessManager* FHttp = nullptr;
  QPointer<QNetworkReply> FReply;
  QTimer* FDeadline = nullptr;
  QByteArray FBuffer;
  bool FTooLarge = false;
  bool FTimedOut = false;
  QTimer* FDelay = nullptr;  // StartDelay before a started check sends its request
};

}  // namespace kelo::app
