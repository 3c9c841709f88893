// The update check against a small HTTP server of the test on 127.0.0.1: every kind of answer,
// the time limits, the once-per-day rule with the stored date, the settings it keeps, and what the
// Welcome page shows for each.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <memory>

#include "GuiTest.h"
#include "KeloUpdate.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"
#include "Registry.h"
#include "Update.Checker.h"

using namespace kelo::app;
using kelo::testing::WaitFor;
using namespace std::chrono;

namespace {

// A scripted HTTP server: each request gets the answer of the current behaviour.
class TTestServer {
 public:
  // bAnswer sends the stored status and body and closes; bRedirect sends a 302 to /moved; bSilent
  // never writes; bHuge sends 200 KiB with no Content-Length; bTrickle never finishes its body.
  enum TBehaviour { bAnswer, bRedirect, bSilent, bHuge, bTrickle };
  TTestServer() {
    // Port 0 lets the system pick a free port; Url reads it back through serverPort.
    EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
      // Drains every pending connection, since one newConnection signal may stand for several.
      while (QTcpSocket* s = FServer.nextPendingConnection()) {
        FSockets.push_back(s);
        // The socket is the context object, so the handler goes away with the socket.
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Serve(s); });
      }
    });
  }
  QString Url(const QString& path = "/software/Kalvocfg/1.0/Version.txt") const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(path);
  }
  void Answer(int status, const QByteArray& reason, const QByteArray& body) {
    FBehaviour = bAnswer;
    FStatus = status;
    FReason = reason;
    FBody = body;
  }
  void Set(TBehaviour b) { FBehaviour = b; }
  int Requests() const { return FRequests; }

 private:
  void Serve(QTcpSocket* s) {
    const QByteArray request = s->readAll();
    // Only a read that holds the blank line ending the headers counts as a request.
    if (!request.contains("\r\n\r\n")) return;
    ++FRequests;
    // The redirect target is answered with the stored answer whatever the behaviour, so a redirect
    // is followed to a real reply.
    const bool second = request.startsWith("GET /moved");
    switch (second ? bAnswer : FBehaviour) {
      case bAnswer:
        s->write("HTTP/1.1 " + QByteArray::number(FStatus) + " " + FReason + "\r\nContent-Length: " +
                 QByteArray::number(FBody.size()) + "\r\nConnection: close\r\n\r\n" + FBody);
        s->disconnectFromHost();
        break;
      case bRedirect:
        s->write("HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        s->disconnectFromHost();
        break;
      case bSilent:
        break;  // accepts and never answers
      case bHuge:
        // The socket stays open after the 200 KiB, so the body's end is never signalled.
        s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(200 * 1024, 'x'));
        break;
      case bTrickle: {
        // A body that never ends: a byte now and then, below every size limit.
        s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nversion=");
        // The timer is a child of the socket, so it stops writing when the socket is deleted; one
        // '9' every 100 ms.
        auto* t = new QTimer(s);
        QObject::connect(t, &QTimer::timeout, s, [s] { s->write("9"); });
        t->start(100);
        break;
      }
    }
  }

  QTcpServer FServer;
  std::vector<QTcpSocket*> FSockets;
  TBehaviour FBehaviour = bAnswer;
  int FStatus = 200;
  QByteArray FReason = "OK", FBody;
  int FRequests = 0;
};

struct TOutcome {
  bool received = false, failed = false;
  QString version, history, error;
  int code = 0;
};

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { InitializeProgram(*qApp); }
  // The callbacks hold o by reference, so o must outlive the checker; every test declares o before
  // the checker. Timeouts: 500 ms per transfer, 1500 ms overall.
  std::unique_ptr<TkeloUpdateChecker> Checker(TOutcome& o) {
    auto c = std::make_unique<TkeloUpdateChecker>();
    c->URL = FServer.Url();
    ::setenv("KALVO_UPDATE_URL", FServer.Url().toUtf8().constData(), 1);
    c->RegPath = kProgramRegistryKey;
    c->CheckType = uctOncePerDay;
    c->TransferTimeout_ms = 500;
    c->TotalTimeout_ms = 1500;
    c->OnUpdateReceived = [&o](const QString& v, const QString& h) {
      o.received = true;
      o.version = v;
      o.history = h;
    };
    c->OnUpdateCheckFailed = [&o](int code, const QString& text) {
      o.failed = true;
      o.code = code;
      o.error = text;
    };
    return c;
  }
  static bool Done(const TOutcome& o) { return o.received || o.failed; }
  static std::optional<std::string> Stored(const char* name) {
    kelo::platform::TRegistry reg;
    if (!reg.OpenKeyReadOnly(kProgramRegistryKey)) return std::nullopt;
    return reg.ReadString(name);
  }

  kelo::testing::TGuiEnvironment FEnv;
  TTestServer FServer;
};

}  // namespace

TEST_F(UpdateCheck, EveryKindOfAnswerEndsWithAResultOrAClearFailure) {
  struct Case {
    const char* name;
    std::function<void(TTestServer&)> setup;
    bool received;
    const char* version;
    int code;  // of a failure
  } cases[] = {
      {"newer", [](TTestServer& s) { s.Answer(200, "OK", "version=9.0\r\nhistoryURL=https://h/9\r\n"); }, true, "9.0", 0},
      {"same", [](TTestServer& s) { s.Answer(200, "OK", "version=1.0.0.0\r\n"); }, true, "1.0.0.0", 0},
      {"older", [](TTestServer& s) { s.Answer(200, "OK", "version=0.9\r\n"); }, true, "0.9", 0},
      {"404", [](TTestServer& s) { s.Answer(404, "Not Found", "<html>gone</html>"); }, false, "", 404},
      {"redirect", [](TTestServer& s) {
         s.Set(TTestServer::bRedirect);
         s.Answer(200, "OK", "version=7.1");
         // Answer resets the behaviour to bAnswer, so Set is called again afterwards to keep
         // redirecting while the stored answer serves /moved.
         s.Set(TTestServer::bRedirect);
       }, true, "7.1", 0},
      {"no version line", [](TTestServer& s) { s.Answer(200, "OK", "<html>maintenance</html>"); }, false, "", kErrorClient},
      {"silent", [](TTestServer& s) { s.Set(TTestServer::bSilent); }, false, "", kErrorTimeout},
      {"huge", [](TTestServer& s) { s.Set(TTestServer::bHuge); }, false, "", kErrorClient},
      {"never ends", [](TTestServer& s) { s.Set(TTestServer::bTrickle); }, false, "", kErrorClient},
  };
  // Each case gets a fresh checker and outcome against the same server; only the server's
  // behaviour changes between cases.
  for (const auto& c : cases) {
    c.setup(FServer);
    TOutcome o;
    auto checker = Checker(o);
    QElapsedTimer t;
    t.start();
    checker->CheckNow();
    ASSERT_TRUE(WaitFor([&] { return Done(o); }, 5000)) << c.name;
    // 3 s bounds even the silent and trickling cases, well above the 1500 ms total limit.
    EXPECT_LT(t.elapsed(), 3000) << c.name;
    EXPECT_EQ(o.received, c.received) << c.name << " " << o.error.toStdString();
    if (c.received) {
      EXPECT_EQ(o.version, c.version) << c.name;
      EXPECT_EQ(checker->Version(), c.version) << c.name;
    } else {
      EXPECT_EQ(o.code, c.code) << c.name << " " << o.error.toStdString();
      EXPECT_FALSE(o.error.isEmpty()) << c.name;
      EXPECT_TRUE(checker->Version().isEmpty()) << c.name;  // a failure changes no stored version
    }
  }
  // Nothing listens: the connection cannot be made.
  TOutcome o;
  auto checker = Checker(o);
  ::setenv("KALVO_UPDATE_URL", "http://127.0.0.1:9/Version.txt", 1);
  checker->CheckNow();
  ASSERT_TRUE(WaitFor([&] { return Done(o); }, 5000));
  EXPECT_EQ(o.code, kErrorCannotConnect) << o.error.toStdString();
}

TEST_F(UpdateCheck, OncePerDayFollowsTheStoredDateAndTheSettingsSurvive) {
  FServer.Answer(200, "OK", "version=1.0.0.0\nhistoryURL=https://h\n");
  // Writes the stored state as Loaded reads it. LastVersion and CheckType imitate an older
  // installation and are expected to vanish after Loaded.
  auto store = [](system_clock::time_point last, const char* version, int type) {
    kelo::platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProgramRegistryKey, true));
    reg.WriteBinary("LastUpdateCheck", kelo::update::DateTimeBytes(kelo::update::ToDateTime(last)));
    reg.WriteString("LatestVersion", version);
    reg.WriteInteger("UpdateCheck", type);
    reg.WriteString("LastVersion", "0.1");  // of an older installation
    reg.WriteInteger("CheckType", 1);
  };
  const auto now = system_clock::now();
  {
    store(now - hours(1), "1.0.0.0", 5);  // 5 is no check type: ignored
    TOutcome o;
    auto c = Checker(o);
    c->Loaded();
    EXPECT_EQ(c->CheckType, uctOncePerDay);
    // The stored date is an hour old, so the once-per-day rule holds back the request; the 100 ms
    // wait gives a stray request time to arrive.
    EXPECT_FALSE(c->Check());  // checked an hour ago
    QTest::qWait(100);
    EXPECT_EQ(FServer.Requests(), 0);
  }
  // The values of the older installation are gone; the date was written back in the binary form.
  kelo::platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kProgramRegistryKey));
  EXPECT_FALSE(reg.ValueExists("LastVersion"));
  EXPECT_FALSE(reg.ValueExists("CheckType"));
  // The date is stored as 8 bytes in the binary form.
  EXPECT_EQ(reg.ReadBinary("LastUpdateCheck")->size(), 8u);
  {
    // 25 hours exceeds a day, so Check sends exactly one request and records the date; the next
    // Check the same day returns false.
    store(now - hours(25), "1.0.0.0", 2);
    TOutcome o;
    auto c = Checker(o);
    c->Loaded();
    EXPECT_TRUE(c->Check());
    ASSERT_TRUE(WaitFor([&] { return Done(o); }, 5000));
    EXPECT_TRUE(o.received);
    EXPECT_EQ(FServer.Requests(), 1);
    EXPECT_FALSE(c->Check());  // a second check the same day sends nothing
  }
  {
    store(now - hours(1), "", 2);  // no version was ever received: check at once
    TOutcome o;
    auto c = Checker(o);
    c->Loaded();
    EXPECT_TRUE(c->Check());
    ASSERT_TRUE(WaitFor([&] { return Done(o); }, 5000));
  }
  {
    store(now - hours(1), "1.0.0.0", 0);  // manual: Check does nothing, CheckNow still downloads
    TOutcome o;
    auto c = Checker(o);
    c->Loaded();
    EXPECT_FALSE(c->Check());
    c->CheckNow();
    ASSERT_TRUE(WaitFor([&] { return Done(o); }, 5000));
    EXPECT_TRUE(o.received);
  }
}

TEST_F(UpdateCheck, AStartDelayRunsAfterItAndDestructionAbandonsIt) {
  FServer.Answer(200, "OK", "version=2.0\n");
  TOutcome o;
  auto c = Checker(o);
  // CheckNow with a start delay only arms the wait: after 100 ms of the 300 ms nothing has been
  // decided.
  c->StartDelay = 300;
  c->CheckNow();
  EXPECT_TRUE(c->Waiting());
  QTest::qWait(100);
  EXPECT_FALSE(Done(o));
  ASSERT_TRUE(WaitFor([&] { return Done(o); }, 5000));
  EXPECT_TRUE(o.received);
  // A checker destroyed during its delay sends nothing.
  const int before = FServer.Requests();
  c->StartDelay = 200;
  c->CheckNow();
  c.reset();
  // 400 ms is twice the 200 ms delay, so a request that survived the reset would have arrived.
  QTest::qWait(400);
  EXPECT_EQ(FServer.Requests(), before);
}

TEST_F(UpdateCheck, TheWelcomePageShowsWhatTheCheckFound) {
  ::setenv("KALVO_UPDATE_URL", FServer.Url().toUtf8().constData(), 1);
  kelo::platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProgramRegistryKey, true));
  // With the licence marked accepted the form is expected to open on the Welcome page.
  reg.WriteInteger("EULAAccepted", 1);
  struct Case {
    QByteArray body;
    int status;
    bool link;
    QString text;
  } cases[] = {
      {"version=9.0\nhistoryURL=https://h/9", 200, true, "A new Version 9.0 is available"},
      {"version=1.0.0.0", 200, false, ""},
      {"version=0.5", 200, false, ""},
      {"", 404, false, ""},
  };
  for (const auto& c : cases) {
    // Every run checks at once: nothing stored yet (the version is cleared between the runs).
    reg.WriteString("LatestVersion", "");
    FServer.Answer(c.status, c.status == 200 ? "OK" : "Not Found", c.body);
    TMainFormOptions options;
    options.CheckIntegrity = false;
    TMainForm f(options);
    f.show();
    auto* indicator = f.findChild<QWidget*>("pnlCheckForUpdate");
    auto* link = f.findChild<QLabel*>("lnkNewVersion");
    ASSERT_EQ(f.Wizard()->ActivePage(), f.Page(TMainForm::PageWelcome));
    EXPECT_TRUE(indicator->isVisible());  // the check runs after its start delay
    // The indicator hides once the check ends with any result; link and failure label are judged
    // only after that.
    ASSERT_TRUE(WaitFor([&] { return !indicator->isVisible(); }, 8000)) << c.body.toStdString();
    EXPECT_EQ(link->isVisible(), c.link) << c.body.toStdString();
    // A check that failed says so, where no newer version is shown.
    auto* failed = f.findChild<QLabel*>("lblUpdateCheckFailed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->isVisible(), c.status != 200) << c.body.toStdString();
    if (c.status != 200) {
      EXPECT_TRUE(failed->text().startsWith("The check for a new version failed:")) << failed->text().toStdString();
    }
    if (c.link) {
      EXPECT_TRUE(link->text().contains(c.text));
      QDialog* dlg = nullptr;
      // A newer version also opens NewVersionDialog; accepting it lets the form close before the
      // next case.
      EXPECT_TRUE(WaitFor([&] { return (dlg = f.findChild<QDialog*>("NewVersionDialog")) != nullptr; }));
      if (dlg) dlg->accept();
    }
    f.close();
  }
  // A failed check shows the version found before.
  reg.WriteString("LatestVersion", "9.5");
  // A date 48 hours old makes the check due, so the 500 answer is a real failure while 9.5 stays
  // on show.
  reg.WriteBinary("LastUpdateCheck", kelo::update::DateTimeBytes(kelo::update::ToDateTime(system_clock::now() - hours(48))));
  FServer.Answer(500, "Internal Server Error", "");
  TMainFormOptions options;
  options.CheckIntegrity = false;
  TMainForm f(options);
  f.show();
  auto* indicator = f.findChild<QWidget*>("pnlCheckForUpdate");
  ASSERT_TRUE(WaitFor([&] { return indicator->isVisible(); }, 2000));
  ASSERT_TRUE(WaitFor([&] { return !indicator->isVisible(); }, 8000));
  EXPECT_TRUE(f.findChild<QLabel*>("lnkNewVersion")->isVisible());
  EXPECT_TRUE(f.findChild<QLabel*>("lnkNewVersion")->text().contains("9.5"));
}
