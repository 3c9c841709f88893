/*
 * Keeps records in a SQLite file. Open checks the file, turns on the write-ahead log for writers,
 * and reads or makes the schema inside one immediate transaction. AddIn writes a record, its
 * findings rows and, for AddQueued, an outbox row, all in one more transaction. Listing, summaries
 * and the outbox reads build their WHERE clauses through FilterWhere with "?" placeholders, and
 * they decode rows through RowRecord, which depends on the column order of kRecordColumns.
 * TStatement wraps each prepared statement so that it is finalized on every return path, early
 * failures included.
 */
#include "SqliteStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Paths.h"
#include "StoreSql.h"

namespace kelo::records {

namespace {

// The schema of version 1, made in one transaction with its version.
constexpr const char* kSchemaV1 =
    "CREATE TABLE records ("
    " uuid TEXT PRIMARY KEY NOT NULL, started_us INTEGER NOT NULL, ended_us INTEGER NOT NULL, day TEXT NOT NULL,"
    " station TEXT NOT NULL, operator TEXT NOT NULL, serial TEXT NOT NULL, config_name TEXT NOT NULL,"
    " config_sha256 TEXT NOT NULL, verdict TEXT NOT NULL, exit_code INTEGER NOT NULL, reason TEXT NOT NULL,"
    " reason_text TEXT NOT NULL, signal TEXT NOT NULL, attempt INTEGER NOT NULL, info_before TEXT NOT NULL,"
    " info_after TEXT NOT NULL, steps TEXT NOT NULL, findings TEXT NOT NULL);"
    "CREATE INDEX records_started ON records(started_us);"
    "CREATE INDEX records_yield ON records(station, day, verdict);"
    "CREATE INDEX records_serial ON records(serial, started_us);"
    "CREATE INDEX records_attempt ON records(attempt, verdict);"
    "CREATE TABLE record_findings ("
    " uuid TEXT NOT NULL, started_us INTEGER NOT NULL, station TEXT NOT NULL, serial TEXT NOT NULL,"
    " rule TEXT NOT NULL, place TEXT NOT NULL, text TEXT NOT NULL);"
    "CREATE INDEX record_findings_rule ON record_findings(rule);"
    "CREATE TABLE outbox (uuid TEXT PRIMARY KEY NOT NULL);";

// A prepared statement, finalized when it goes.
class TStatement {
 public:
  // A failed prepare leaves FStmt null. Callers test Ok() before they bind or step, and
  // sqlite3_finalize in the destructor does nothing with null.
  TStatement(sqlite3* db, const std::string& sql) : FDb(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &FStmt, nullptr) != SQLITE_OK) FStmt = nullptr;
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  // Not copyable, because two copies would finalize one statement twice.
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  bool Ok() const { return FStmt != nullptr; }
  sqlite3_stmt* Get() const { return FStmt; }
  TStatement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(FStmt, i, v);
    return *this;
  }
  TStatement& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as the JSON strings bound
    // in AddIn may be destroyed before Step runs.
    sqlite3_bind_text(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLite counts parameters from 1. Each variant is bound through the overload for the type it
  // holds, int64_t or string.
  void BindAll(const std::vector<TSqlValue>& values, int first = 1) {
    for (size_t i = 0; i < values.size(); ++i)
      std::visit([&](const auto& v) { Bind(first + static_cast<int>(i), v); }, values[i]);
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(FStmt); }
  int64_t Int(int col) const { return sqlite3_column_int64(FStmt, col); }
  std::string Text(int col) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, col));
    // The length comes from sqlite3_column_bytes, so text with embedded NUL bytes is kept whole. A
    // NULL column gives the empty string.
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(FStmt, col))) : std::string();
  }
  // This is the connection's latest error, so it must be read before another call on the same
  // connection replaces it.
  std::string Error() const { return sqlite3_errmsg(FDb); }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// SQLite's placeholder carries no number, so the count FilterWhere passes is ignored.
std::string Question(size_t) { return "?"; }

// Column indexes follow kRecordColumns: uuid is 0, attempt is 14, and the four JSON columns are 15
// to 18. A change to that list must be made here as well.
TRecord RowRecord(const TStatement& s) {
  TRecord r;
  r.uuid = s.Text(0);
  r.started_us = s.Int(1);
  r.ended_us = s.Int(2);
  r.day = s.Text(3);
  r.station = s.Text(4);
  r.operator_name = s.Text(5);
  r.serial = s.Text(6);
  r.config_name = s.Text(7);
  r.config_sha256 = s.Text(8);
  r.verdict = s.Text(9);
  r.exit_code = static_cast<int>(s.Int(10));
  r.reason = s.Text(11);
  r.text = s.Text(12);
  r.signal = s.Text(13);
  r.attempt = static_cast<int>(s.Int(14));
  ParseInformationJson(s.Text(15), &r.before);
  ParseInformationJson(s.Text(16), &r.after);
  ParseStepsJson(s.Text(17), &r.steps);
  ParseFindingsJson(s.Text(18), &r.findings);
  return r;
}

// The parent folder of `path`, made where it is missing.
bool MakeParent(const std::string& path, std::string* error) {
  const auto slash = path.rfind('/');
  // A path with no slash lies in the current folder, and "/x" lies in the root, so in both cases
  // there is no folder to make.
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  if (platform::MakeDirs(dir)) return true;
  *error = "cannot make the folder " + dir + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::unique_ptr<TSqliteStore> TSqliteStore::Open(const std::string& path, bool write, std::string* error,
                                                 bool* newer) {
  if (newer) *newer = false;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A folder or device at the path is refused before SQLite tries to open it.
  if (exists && !S_ISREG(st.st_mode)) {
    *error = "the records file " + path + " is not a regular file";
    return nullptr;
  }
  if (!exists && !write) {
    *error = "no records at " + path + " (no station has written there)";
    return nullptr;
  }
  // Folders are made only for a new file; the folder of an existing file is already there.
  if (write && !exists && !MakeParent(path, error)) return nullptr;
  sqlite3* db = nullptr;
  const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  // SQLITE_OPEN_NOMUTEX means the connection must not be used by two threads at once. Stations are
  // kept apart by SQLite's file locking.
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = "cannot open the records file " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    // sqlite3_open_v2 can return a handle even when it fails, and that handle must still be
    // closed. Closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // From here on the store owns the handle, so each fail() return closes it through the
  // destructor.
  std::unique_ptr<TSqliteStore> store(new TSqliteStore(db, path));
  // Other stations may hold the file for a record's transaction: waited for, not refused.
  sqlite3_busy_timeout(db, 30000);
  std::string why;
  auto fail = [&](const std::string& text) -> std::unique_ptr<TSqliteStore> {
    *error = "the records file " + path + ": " + text;
    return nullptr;
  };
  if (write) {
    // The write-ahead log, each commit synced: a record committed survives a power cut.
    TStatement wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.Ok() || wal.Step() != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    if (wal.Text(0) != "wal") return fail("cannot keep a write-ahead log (journal mode " + wal.Text(0) + ")");
    if (!store->Exec("PRAGMA synchronous=FULL", &why)) return fail(why);
    // IMMEDIATE takes the write lock at once. Two stations opening an empty file together
    // therefore cannot both make the schema: the second waits through the busy timeout and then
    // finds version 1.
    if (!store->Exec("BEGIN IMMEDIATE", &why)) return fail(why);
  }
  int version = 0;
  {
    TStatement has(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'kalvo_schema'");
    if (!has.Ok() || has.Step() != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    if (has.Int(0) == 1) {
      TStatement v(db, "SELECT max(version) FROM kalvo_schema");
      if (!v.Ok() || v.Step() != SQLITE_ROW) return fail(sqlite3_errmsg(db));
      // The highest version recorded counts. An empty kalvo_schema table gives NULL, which Int
      // reads as 0.
      version = static_cast<int>(v.Int(0));
    } else {
      TStatement tables(db, "SELECT count(*) FROM sqlite_master");
      if (!tables.Ok() || tables.Step() != SQLITE_ROW) return fail(sqlite3_errmsg(db));
      // Any table at all means the file belongs to something else, so it is neither written nor
      // read.
      if (tables.Int(0) != 0) return fail("it is a SQLite database of something else (no table kalvo_schema)");
      if (!write) return fail("it holds no records (no table kalvo_schema)");
    }
  }
  // This is checked before anything is written, so a newer store is left as it was. The writer's
  // transaction is rolled back so that its lock is let go.
  if (version > kSchemaVersion) {
    if (newer) *newer = true;
    if (write) store->Exec("ROLLBACK", nullptr);
    return fail("its schema is version " + std::to_string(version) + ", newer than this kalvo's " +
                std::to_string(kSchemaVersion) + ": it was made by a newer kalvo; update kalvo to use it");
  }
  if (write) {
    if (version == 0) {
      // The schema tables and the version row go into the transaction begun above. A crash
      // therefore leaves either the file as it was or a complete version 1.
      if (!store->Exec(kSchemaV1, &why) || !store->Exec("CREATE TABLE kalvo_schema (version INTEGER NOT NULL)", &why) ||
          !store->Exec("INSERT INTO kalvo_schema VALUES (1)", &why)) {
        store->Exec("ROLLBACK", nullptr);
        return fail("cannot make the schema: " + why);
      }
    }
    // Migrations from older versions go here, one step per version, before the commit.
    if (!store->Exec("COMMIT", &why)) return fail(why);
  } else if (version < kSchemaVersion) {
    // A reader opened the file read-only and cannot migrate it, so an older schema is refused
    // until a writer opens it.
    return fail("its schema is version " + std::to_string(version) + ": a station of this kalvo migrates it");
  }
  return store;
}

// Every TStatement is local to a method and finalized by the time that method returns, which
// sqlite3_close needs before it can close the connection.
TSqliteStore::~TSqliteStore() { sqlite3_close(FDb); }

bool TSqliteStore::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(FDb, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // error may be null, as it is for the ROLLBACK calls. The message sqlite3_exec allocated is
  // preferred and then freed; freeing null does nothing.
  if (error) *error = message ? message : sqlite3_errmsg(FDb);
  sqlite3_free(message);
  return false;
}

bool TSqliteStore::Add(const TRecord& record, std::string* error, bool* added) {
  return AddIn(record, false, error, added);
}

bool TSqliteStore::AddQueued(const TRecord& record, std::string* error) { return AddIn(record, true, error, nullptr); }

bool TSqliteStore::AddIn(const TRecord& r, bool queued, std::string* error, bool* added) {
  if (added) *added = false;
  std::string why;
  // fail rolls back first, so a failed record leaves no partial rows and the write lock is let go.
  auto fail = [&](const std::string& text) {
    Exec("ROLLBACK", nullptr);
    *error = "cannot write the record to " + FsPath + ": " + text;
    return false;
  };
  // The write lock is taken before the duplicate check and the attempt count. No other station can
  // add a record for the same serial between the count and the insert; a lock held elsewhere is
  // waited for up to the busy timeout.
  if (!Exec("BEGIN IMMEDIATE", &why)) {
    *error = "cannot write the record to " + FsPath + ": " + why;
    return false;
  }
  {
    TStatement there(FDb, "SELECT 1 FROM records WHERE uuid = ?");
    if (!there.Ok()) return fail(sqlite3_errmsg(FDb));
    there.Bind(1, r.uuid);
    const int step = there.Step();
    // For a duplicate UUID nothing is written, outbox included. The call reports success with
    // *added false, so a station that sends a record again sees no error.
    if (step == SQLITE_ROW) return Exec("ROLLBACK", nullptr), true;  // kept once
    if (step != SQLITE_DONE) return fail(there.Error());
  }
  // The record's attempt among its serial number's records (by start), and those after it one more.
  int64_t attempt = 1;
  {
    // Records are ordered by (started_us, uuid), with uuid breaking ties so every station counts
    // the same way. Example: serial S has records started at 10 and 30, with attempts 1 and 2. A
    // late record started at 20 finds one record before it and gets attempt 2; the record at 30
    // becomes 3.
    TStatement count(FDb,
                     "SELECT count(*) FROM records WHERE serial = ? AND (started_us < ? OR (started_us = ? AND uuid < ?))");
    if (!count.Ok()) return fail(sqlite3_errmsg(FDb));
    count.Bind(1, r.serial).Bind(2, r.started_us).Bind(3, r.started_us).Bind(4, r.uuid);
    if (count.Step() != SQLITE_ROW) return fail(count.Error());
    attempt += count.Int(0);
    // Shifting the later records up by one in the same transaction keeps a serial's attempts at 1
    // to n, with no gaps and no repeats.
    TStatement later(FDb,
                     "UPDATE records SET attempt = attempt + 1 WHERE serial = ? AND (started_us > ? OR (started_us = ? AND uuid > ?))");
    if (!later.Ok()) return fail(sqlite3_errmsg(FDb));
    later.Bind(1, r.serial).Bind(2, r.started_us).Bind(3, r.started_us).Bind(4, r.uuid);
    if (later.Step() != SQLITE_DONE) return fail(later.Error());
  }
  {
    // There are nineteen placeholders, one per column of kRecordColumns, and the binds below must
    // follow the order of that list.
    TStatement insert(FDb, std::string("INSERT INTO records (") + kRecordColumns +
                               ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!insert.Ok()) return fail(sqlite3_errmsg(FDb));
    insert.Bind(1, r.uuid).Bind(2, r.started_us).Bind(3, r.ended_us).Bind(4, r.day).Bind(5, r.station);
    insert.Bind(6, r.operator_name).Bind(7, r.serial).Bind(8, r.config_name).Bind(9, r.config_sha256);
    insert.Bind(10, r.verdict).Bind(11, int64_t{r.exit_code}).Bind(12, r.reason).Bind(13, r.text).Bind(14, r.signal);
    insert.Bind(15, attempt).Bind(16, InformationJson(r.before)).Bind(17, InformationJson(r.after));
    insert.Bind(18, StepsJson(r.steps)).Bind(19, FindingsJson(r.findings));
    if (insert.Step() != SQLITE_DONE) return fail(insert.Error());
  }
  // Findings are also stored as rows of their own, each carrying the record's start, station and
  // serial. Summarize can then count and filter rules without parsing the JSON column.
  if (!r.findings.empty()) {
    TStatement finding(FDb,
                       "INSERT INTO record_findings (uuid, started_us, station, serial, rule, place, text) "
                       "VALUES (?,?,?,?,?,?,?)");
    if (!finding.Ok()) return fail(sqlite3_errmsg(FDb));
    for (const auto& f : r.findings) {
      // One prepared statement serves every finding. Resetting it lets it run again, and all seven
      // parameters are bound anew each time.
      sqlite3_reset(finding.Get());
      finding.Bind(1, r.uuid).Bind(2, r.started_us).Bind(3, r.station).Bind(4, r.serial);
      finding.Bind(5, f.rule).Bind(6, f.where).Bind(7, f.text);
      if (finding.Step() != SQLITE_DONE) return fail(finding.Error());
    }
  }
  // The outbox row commits together with the record, so a queued record is never stored without
  // its outbox row, nor the other way round.
  if (queued) {
    TStatement outbox(FDb, "INSERT INTO outbox (uuid) VALUES (?)");
    if (!outbox.Ok()) return fail(sqlite3_errmsg(FDb));
    outbox.Bind(1, r.uuid);
    if (outbox.Step() != SQLITE_DONE) return fail(outbox.Error());
  }
  // *added is set only after COMMIT succeeds. A failed commit is rolled back by fail.
  if (!Exec("COMMIT", &why)) return fail(why);
  if (added) *added = true;
  return true;
}

bool TSqliteStore::List(const TRecordFilter& filter, const std::function<bool(const TRecord&)>& each,
                        std::string* error) {
  const TSqlWhere w = FilterWhere(filter, Question);
  // The order is the one attempts are counted in. Rows are stepped one at a time, so a listing of
  // any length holds one record at a time.
  TStatement s(FDb, std::string("SELECT ") + kRecordColumns + " FROM records" + w.sql + " ORDER BY started_us, uuid");
  if (!s.Ok()) {
    *error = FsPath + ": " + sqlite3_errmsg(FDb);
    return false;
  }
  s.BindAll(w.params);
  for (;;) {
    const int step = s.Step();
    if (step == SQLITE_DONE) return true;
    if (step != SQLITE_ROW) {
      *error = FsPath + ": " + s.Error();
      return false;
    }
    // When `each` returns false the listing ends as a success, not as an error.
    if (!each(RowRecord(s))) return true;
  }
}

bool TSqliteStore::Summarize(const TRecordFilter& filter, TSummary* summary, std::string* error) {
  *summary = TSummary{};
  // run prepares, binds and steps one query, handing each row to `row`. The first failure sets
  // *error and ends the summary, leaving the figures already filled in *summary.
  auto run = [&](const std::string& sql, const std::vector<TSqlValue>& params,
                 const std::function<void(const TStatement&)>& row) {
    TStatement s(FDb, sql);
    if (!s.Ok()) {
      *error = FsPath + ": " + sqlite3_errmsg(FDb);
      return false;
    }
    s.BindAll(params);
    for (int step; (step = s.Step()) != SQLITE_DONE;) {
      if (step != SQLITE_ROW) {
        *error = FsPath + ": " + s.Error();
        return false;
      }
      row(s);
    }
    return true;
  };
  // One query per figure, each answered from an index.
  const TSqlWhere all = FilterWhere(filter, Question);
  // A comparison gives 0 or 1, so its sum counts passes. Yields come sorted by station, then day.
  if (!run("SELECT station, day, count(*), sum(verdict = 'pass') FROM records" + all.sql +
               " GROUP BY station, day ORDER BY station, day",
           all.params, [&](const TStatement& s) { summary->yields.push_back({s.Text(0), s.Text(1), s.Int(2), s.Int(3)}); }))
    return false;
  // A record with attempt 1 is a module's first test. Example: serial A tested twice and B once in
  // the window gives modules 2. When no row matches, sum gives NULL, which Int reads as 0.
  const TSqlWhere first = FilterWhere(filter, Question, "attempt = 1");
  if (!run("SELECT count(*), sum(verdict = 'pass') FROM records" + first.sql, first.params,
           [&](const TStatement& s) {
             summary->modules = s.Int(0);
             summary->first_pass = s.Int(1);
           }))
    return false;
  // Only one record per serial can have attempt 2, so a module retried several times is counted
  // once.
  const TSqlWhere second = FilterWhere(filter, Question, "attempt = 2");
  if (!run("SELECT count(*) FROM records" + second.sql, second.params,
           [&](const TStatement& s) { summary->several_attempts = s.Int(0); }))
    return false;
  // The highest attempt per serial within the filter is that module's attempt count. Serials with
  // more attempts come first, ties are ordered by serial, and at most kRetriedShown are returned.
  const TSqlWhere retried = FilterWhere(filter, Question, "attempt >= 2");
  // "+serial": the grouping is no reason to walk the serial numbers' index through every record;
  // the planner takes the index of the filter (attempt, start or station) and groups the few left.
  if (!run("SELECT serial, max(attempt) FROM records" + retried.sql + " GROUP BY +serial ORDER BY 2 DESC, 1 LIMIT " +
               std::to_string(kRetriedShown),
           retried.params, [&](const TStatement& s) { summary->retried.emplace_back(s.Text(0), s.Int(1)); }))
    return false;
  // The findings rows carry start, station and serial, so the same filter of time, station and
  // serial applies to them.
  const TSqlWhere findings = FilterWhere(filter, Question, {}, true);
  return run("SELECT rule, count(*) FROM record_findings" + findings.sql + " GROUP BY rule ORDER BY 2 DESC, 1",
             findings.params, [&](const TStatement& s) { summary->rules.emplace_back(s.Text(0), s.Int(1)); });
}

bool TSqliteStore::Pending(int limit, std::vector<TRecord>* records, std::string* error) {
  records->clear();
  // Outbox records come in the same start-then-uuid order as List. `limit` caps how many are read
  // in one call.
  TStatement s(FDb, std::string("SELECT ") + kRecordColumns +
                        " FROM records WHERE uuid IN (SELECT uuid FROM outbox) ORDER BY started_us, uuid LIMIT ?");
  if (!s.Ok()) {
    *error = FsPath + ": " + sqlite3_errmsg(FDb);
    return false;
  }
  s.Bind(1, int64_t{limit});
  for (int step; (step = s.Step()) != SQLITE_DONE;) {
    if (step != SQLITE_ROW) {
      *error = FsPath + ": " + s.Error();
      return false;
    }
    records->push_back(RowRecord(s));
  }
  return true;
}

// Deleting a uuid that is not in the outbox changes nothing and still succeeds, so marking a
// record twice does no harm.
bool TSqliteStore::MarkSent(const std::string& uuid, std::string* error) {
  TStatement s(FDb, "DELETE FROM outbox WHERE uuid = ?");
  if (!s.Ok()) {
    *error = FsPath + ": " + sqlite3_errmsg(FDb);
    return false;
  }
  s.Bind(1, uuid);
  if (s.Step() != SQLITE_DONE) {
    *error = FsPath + ": " + s.Error();
    return false;
  }
  return true;
}

int64_t TSqliteStore::PendingCount() {
  TStatement s(FDb, "SELECT count(*) FROM outbox");
  // -1 means the count could not be read, which a caller can tell apart from an empty outbox (0).
  return s.Ok() && s.Step() == SQLITE_ROW ? s.Int(0) : -1;
}

}  // namespace kelo::records
