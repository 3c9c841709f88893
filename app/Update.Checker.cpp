/*
 * Fetches a version text over HTTP or HTTPS with Qt Network and reports the version and history
 * address it holds, or an error code and text, through the callback members. Check and CheckNow
 * lead to Start, which calls Request at once or after StartDelay through the single-shot FDelay
 * timer. Request sends one GET and arms FDeadline, and Completed runs on the reply's finished
 * signal and either stores the result or calls Failed. FFinished is false from the moment a
 * request is sent until Completed or Failed runs, and Start and Request refuse a second request
 * meanwhile. Loaded reads the check type, the last check time, the version and the address from
 * the registry key, and SaveSettings, which the destructor also runs, writes them back.
 */
#include "Update.Checker.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "KeloUpdate.h"
#include "Registry.h"

namespace kelo::app {

using namespace std::chrono;

TkeloUpdateChecker::TkeloUpdateChecker(QObject* parent) : QObject(parent) {
  // The last check starts a full day in the past, so until Loaded reads a stored date the checker
  // acts as if no check was made during the last day.
  FLastCheck = system_clock::now() - hours(24);
  FDeadline = new QTimer(this);
  FDeadline->setSingleShot(true);
  FDelay = new QTimer(this);
  FDelay->setSingleShot(true);
  connect(FDelay, &QTimer::timeout, this, [this] { Request(); });
  // The deadline covers the whole check. FTimedOut is set before aborting because abort makes the
  // reply finish at once, and Completed must report the timeout rather than the cancellation error
  // the abort leaves.
  connect(FDeadline, &QTimer::timeout, this, [this] {
    if (!FReply) return;
    FTimedOut = true;
    FReply->abort();
  });
}

TkeloUpdateChecker::~TkeloUpdateChecker() {
  FDelay->stop();
  if (FReply) {
    // Disconnecting before the abort keeps the finished signal that abort emits from reaching
    // Completed and the callbacks while the checker is being destroyed.
    FReply->disconnect(this);
    FReply->abort();
  }
  SaveSettings();
}

void TkeloUpdateChecker::SetFileFormat(TkeloUpdateFileFormat format) {
  if (format == uffXmlVersion) {
    QMessageBox::critical(nullptr, QStringLiteral("TkeloUpdateChecker"),
                          QStringLiteral("uffXmlVersion is currently not supported"));
    return;
  }
  FFileFormat = format;
}

QString TkeloUpdateChecker::EffectiveURL() const {
  // An unset and an empty KALVO_UPDATE_URL both fall back to URL.
  const QString env = qEnvironmentVariable("KALVO_UPDATE_URL");
  return env.isEmpty() ? URL : env;
}

// Only the pending delay counts here; a request already sent shows up through Finished instead.
bool TkeloUpdateChecker::Waiting() const { return FDelay->isActive(); }

void TkeloUpdateChecker::Loaded() {
  if (!RegPath.empty()) {
    platform::TRegistry reg;
    if (reg.OpenKeyReadOnly(RegPath)) {
      // Values 0 to 2 are taken; anything else keeps the type.
      if (const auto t = reg.ReadInteger("UpdateCheck"); t && *t >= 0 && *t <= 2) CheckType = TkeloUpdateCheckType(*t);
      if (const auto b = reg.ReadBinary("LastUpdateCheck"))
        if (const auto days = update::DateTimeFromBytes(*b)) FLastCheck = update::FromDateTime(*days);
      if (const auto v = reg.ReadString("LatestVersion")) FLastVersion = QString::fromStdString(*v);
      if (const auto h = reg.ReadString("LatestHistoryURL")) FLastHistoryURL = QString::fromStdString(*h);
    }
  }
  // The automatic check runs only after the store is read, so the stored CheckType and last date
  // decide whether it starts.
  if (CheckAfterConstruction && CheckType != uctManual) Check();
}

void TkeloUpdateChecker::SaveSettings() const {
  if (RegPath.empty()) return;
  platform::TRegistry reg;
  if (!reg.OpenKey(RegPath, true)) return;
  // The values under older names are removed first, so the key never holds an old name beside its
  // new one.
  for (const char* old : {"CheckType", "LastOVC", "LastVersion", "LastHistoryURL"})
    if (reg.ValueExists(old)) reg.DeleteValue(old);
  reg.WriteInteger("UpdateCheck", int(CheckType));
  reg.WriteBinary("LastUpdateCheck", update::DateTimeBytes(update::ToDateTime(FLastCheck)));
  reg.WriteString("LatestVersion", FLastVersion.toStdString());
  reg.WriteString("LatestHistoryURL", FLastHistoryURL.toStdString());
}

bool TkeloUpdateChecker::Check() {
  switch (CheckType) {
    case uctManual: return false;
    case uctEveryTime: Start(); return true;
    case uctOncePerDay:
      // A run that never received a version checks at once.
      if (FLastVersion.isEmpty()) FLastCheck = Now() - hours(24);
      if (!update::OncePerDayDue(Now(), FLastCheck, true)) return false;
      Start();
      return true;
  }
  // Reached only with a CheckType outside the enumeration, for example one cast from an unexpected
  // integer.
  return false;
}

void TkeloUpdateChecker::CheckNow() { Start(); }

void TkeloUpdateChecker::Start() {
  // OnCheckStarted fires even when a download is under way and Start then returns without starting
  // another one.
  if (OnCheckStarted) OnCheckStarted();
  if (!FFinished) return;  // a download is under way
  // A StartDelay of zero or less requests at once. With 3000, the request comes from FDelay's
  // timeout 3 s later, and Request tests FFinished again at that moment.
  if (StartDelay <= 0) {
    Request();
    return;
  }
  // The delay runs on the GUI thread's timer: no thread of its own, and a checker destroyed
  // meanwhile takes its timer with it.
  FDelay->start(StartDelay);
}

void TkeloUpdateChecker::Request() {
  if (!FFinished) return;
  const QUrl url(EffectiveURL());
  // Only valid http and https addresses pass. An empty URL, or a file or ftp address, fails with
  // kErrorNameNotResolved without any network access.
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
    Failed(kErrorNameNotResolved, QStringLiteral("The address of the version text is not valid: %1").arg(EffectiveURL()));
    return;
  }
  // The manager is made on first use, parented to the checker, and reused by later checks.
  if (!FHttp) FHttp = new QNetworkAccessManager(this);
  // The per-request state is reset before sending, so a buffer or flag left by the previous check
  // cannot affect this one.
  FFinished = false;
  FBuffer.clear();
  FTooLarge = false;
  FTimedOut = false;
  QNetworkRequest request(url);
  // Redirects are followed, at most 5 of them, but never from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  // The transfer timeout ends a reply that stalls for TransferTimeout_ms, while FDeadline bounds
  // the whole check at TotalTimeout_ms even when data keeps trickling in.
  request.setTransferTimeout(TransferTimeout_ms);
  FReply = FHttp->get(request);
  connect(FReply, &QNetworkReply::readyRead, this, [this] {
    if (!FReply) return;
    FBuffer += FReply->readAll();
    // The body is counted as it arrives. With MaxBodyBytes at 65536, a 70000-byte answer is
    // aborted as soon as the buffer passes the limit, and Completed then reports it as too large.
    if (FBuffer.size() > MaxBodyBytes) {
      FTooLarge = true;
      FReply->abort();
    }
  });
  connect(FReply, &QNetworkReply::finished, this, [this] { Completed(); });
  FDeadline->start(TotalTimeout_ms);
}

void TkeloUpdateChecker::Completed() {
  FDeadline->stop();
  QNetworkReply* reply = FReply;
  if (!reply) return;
  // FReply is cleared before anything is reported, so a later deadline timeout or a repeated
  // finished signal finds nothing to act on.
  FReply = nullptr;
  // deleteLater is used because the reply is still emitting the finished signal that led here.
  reply->deleteLater();
  FFinished = true;
  if (!FTooLarge) FBuffer += reply->readAll();
  const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Without any HTTP answer the status attribute is invalid and status stays 0, which selects the
  // connection-error branch below.
  const int status = status_attr.isValid() ? status_attr.toInt() : 0;
  const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  const QNetworkReply::NetworkError error = reply->error();

  // Both of these cases were ended by abort, so they are tested before the network error, which
  // would otherwise show only as OperationCanceledError.
  if (FTooLarge) return Failed(kErrorClient, QStringLiteral("The answer of the server is larger than a version text"));
  if (FTimedOut) return Failed(kErrorClient, QStringLiteral("The server did not finish its answer in time"));
  if (status == 0 && error != QNetworkReply::NoError) {
    // No HTTP answer at all: the connection could not be made.
    switch (error) {
      case QNetworkReply::HostNotFoundError: return Failed(kErrorNameNotResolved, reply->errorString());
      case QNetworkReply::TimeoutError:
      case QNetworkReply::OperationCanceledError: return Failed(kErrorTimeout, reply->errorString());
      case QNetworkReply::ConnectionRefusedError:
      case QNetworkReply::RemoteHostClosedError:
      case QNetworkReply::TemporaryNetworkFailureError:
      case QNetworkReply::NetworkSessionFailedError:
      case QNetworkReply::UnknownNetworkError:
      case QNetworkReply::ProxyConnectionRefusedError:
      case QNetworkReply::ProxyNotFoundError: return Failed(kErrorCannotConnect, reply->errorString());
      default: return Failed(kErrorClient, reply->errorString());
    }
  }
  FLastStatusCode = status;
  FLastStatusText = reason;
  // Any status other than 200, such as 404 or 204, goes to the callback with the HTTP status as
  // its code and without Failed. FFinished is already true, and FLastCheck is not advanced.
  if (status != 200) {
    if (OnUpdateCheckFailed) OnUpdateCheckFailed(status, reason.isEmpty() ? reply->errorString() : reason);
    return;
  }
  if (error != QNetworkReply::NoError) return Failed(kErrorClient, reply->errorString());
  // Only a 200 answer without a network error advances the last check time; every failure leaves
  // FLastCheck as it was.
  FLastCheck = Now();
  // Parse: nothing for an empty body; a version text without a version changes nothing.
  // An answer without a version keeps the stored one; it is reported, so that nobody waits for it.
  if (FFileFormat != uffJenkinsVersion) return;
  const auto text = update::ReadVersionText(std::string_view(FBuffer.constData(), size_t(FBuffer.size())));
  if (text.Version.empty()) return Failed(kErrorClient, QStringLiteral("The answer of the server holds no version"));
  FLastVersion = QString::fromStdString(text.Version);
  FLastHistoryURL = QString::fromStdString(text.HistoryURL);
  if (OnUpdateReceived) OnUpdateReceived(FLastVersion, FLastHistoryURL);
}

void TkeloUpdateChecker::Failed(int code, const QString& text) {
  FFinished = true;
  FLastStatusCode = code;
  FLastStatusText = text;
  if (OnUpdateCheckFailed) OnUpdateCheckFailed(code, text);
}

}  // namespace kelo::app
