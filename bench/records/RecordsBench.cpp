// A record's write time (one transaction each, as a station writes it) in a SQLite file and in a
// private PostgreSQL server, and the summary over 1,000,000 records in a SQLite file.
//
// The million records are made once (KALVO_BENCH_RECORDS names the file; default
// /tmp/kalvo-bench-records-1m.sqlite) from one record a station wrote, in one transaction: 8
// stations, 30 days, one module in 20 failed at its first attempt and taken again, one in 37 failed
// for good, each failure with a finding. `kalvo records --records FILE --summary` reads the same
// file (scripts/records-bench times it).
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "PgStore.h"
#include "PrivatePostgres.h"
#include "RecordStore.h"
#include "SqliteStore.h"
#include "TempDir.h"

namespace {

using namespace kelo::records;

// A record as a passing module leaves it: seven steps, the information before and after.
TRecord StationRecord(int n) {
  TRecord r;
  r.uuid = NewUuid();
  r.started_us = 1'767'225'600'000'000LL + static_cast<int64_t>(n) * 20'000'000;
  r.ended_us = r.started_us + 18'000'000;
  r.day = LocalDay(r.started_us);
  r.station = "L1-S" + std::to_string(n % 8);
  r.operator_name = "Ana";
  r.serial = "K-" + std::to_string(n);
  r.config_name = "line.kalv";
  r.config_sha256 = std::string(64, 'a');
  for (const char* step : {"detect", "serial", "information", "transmit", "follow", "verify", "check"})
    r.steps.push_back({step, true, "the module's messages match the configuration", 1234.5});
  r.before.read = r.after.read = true;
  r.before.module_id = r.after.module_id = 1;
  r.before.module_type = r.after.module_type = 44;
  r.before.board_type = r.after.board_type = 16;
  r.before.firmware = r.after.firmware = "Kelo Standard";
  r.before.baseboard = r.after.baseboard = "36:16|1|0|500|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0";
  r.before.firmware_block = r.after.firmware_block =
      "firmware=Kelo Standard\nversion=1.1.0.0\ndate=2024-01-01\nboardtype=16\nmodule_type=44\nserial=" + r.serial;
  r.verdict = kVerdictPass;
  return r;
}

std::string BenchFile() {
  const char* path = std::getenv("KALVO_BENCH_RECORDS");
  return path && *path ? path : "/tmp/kalvo-bench-records-1m.sqlite";
}

bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s\n", message ? message : "?");
  sqlite3_free(message);
  return false;
}

// The million records, made where the file is not there yet.
bool MillionRecords(std::string* error) {
  const std::string path = BenchFile();
  if (::access(path.c_str(), F_OK) == 0) return true;
  const std::string making = path + ".making";
  ::unlink(making.c_str());
  {
    auto store = TSqliteStore::Open(making, true, error);
    if (!store || !store->Add(StationRecord(0), error)) return false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(making.c_str(), &db) != SQLITE_OK) return *error = "cannot open " + making, false;
  // Every row from the one record: its texts kept, its identity, start, day, station, serial,
  // verdict and attempt made of its number n.
  const bool ok =
      Exec(db, "PRAGMA synchronous = OFF") && Exec(db, "BEGIN") &&
      Exec(db,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
           "INSERT INTO records SELECT printf('%08x-0000-4000-8000-%012x', i, i), started_us + i * 2592000 / 1000 * 1000,"
           " ended_us + i * 2592000 / 1000 * 1000,"
           " strftime('%Y-%m-%d', (started_us + i * 2592000 / 1000 * 1000) / 1000000, 'unixepoch'),"
           " 'L1-S' || (i % 8), operator, 'K-' || (i - (i % 20 = 19)), config_name, config_sha256,"
           " CASE WHEN i % 20 = 18 OR i % 37 = 0 THEN 'fail' ELSE 'pass' END,"
           " CASE WHEN i % 20 = 18 OR i % 37 = 0 THEN 9 ELSE 0 END,"
           " CASE WHEN i % 20 = 18 OR i % 37 = 0 THEN 'bus_mismatch' ELSE '' END, reason_text, signal,"
           " CASE WHEN i % 20 = 19 THEN 2 ELSE 1 END, info_before, info_after, steps, findings"
           " FROM n, records WHERE records.serial = 'K-0'") &&
      Exec(db,
           "INSERT INTO record_findings SELECT uuid, started_us, station, serial,"
           " CASE WHEN exit_code = 9 AND started_us % 3 = 0 THEN 'period' ELSE 'not_available' END, 'tempCh12', 'text'"
           " FROM records WHERE verdict = 'fail'") &&
      Exec(db, "COMMIT");
  sqlite3_close(db);
  if (!ok) return *error = "cannot fill " + making, false;
  if (::rename(making.c_str(), path.c_str()) != 0) return *error = "cannot rename " + making, false;
  return true;
}

void BM_SummaryOfAMillionRecords(benchmark::State& state) {
  std::string error;
  if (!MillionRecords(&error)) return state.SkipWithError(error.c_str());
  auto store = TSqliteStore::Open(BenchFile(), false, &error);
  if (!store) return state.SkipWithError(error.c_str());
  TSummary summary;
  for (auto _ : state) {
    if (!store->Summarize({}, &summary, &error)) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(summary);
  }
  state.counters["modules"] = static_cast<double>(summary.modules);
  state.counters["first_pass"] = static_cast<double>(summary.first_pass);
  state.counters["several_attempts"] = static_cast<double>(summary.several_attempts);
}
BENCHMARK(BM_SummaryOfAMillionRecords)->Unit(benchmark::kMillisecond)->Iterations(5);

// A record in one transaction, synchronous: the write a station waits for after each module.
void BM_WriteARecordSqlite(benchmark::State& state) {
  kelo::testing::TTempDir dir;
  std::string error;
  auto store = OpenStore(dir / "records.sqlite", true, &error);
  if (!store) return state.SkipWithError(error.c_str());
  int n = 0;
  for (auto _ : state)
    if (!store->Add(StationRecord(n++), &error)) return state.SkipWithError(error.c_str());
}
BENCHMARK(BM_WriteARecordSqlite)->Unit(benchmark::kMillisecond)->Iterations(500);

// The plant's database alone: one record, one transaction on the server.
void BM_WriteARecordPostgresServer(benchmark::State& state) {
  kelo::testing::TPrivatePostgres server;
  if (!server.Available()) return state.SkipWithError(server.Why().c_str());
  std::string error;
  auto store = TPgStore::Open(server.Url(), &error);
  if (!store) return state.SkipWithError(error.c_str());
  int n = 0;
  for (auto _ : state)
    if (!store->Add(StationRecord(n++), &error)) return state.SkipWithError(error.c_str());
}
BENCHMARK(BM_WriteARecordPostgresServer)->Unit(benchmark::kMillisecond)->Iterations(500);

// As a station writes to a plant's database: the record in the station's file first, then sent.
void BM_WriteARecordPostgres(benchmark::State& state) {
  kelo::testing::TPrivatePostgres server;
  if (!server.Available()) return state.SkipWithError(server.Why().c_str());
  kelo::testing::TTempDir dir;
  std::string error, warning;
  auto store = OpenStore(server.Url(), true, &error, nullptr, &warning, dir / "queue.sqlite");
  if (!store) return state.SkipWithError(error.c_str());
  int n = 0;
  for (auto _ : state) {
    if (!store->Add(StationRecord(n++), &error)) return state.SkipWithError(error.c_str());
    const std::string problem = store->Flush();
    if (!problem.empty()) return state.SkipWithError(problem.c_str());
  }
  if (store->Waiting() != 0) state.SkipWithError("records left unsent");
}
BENCHMARK(BM_WriteARecordPostgres)->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
