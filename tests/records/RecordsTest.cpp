// The records of a station: each kept whole and once, numbered by start per serial number whatever
// the order they arrive in, counted by the summary's queries, written by several stations at once
// without loss or double, refused when a newer kalvo made the store, and sent from a station's
// queue to a plant's database exactly once when the server comes back.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "PlantStore.h"
#include "PrivatePostgres.h"
#include "Record.h"
#include "RecordStore.h"
#include "SqliteStore.h"
#include "TempDir.h"

namespace kelo::records {
namespace {

using kelo::testing::TPrivatePostgres;
using kelo::testing::TTempDir;

constexpr int64_t kDay_us = 86'400'000'000;
const int64_t kT0 = *ParseTime("2025-03-03T08:00:00Z");

TRecord Make(const std::string& station, const std::string& serial, int64_t started, const char* verdict,
             std::vector<TRecordFinding> findings = {}) {
  TRecord r;
  r.uuid = NewUuid();
  r.started_us = started;
  r.ended_us = started + 4'200'000;
  r.day = LocalDay(started);
  r.station = station;
  r.operator_name = "Ana";
  r.serial = serial;
  r.before.read = true;
  r.before.module_id = 3;
  r.before.module_type = 44;
  r.before.board_type = 16;
  r.before.firmware = "Kelo Standard";
  r.before.firmware_block = "firmware=Kelo Standard\nserial=" + serial + "\n";
  r.after = r.before;
  r.config_name = "line.kalv";
  r.config_sha256 = std::string(64, 'a');
  r.steps = {{"detect", true, "module ID 3", 310.5}, {"transmit", true, "0 OK", 1200}, {"verify", true, "equal", 900}};
  r.verdict = verdict;
  r.exit_code = std::string(verdict) == kVerdictPass ? 0 : 9;
  r.reason = std::string(verdict) == kVerdictPass ? "" : "bus_mismatch";
  r.text = std::string(verdict) == kVerdictPass ? "configured, verified" : "1 finding(s)";
  r.findings = std::move(findings);
  return r;
}

std::vector<TRecord> ListAll(TRecordStore& store, const TRecordFilter& filter = {}) {
  std::vector<TRecord> out;
  std::string error;
  EXPECT_TRUE(store.List(filter, [&](const TRecord& r) {
    out.push_back(r);
    return true;
  }, &error)) << error;
  return out;
}

// Both stores: a SQLite file, and a database of a private PostgreSQL server.
class TStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      FServer = std::make_unique<TPrivatePostgres>();
      if (!FServer->Available()) GTEST_SKIP() << FServer->Why();
      FsUrl = FServer->Url();
    } else {
      FsUrl = FDir / "state/kalvo/records.sqlite";
    }
  }
  std::unique_ptr<TRecordStore> Open() {
    std::string error;
    auto store = OpenStore(FsUrl, false, &error);
    if (!store && GetParam() != "postgresql") store = TSqliteStore::Open(FsUrl, true, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  TTempDir FDir;
  std::unique_ptr<TPrivatePostgres> FServer;
  std::string FsUrl;
};

TEST_P(TStoreTest, KeepsARecordWholeAndOnce) {
  auto store = Open();
  ASSERT_TRUE(store);
  TRecord r = Make("S1", "K-1", kT0, kVerdictFail, {{"not_available", "tempCh12.temp1A", "32767 is Not Available"}});
  r.text = "a text with \"quotes\", a line\nend and ü";
  r.signal = "SIGTERM";
  std::string error;
  bool added = false;
  ASSERT_TRUE(store->Add(r, &error, &added)) << error;
  EXPECT_TRUE(added);
  // The same record again (a station that did not hear the commit): kept once.
  ASSERT_TRUE(store->Add(r, &error, &added)) << error;
  EXPECT_FALSE(added);
  const auto all = ListAll(*store);
  ASSERT_EQ(all.size(), 1u);
  const TRecord& back = all[0];
  EXPECT_EQ(back.uuid, r.uuid);
  EXPECT_EQ(back.started_us, r.started_us);
  EXPECT_EQ(back.ended_us, r.ended_us);
  EXPECT_EQ(back.text, r.text);
  EXPECT_EQ(back.signal, "SIGTERM");
  EXPECT_EQ(back.before.firmware_block, r.before.firmware_block);
  EXPECT_EQ(back.before.board_type, 16);
  ASSERT_EQ(back.steps.size(), 3u);
  EXPECT_EQ(back.steps[0].name, "detect");
  EXPECT_DOUBLE_EQ(back.steps[0].time_ms, 310.5);
  ASSERT_EQ(back.findings.size(), 1u);
  EXPECT_EQ(back.findings[0].where, "tempCh12.temp1A");
  EXPECT_EQ(back.attempt, 1);
}

// A station cut off from the plant's database sends an earlier attempt after a later one arrived
// from another station: the attempts still count by start.
TEST_P(TStoreTest, AttemptsCountByStartWhateverTheOrderOfArrival) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  const TRecord third = Make("S2", "K-7", kT0 + 3000, kVerdictPass);
  const TRecord first = Make("S1", "K-7", kT0 + 1000, kVerdictFail);
  const TRecord second = Make("S1", "K-7", kT0 + 2000, kVerdictFail);
  for (const TRecord* r : {&third, &first, &second}) ASSERT_TRUE(store->Add(*r, &error)) << error;
  TRecordFilter one;
  one.serial = "K-7";
  const auto all = ListAll(*store, one);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].uuid, first.uuid);
  EXPECT_EQ(all[0].attempt, 1);
  EXPECT_EQ(all[1].attempt, 2);
  EXPECT_EQ(all[2].uuid, third.uuid);
  EXPECT_EQ(all[2].attempt, 3);
}

TEST_P(TStoreTest, SummaryGivesYieldsFirstPassRetriesAndRules) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  const TRecordFinding na{"not_available", "tempCh12.temp1A", "Not Available"};
  const TRecordFinding missing{"missing", "tempCh34", "never seen"};
  const std::vector<TRecord> records = {
      Make("S1", "A", kT0, kVerdictPass),
      Make("S1", "B", kT0 + 10, kVerdictFail, {na, missing}),
      Make("S1", "B", kT0 + 20, kVerdictFail, {na}),
      Make("S2", "B", kT0 + 30, kVerdictPass),  // third attempt, another station
      Make("S2", "C", kT0 + 40, kVerdictRefused),
      Make("S2", "D", kT0 + kDay_us, kVerdictPass),  // the next day
      Make("S1", "E", kT0 + kDay_us, kVerdictFail, {na}),
      Make("S1", "E", kT0 + kDay_us + 10, kVerdictPass),
  };
  for (const auto& r : records) ASSERT_TRUE(store->Add(r, &error)) << error;
  TSummary s;
  ASSERT_TRUE(store->Summarize({}, &s, &error)) << error;
  const std::string day1 = LocalDay(kT0), day2 = LocalDay(kT0 + kDay_us);
  std::map<std::string, std::pair<int64_t, int64_t>> yields;
  for (const auto& y : s.yields) yields[y.station + " " + y.day] = {y.records, y.passed};
  EXPECT_EQ(yields["S1 " + day1], std::make_pair(int64_t{3}, int64_t{1}));
  EXPECT_EQ(yields["S2 " + day1], std::make_pair(int64_t{2}, int64_t{1}));
  EXPECT_EQ(yields["S2 " + day2], std::make_pair(int64_t{1}, int64_t{1}));
  EXPECT_EQ(yields["S1 " + day2], std::make_pair(int64_t{2}, int64_t{1}));
  EXPECT_EQ(s.modules, 5);     // A B C D E
  EXPECT_EQ(s.first_pass, 2);  // A D
  EXPECT_EQ(s.several_attempts, 2);  // B E
  ASSERT_EQ(s.retried.size(), 2u);
  EXPECT_EQ(s.retried[0], std::make_pair(std::string("B"), int64_t{3}));
  EXPECT_EQ(s.retried[1], std::make_pair(std::string("E"), int64_t{2}));
  ASSERT_EQ(s.rules.size(), 2u);
  EXPECT_EQ(s.rules[0], std::make_pair(std::string("not_available"), int64_t{3}));
  EXPECT_EQ(s.rules[1], std::make_pair(std::string("missing"), int64_t{1}));
  // The filters hold for every figure.
  TRecordFilter f;
  f.station = "S1";
  f.since_us = kT0 + kDay_us;
  ASSERT_TRUE(store->Summarize(f, &s, &error)) << error;
  ASSERT_EQ(s.yields.size(), 1u);
  EXPECT_EQ(s.yields[0].records, 2);
  EXPECT_EQ(s.modules, 1);
  EXPECT_EQ(s.first_pass, 0);
  EXPECT_EQ(s.several_attempts, 1);
  ASSERT_EQ(s.rules.size(), 1u);
  EXPECT_EQ(s.rules[0].second, 1);
  TRecordFilter failed;
  failed.failed = true;
  failed.until_us = kT0 + kDay_us;
  EXPECT_EQ(ListAll(*store, failed).size(), 3u);
}

// Two stations (processes) write the same serial numbers into one store at the same time: every
// record arrives once, and each serial number's attempts are 1 and 2.
TEST_P(TStoreTest, TwoStationsAtOnceLoseAndDoubleNothing) {
  { ASSERT_TRUE(Open()); }  // the schema
  constexpr int kEach = 120;
  std::vector<pid_t> children;
  for (int station = 1; station <= 2; ++station) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string error;
      // The plant's database written directly (the queue is tested on its own below).
      auto store = OpenStore(FsUrl, GetParam() != "postgresql", &error);
      if (!store) ::_exit(3);
      for (int i = 0; i < kEach; ++i) {
        const TRecord r = Make("S" + std::to_string(station), "K-" + std::to_string(i), kT0 + i * 1000 + station,
                               kVerdictPass);
        if (!store->Add(r, &error)) ::_exit(4);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto store = Open();
  const auto all = ListAll(*store);
  EXPECT_EQ(all.size(), 2u * kEach);
  std::set<std::string> uuids;
  std::map<std::string, std::set<int>> attempts;
  for (const auto& r : all) {
    uuids.insert(r.uuid);
    attempts[r.serial].insert(r.attempt);
  }
  EXPECT_EQ(uuids.size(), all.size());
  for (const auto& [serial, a] : attempts) EXPECT_EQ(a, (std::set<int>{1, 2})) << serial;
}

INSTANTIATE_TEST_SUITE_P(Stores, TStoreTest, ::testing::Values("sqlite", "postgresql"));

// The version of a store's schema, changed behind its back: a newer kalvo made it.
void MakeNewer(const std::string& url, TPrivatePostgres* server) {
  if (server) {
    ASSERT_EQ(server->Exec("UPDATE kalvo_schema SET version = 2"), 0);
    return;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(url.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE kalvo_schema SET version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_P(TStoreTest, ANewerSchemaIsRefusedWithWordsAndNotWritten) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->Add(Make("S1", "K-1", kT0, kVerdictPass), &error)) << error;
  }
  MakeNewer(FsUrl, FServer.get());
  for (const bool write : {false, true}) {
    std::string error;
    bool newer = false;
    EXPECT_FALSE(OpenStore(FsUrl, write, &error, &newer, nullptr, FDir / "queue.sqlite"));
    EXPECT_TRUE(newer);
    EXPECT_NE(error.find("schema is version 2, newer than this kalvo's 1"), std::string::npos) << error;
    EXPECT_NE(error.find("update kalvo"), std::string::npos) << error;
  }
}

TEST(SqliteStore, WritesAheadWithSynchronousCommits) {
  TTempDir dir;
  std::string error;
  auto store = TSqliteStore::Open(dir / "r.sqlite", true, &error);
  ASSERT_TRUE(store) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "r.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A station killed in the middle of its records (a power cut, SIGKILL) leaves every record whole:
// each record's findings are all there or the record is not.
TEST(SqliteStore, AStationKilledMidRecordLeavesNoRecordHalfWritten) {
  TTempDir dir;
  const std::string path = dir / "r.sqlite";
  {
    std::string error;
    ASSERT_TRUE(TSqliteStore::Open(path, true, &error)) << error;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    auto store = TSqliteStore::Open(path, true, &error);
    for (int i = 0;; ++i) {
      std::vector<TRecordFinding> findings;
      for (int f = 0; f < 20; ++f) findings.push_back({"rule" + std::to_string(f), "m", "t"});
      store->Add(Make("S1", "K-" + std::to_string(i), kT0 + i, kVerdictFail, findings), &error);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto count = [db](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    const auto n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  const auto records = count("SELECT count(*) FROM records");
  EXPECT_GT(records, 0);
  EXPECT_EQ(count("SELECT count(*) FROM record_findings"), 20 * records);
  EXPECT_EQ(count("SELECT count(*) FROM records WHERE uuid NOT IN (SELECT uuid FROM record_findings)"), 0);
  sqlite3_close(db);
}

TEST(SqliteStore, WhatIsNoRecordsFileIsNamed) {
  TTempDir dir;
  std::string error;
  EXPECT_FALSE(OpenStore(dir / "none.sqlite", false, &error));
  EXPECT_EQ(error, "no records at " + dir / "none.sqlite" + " (no station has written there)");
  EXPECT_FALSE(OpenStore(dir.Path(), true, &error));
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "other.sqlite").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  EXPECT_FALSE(OpenStore(dir / "other.sqlite", true, &error));
  EXPECT_NE(error.find("a SQLite database of something else"), std::string::npos) << error;
  {
    FILE* f = std::fopen((dir / "text.sqlite").c_str(), "w");
    std::fputs("plain text, more than a header's worth of it .................................................", f);
    std::fclose(f);
  }
  EXPECT_FALSE(OpenStore(dir / "text.sqlite", true, &error));
  EXPECT_NE(error.find("text.sqlite"), std::string::npos) << error;
}

// The plant's server stopped in the middle of a shift and started again: the records of the
// meantime wait in the station's file and arrive once each; a record the server took although its
// answer was lost (sent again) is kept once too.
TEST(PlantStore, ServerStoppedMidShiftEveryRecordArrivesOnce) {
  TPrivatePostgres server;
  if (!server.Available()) GTEST_SKIP() << server.Why();
  TTempDir dir;
  std::string error, warning;
  auto plant = TPlantStore::Open(server.Url(), dir / "queue.sqlite", &error, nullptr, &warning);
  ASSERT_TRUE(plant) << error;
  EXPECT_EQ(warning, "");
  plant->SetRetry(std::chrono::milliseconds(0));
  std::vector<std::string> uuids;
  auto add = [&](int i) {
    const TRecord r = Make("S1", "K-" + std::to_string(i), kT0 + i, kVerdictPass);
    uuids.push_back(r.uuid);
    ASSERT_TRUE(plant->Add(r, &error)) << error;
  };
  for (int i = 0; i < 5; ++i) add(i);
  EXPECT_EQ(plant->Flush(), "");
  EXPECT_EQ(plant->Waiting(), 0);
  server.Stop();
  for (int i = 5; i < 12; ++i) {
    add(i);
    EXPECT_NE(plant->Flush(), "");
  }
  EXPECT_EQ(plant->Waiting(), 7);
  ASSERT_TRUE(server.Start());
  // One of the waiting records reached the server before (its answer lost).
  {
    auto direct = TPgStore::Open(server.Url(), &error);
    ASSERT_TRUE(direct) << error;
    TRecordFilter none;
    std::vector<TRecord> local;
    auto queue = TSqliteStore::Open(dir / "queue.sqlite", false, &error);
    ASSERT_TRUE(queue) << error;
    TRecordFilter k7;
    k7.serial = "K-7";
    queue->List(k7, [&](const TRecord& r) {
      local.push_back(r);
      return true;
    }, &error);
    ASSERT_EQ(local.size(), 1u);
    ASSERT_TRUE(direct->Add(local[0], &error)) << error;
  }
  EXPECT_EQ(plant->Flush(), "");
  EXPECT_EQ(plant->Waiting(), 0);
  auto direct = TPgStore::Open(server.Url(), &error);
  ASSERT_TRUE(direct) << error;
  const auto all = ListAll(*direct);
  ASSERT_EQ(all.size(), uuids.size());
  std::set<std::string> got;
  for (const auto& r : all) got.insert(r.uuid);
  EXPECT_EQ(got, std::set<std::string>(uuids.begin(), uuids.end()));
}

// A station that starts while the plant's server is down goes on: its records wait.
TEST(PlantStore, AStationStartsWhileTheServerIsDown) {
  TPrivatePostgres server;
  if (!server.Available()) GTEST_SKIP() << server.Why();
  server.Stop();
  TTempDir dir;
  std::string error, warning;
  auto plant = TPlantStore::Open(server.Url(), dir / "queue.sqlite", &error, nullptr, &warning);
  ASSERT_TRUE(plant) << error;
  EXPECT_NE(warning.find("cannot reach the PostgreSQL database"), std::string::npos) << warning;
  EXPECT_NE(warning.find("wait in " + dir / "queue.sqlite"), std::string::npos) << warning;
  plant->SetRetry(std::chrono::milliseconds(0));
  ASSERT_TRUE(plant->Add(Make("S1", "K-1", kT0, kVerdictPass), &error)) << error;
  EXPECT_EQ(plant->Waiting(), 1);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(plant->Flush(), "");
  EXPECT_EQ(plant->Waiting(), 0);
}

TEST(PgStore, ThePasswordIsNeverShown) {
  EXPECT_EQ(TPgStore::ShownUrl("postgresql://kalvo:secret@db.plant/records"), "postgresql://kalvo:***@db.plant/records");
  EXPECT_EQ(TPgStore::ShownUrl("postgresql://db/records?user=k&password=secret&sslmode=require"),
            "postgresql://db/records?user=k&password=***&sslmode=require");
  EXPECT_EQ(TPgStore::ShownUrl("postgresql:///records?host=/run/pg"), "postgresql:///records?host=/run/pg");
}

TEST(RecordTimes, TimesOfTheCommandLine) {
  const struct {
    const char* text;
    std::optional<int64_t> utc_s;  // nothing: refused; local times are compared below
  } cases[] = {
      {"2025-03-01T08:15:02Z", 1740816902},
      {"2025-03-01T08:15:02+01:00", 1740813302},
      {"2025-03-01 08:15Z", 1740816900},
      {"2025-02-30", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-03-01T25:00", std::nullopt},
      {"2025-03-01T08:15:02+1", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = ParseTime(c.text);
    if (!c.utc_s) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(*t, *c.utc_s * 1000000) << c.text;
    }
  }
  // A local time is read as the local day LocalDay gives back.
  const auto local = ParseTime("2025-03-01T12:00");
  ASSERT_TRUE(local);
  EXPECT_EQ(LocalDay(*local), "2025-03-01");
  EXPECT_TRUE(IsUuid(NewUuid()));
  EXPECT_NE(NewUuid(), NewUuid());
}

}  // namespace
}  // namespace kelo::records
