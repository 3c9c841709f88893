/*
 * Stores test records in a PostgreSQL database through libpq, which is opened with dlopen at run
 * time, so a missing library becomes an error message instead of a failed start. Open connects,
 * takes a transaction-scoped advisory lock, reads the schema version and creates the tables when
 * there are none; it refuses a schema newer than kSchemaVersion. Add writes one record in a
 * transaction serialized per serial number and renumbers the attempts of later runs of that
 * serial. List streams rows one at a time into a callback, and Summarize runs several aggregate
 * queries. TConnection owns the PGconn and TResult owns each PGresult, so every return path frees
 * them.
 */
#include "PgStore.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "StoreSql.h"

namespace kelo::records {

namespace {

// libpq's functions, loaded once.
struct TLibPq {
  // Each member has the exact type of the libpq function of the same name (decltype of its
  // declaration), so calls through these pointers are checked against libpq-fe.h.
  decltype(&PQconnectdbParams) connectdbParams = nullptr;
  decltype(&PQstatus) status = nullptr;
  decltype(&PQerrorMessage) errorMessage = nullptr;
  decltype(&PQfinish) finish = nullptr;
  decltype(&PQexecParams) execParams = nullptr;
  decltype(&PQsendQueryParams) sendQueryParams = nullptr;
  decltype(&PQsetSingleRowMode) setSingleRowMode = nullptr;
  decltype(&PQgetResult) getResult = nullptr;
  decltype(&PQresultStatus) resultStatus = nullptr;
  decltype(&PQresultErrorMessage) resultErrorMessage = nullptr;
  decltype(&PQresultErrorField) resultErrorField = nullptr;
  decltype(&PQclear) clear = nullptr;
  decltype(&PQntuples) ntuples = nullptr;
  decltype(&PQgetvalue) getvalue = nullptr;
  decltype(&PQgetlength) getlength = nullptr;
  decltype(&PQsetNoticeProcessor) setNoticeProcessor = nullptr;
  // Empty when every symbol was found; otherwise only the first failure. Open checks it before any
  // pointer is used.
  std::string error;
};

// The library is opened at most once per process, thread-safely through call_once. The handle is
// not closed here, so the pointers stay valid. When dlopen fails, every pointer stays null and
// only error is set.
const TLibPq& LibPq() {
  static TLibPq lib;
  static std::once_flag once;
  std::call_once(once, [] {
    // RTLD_NOW resolves all symbols at load time, so a broken library fails here and not at a
    // later call. RTLD_LOCAL keeps libpq's symbols out of the global namespace.
    void* h = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = ::dlerror();
      lib.error = "libpq (the PostgreSQL client library, Debian package libpq5) cannot be loaded: " +
                  std::string(e ? e : "not found");
      return;
    }
    // The cast target is the member's own pointer type, taken from the reference f. After a
    // missing name, the remaining names are still looked up.
    auto load = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(h, name));
      if (!f && lib.error.empty()) lib.error = std::string("libpq lacks ") + name;
    };
    load(lib.connectdbParams, "PQconnectdbParams");
    load(lib.status, "PQstatus");
    load(lib.errorMessage, "PQerrorMessage");
    load(lib.finish, "PQfinish");
    load(lib.execParams, "PQexecParams");
    load(lib.sendQueryParams, "PQsendQueryParams");
    load(lib.setSingleRowMode, "PQsetSingleRowMode");
    load(lib.getResult, "PQgetResult");
    load(lib.resultStatus, "PQresultStatus");
    load(lib.resultErrorMessage, "PQresultErrorMessage");
    load(lib.resultErrorField, "PQresultErrorField");
    load(lib.clear, "PQclear");
    load(lib.ntuples, "PQntuples");
    load(lib.getvalue, "PQgetvalue");
    load(lib.getlength, "PQgetlength");
    load(lib.setNoticeProcessor, "PQsetNoticeProcessor");
  });
  return lib;
}

// libpq's texts end with a line end; one line for our messages.
std::string OneLine(const char* text) {
  // A null text becomes empty. For example, "ERROR: x\n  detail\n" loses its trailing line end,
  // and its inner one turns into a space: "ERROR: x   detail".
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

// libpq's positional placeholders are 1-based: Dollar(3) is "$3". FilterWhere is given this
// function to number its parameters.
std::string Dollar(size_t n) { return "$" + std::to_string(n); }

// The first schema, run statement by statement inside Open's transaction. The last statement
// stores version 1, which Open reads back on later connections. record_findings holds one row per
// finding, tied to its record by uuid.
constexpr const char* kSchemaV1[] = {
    "CREATE TABLE records ("
    " uuid TEXT PRIMARY KEY NOT NULL, started_us BIGINT NOT NULL, ended_us BIGINT NOT NULL, day TEXT NOT NULL,"
    " station TEXT NOT NULL, operator TEXT NOT NULL, serial TEXT NOT NULL, config_name TEXT NOT NULL,"
    " config_sha256 TEXT NOT NULL, verdict TEXT NOT NULL, exit_code INTEGER NOT NULL, reason TEXT NOT NULL,"
    " reason_text TEXT NOT NULL, signal TEXT NOT NULL, attempt INTEGER NOT NULL, info_before TEXT NOT NULL,"
    " info_after TEXT NOT NULL, steps TEXT NOT NULL, findings TEXT NOT NULL)",
    "CREATE INDEX records_started ON records(started_us)",
    "CREATE INDEX records_yield ON records(station, day, verdict)",
    "CREATE INDEX records_serial ON records(serial, started_us)",
    "CREATE INDEX records_attempt ON records(attempt, verdict)",
    "CREATE TABLE record_findings ("
    " uuid TEXT NOT NULL REFERENCES records(uuid), started_us BIGINT NOT NULL, station TEXT NOT NULL,"
    " serial TEXT NOT NULL, rule TEXT NOT NULL, place TEXT NOT NULL, text TEXT NOT NULL)",
    "CREATE INDEX record_findings_rule ON record_findings(rule)",
    "CREATE TABLE kalvo_schema (version INTEGER NOT NULL)",
    "INSERT INTO kalvo_schema VALUES (1)",
};
// The advisory lock under which the schema is made and migrated.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(4237001)";

}  // namespace

// Destroying the connection closes it through finish, so a TPgStore's lifetime is its
// connection's.
struct TPgStore::TConnection {
  PGconn* conn = nullptr;
  ~TConnection() {
    if (conn) LibPq().finish(conn);
  }

  // A result that clears itself.
  struct TResult {
    // Null when there is no result. The move operations hand ownership over and null the source,
    // so each PGresult is cleared once.
    PGresult* r = nullptr;
    ~TResult() {
      if (r) LibPq().clear(r);
    }
    TResult() = default;
    TResult(TResult&& o) noexcept : r(o.r) { o.r = nullptr; }
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;
    TResult& operator=(TResult&& o) noexcept {
      if (this != &o) {
        if (r) LibPq().clear(r);
        r = o.r;
        o.r = nullptr;
      }
      return *this;
    }
    int Rows() const { return LibPq().ntuples(r); }
    // Copies getlength bytes, so a value holding zero bytes stays whole. Row and column are not
    // checked: callers must stay within Rows() and their query's columns.
    std::string Text(int row, int col) const {
      return std::string(LibPq().getvalue(r, row, col), static_cast<size_t>(LibPq().getlength(r, row, col)));
    }
    // Decimal text parse; text that is not a number yields 0.
    int64_t Int(int row, int col) const { return std::strtoll(LibPq().getvalue(r, row, col), nullptr, 10); }
  };

  // Runs one statement with text parameters; false with *error.
  bool Exec(const std::string& sql, const std::vector<TSqlValue>& params, TResult* out, std::string* error,
            std::string* state = nullptr) {
    // Every parameter goes as text, with no type array, so the server infers each type from the
    // statement. texts must outlive values, whose pointers point into it.
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const auto& p : params)
      texts.push_back(std::holds_alternative<int64_t>(p) ? std::to_string(std::get<int64_t>(p)) : std::get<std::string>(p));
    std::vector<const char*> values;
    for (const auto& t : texts) values.push_back(t.c_str());
    TResult r;
    // The final 0 asks for results in text format, which is what Text and Int read.
    r.r = LibPq().execParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
    // A null result (out of memory, connection lost) counts as a fatal error; its message then
    // comes from the connection.
    const auto st = r.r ? LibPq().resultStatus(r.r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      *error = OneLine(r.r ? LibPq().resultErrorMessage(r.r) : LibPq().errorMessage(conn));
      // When the result carries no message, the connection's message is used instead.
      if (error->empty()) *error = OneLine(LibPq().errorMessage(conn));
      if (state) {
        // The SQLSTATE is a five-character code, such as "23505" for a unique violation, which Add
        // tests.
        const char* s = r.r ? LibPq().resultErrorField(r.r, PG_DIAG_SQLSTATE) : nullptr;
        *state = s ? s : "";
      }
      return false;
    }
    // On failure *out is left as it was. On success it takes ownership, and the result it held
    // before is cleared.
    if (out) *out = std::move(r);
    return true;
  }
  bool Exec(const std::string& sql, std::string* error) { return Exec(sql, {}, nullptr, error); }
  // Errors of ROLLBACK are dropped: it also runs when no transaction is open or the connection is
  // gone, and the caller reports its own error.
  void Rollback() {
    std::string ignored;
    Exec("ROLLBACK", &ignored);
  }
};

TPgStore::TPgStore(std::unique_ptr<TConnection> c, std::string shown)
    : FConnection(std::move(c)), FsShown(std::move(shown)) {}

TPgStore::~TPgStore() = default;

std::string TPgStore::ShownUrl(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto at = url.find('@', scheme + 3);
  const auto slash = url.find('/', scheme + 3);
  // An '@' counts only when it comes before the first '/' after the scheme; a later one belongs to
  // the path or the query.
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) {
    // A password given as a parameter is left out too.
    const auto p = url.find("password=");
    if (p == std::string::npos) return url;
    const auto end = url.find('&', p);
    return url.substr(0, p) + "password=***" + (end == std::string::npos ? "" : url.substr(end));
  }
  const auto colon = url.find(':', scheme + 3);
  // A user given without a password (no ':' before '@') is shown as written.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + ":***" + url.substr(at);
}

// Only libpq's status is checked; no query is sent, so a server that went away unnoticed still
// reads as not broken.
bool TPgStore::Broken() const { return LibPq().status(FConnection->conn) != CONNECTION_OK; }

std::unique_ptr<TPgStore> TPgStore::Open(const std::string& url, std::string* error, bool* newer) {
  // *newer turns true only for a schema that is too new, so the caller can tell that case from
  // other failures.
  if (newer) *newer = false;
  const std::string shown = ShownUrl(url);
  const TLibPq& pq = LibPq();
  if (!pq.error.empty()) {
    *error = pq.error;
    return nullptr;
  }
  auto c = std::make_unique<TConnection>();
  // A server that does not answer is given up after a few seconds; the URL's own settings win.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "kalvo", url.c_str(), nullptr};
  // The final 1 expands the URL given as dbname into its own settings, which override the
  // connect_timeout and application_name listed before it.
  c->conn = pq.connectdbParams(keys, values, 1);
  if (!c->conn || pq.status(c->conn) != CONNECTION_OK) {
    *error = "cannot reach the PostgreSQL database " + shown + ": " +
             (c->conn ? OneLine(pq.errorMessage(c->conn)) : std::string("out of memory"));
    return nullptr;
  }
  // An empty notice processor drops server notices, such as those sent while tables are created,
  // instead of libpq's default of printing them to stderr.
  pq.setNoticeProcessor(c->conn, [](void*, const char*) {}, nullptr);
  std::string why;
  // Every failure after connecting rolls back. c is then destroyed, which closes the connection.
  auto fail = [&](const std::string& text) -> std::unique_ptr<TPgStore> {
    c->Rollback();
    *error = "the PostgreSQL database " + shown + ": " + text;
    return nullptr;
  };
  // The transaction-scoped advisory lock makes concurrent Opens on an empty database wait for one
  // another, so only the first creates the tables. COMMIT or ROLLBACK releases the lock.
  if (!c->Exec("BEGIN", &why) || !c->Exec(kSchemaLock, &why)) return fail(why);
  TConnection::TResult r;
  // to_regclass yields NULL rather than an error for a missing table, so a fresh database reads
  // "f" here. Booleans come back as "t" or "f" in text format.
  if (!c->Exec("SELECT to_regclass('kalvo_schema') IS NOT NULL", {}, &r, &why)) return fail(why);
  int version = 0;
  if (r.Text(0, 0) == "t") {
    if (!c->Exec("SELECT coalesce(max(version), 0) FROM kalvo_schema", {}, &r, &why)) return fail(why);
    version = static_cast<int>(r.Int(0, 0));
  }
  if (version > kSchemaVersion) {
    if (newer) *newer = true;
    return fail("its schema is version " + std::to_string(version) + ", newer than this kalvo's " +
                std::to_string(kSchemaVersion) + ": it was made by a newer kalvo; update kalvo to use it");
  }
  // Only a database without kalvo_schema (version 0) gets the tables. A version equal to
  // kSchemaVersion is used as it is.
  if (version == 0)
    for (const char* sql : kSchemaV1)
      if (!c->Exec(sql, &why)) return fail("cannot make the schema: " + why);
  // Migrations from older versions go here, one step per version, before the commit.
  if (!c->Exec("COMMIT", &why)) return fail(why);
  return std::unique_ptr<TPgStore>(new TPgStore(std::move(c), shown));
}

// Returns true, with *added false, when the uuid is already stored, so a record sent twice is kept
// once.
bool TPgStore::Add(const TRecord& r, std::string* error, bool* added) {
  if (added) *added = false;
  TConnection& c = *FConnection;
  std::string why, state;
  auto fail = [&](const std::string& text) {
    c.Rollback();
    *error = "cannot write the record to " + FsShown + ": " + text;
    return false;
  };
  if (!c.Exec("BEGIN", &why)) return fail(why);
  TConnection::TResult res;
  // The lock is keyed by the serial's hash, so Adds for one serial run one after another, and
  // different serials wait only when their hashes collide. The lock is released at commit or
  // rollback.
  if (!c.Exec("SELECT pg_advisory_xact_lock(hashtext($1))", {r.serial}, nullptr, &why)) return fail(why);
  if (!c.Exec("SELECT 1 FROM records WHERE uuid = $1", {r.uuid}, &res, &why)) return fail(why);
  if (res.Rows() > 0) {
    c.Rollback();  // kept once
    return true;
  }
  if (!c.Exec("SELECT count(*) FROM records WHERE serial = $1 AND (started_us < $2 OR (started_us = $2 AND uuid < $3))",
              {r.serial, r.started_us, r.uuid}, &res, &why))
    return fail(why);
  // The attempt is 1 plus the runs of the same serial ordered before this one by (started_us,
  // uuid). With runs stored at 100 and 300, a record started at 200 counts one earlier run and
  // gets attempt 2. The UPDATE below then moves the run at 300 from 2 to 3, so the numbering
  // follows start time even when records arrive out of order.
  const int64_t attempt = 1 + res.Int(0, 0);
  if (!c.Exec("UPDATE records SET attempt = attempt + 1 WHERE serial = $1 AND (started_us > $2 OR (started_us = $2 AND uuid > $3))",
              {r.serial, r.started_us, r.uuid}, nullptr, &why))
    return fail(why);
  // The order must match kRecordColumns; List reads the columns back by index 0 to 18 in this
  // order.
  const std::vector<TSqlValue> values = {r.uuid,         r.started_us,   r.ended_us,
                                         r.day,          r.station,      r.operator_name,
                                         r.serial,       r.config_name,  r.config_sha256,
                                         r.verdict,      int64_t{r.exit_code}, r.reason,
                                         r.text,         r.signal,       attempt,
                                         InformationJson(r.before), InformationJson(r.after), StepsJson(r.steps),
                                         FindingsJson(r.findings)};
  std::string marks;
  // For the 19 values this gives "$1,$2,...,$19".
  for (size_t i = 1; i <= values.size(); ++i) marks += (i > 1 ? "," : "") + Dollar(i);
  if (!c.Exec(std::string("INSERT INTO records (") + kRecordColumns + ") VALUES (" + marks + ")", values, nullptr, &why,
              &state)) {
    // 23505 is a unique violation on uuid. It is treated like the duplicate found by the check
    // above: nothing is written, and the call succeeds.
    if (state == "23505") {  // the same record, sent at the same time by another station
      c.Rollback();
      return true;
    }
    return fail(why);
  }
  // Each finding also gets its own row in the same transaction. If any insert fails, neither the
  // record nor its findings are kept.
  for (const auto& f : r.findings)
    if (!c.Exec("INSERT INTO record_findings (uuid, started_us, station, serial, rule, place, text) "
                "VALUES ($1,$2,$3,$4,$5,$6,$7)",
                {r.uuid, r.started_us, r.station, r.serial, f.rule, f.where, f.text}, nullptr, &why))
      return fail(why);
  if (!c.Exec("COMMIT", &why)) return fail(why);
  // *added turns true only once the commit has succeeded.
  if (added) *added = true;
  return true;
}

// Records come in order of started_us, then uuid. When each returns false, delivery stops but
// reading does not.
bool TPgStore::List(const TRecordFilter& filter, const std::function<bool(const TRecord&)>& each, std::string* error) {
  const TLibPq& pq = LibPq();
  PGconn* conn = FConnection->conn;
  const TSqlWhere w = FilterWhere(filter, Dollar);
  const std::string sql = std::string("SELECT ") + kRecordColumns + " FROM records" + w.sql + " ORDER BY started_us, uuid";
  std::vector<std::string> texts;
  for (const auto& p : w.params)
    texts.push_back(std::holds_alternative<int64_t>(p) ? std::to_string(std::get<int64_t>(p)) : std::get<std::string>(p));
  std::vector<const char*> values;
  for (const auto& t : texts) values.push_back(t.c_str());
  // Sends the query without waiting for it. Single-row mode must be set right after sending and
  // before the first getResult.
  if (!pq.sendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                          0)) {
    *error = FsShown + ": " + OneLine(pq.errorMessage(conn));
    return false;
  }
  // One row at a time: a listing of a million records is never held whole.
  pq.setSingleRowMode(conn);
  bool ok = true, more = true;
  // getResult is called until it returns null, which libpq needs before the connection can run
  // another query. r frees each result at the end of the loop body.
  while (PGresult* raw = pq.getResult(conn)) {
    TConnection::TResult r;
    r.r = raw;
    // In single-row mode each row arrives as PGRES_SINGLE_TUPLE, and a final PGRES_TUPLES_OK
    // without rows ends the set. Any other status is an error, and later results are still drained
    // after it.
    const auto st = pq.resultStatus(raw);
    if (st == PGRES_SINGLE_TUPLE && more) {
      TRecord rec;
      rec.uuid = r.Text(0, 0);
      rec.started_us = r.Int(0, 1);
      rec.ended_us = r.Int(0, 2);
      rec.day = r.Text(0, 3);
      rec.station = r.Text(0, 4);
      rec.operator_name = r.Text(0, 5);
      rec.serial = r.Text(0, 6);
      rec.config_name = r.Text(0, 7);
      rec.config_sha256 = r.Text(0, 8);
      rec.verdict = r.Text(0, 9);
      rec.exit_code = static_cast<int>(r.Int(0, 10));
      rec.reason = r.Text(0, 11);
      rec.text = r.Text(0, 12);
      rec.signal = r.Text(0, 13);
      rec.attempt = static_cast<int>(r.Int(0, 14));
      ParseInformationJson(r.Text(0, 15), &rec.before);
      ParseInformationJson(r.Text(0, 16), &rec.after);
      ParseStepsJson(r.Text(0, 17), &rec.steps);
      ParseFindingsJson(r.Text(0, 18), &rec.findings);
      more = each(rec);  // the rest is read and dropped: the connection stays usable
    } else if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
      *error = FsShown + ": " + OneLine(pq.resultErrorMessage(raw));
      ok = false;
    }
  }
  return ok;
}

// Runs five queries on the same filter: pass counts per station and day, then first attempts and
// their passes, records with attempt 2, the kRetriedShown serials with the most attempts, and
// finding counts per rule. The summary is reset first, so after a failure it holds only the parts
// read until then.
bool TPgStore::Summarize(const TRecordFilter& filter, TSummary* summary, std::string* error) {
  *summary = TSummary{};
  TConnection& c = *FConnection;
  TConnection::TResult r;
  std::string why;
  auto fail = [&] {
    *error = FsShown + ": " + why;
    return false;
  };
  const TSqlWhere all = FilterWhere(filter, Dollar);
  if (!c.Exec("SELECT station, day, count(*), sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END) FROM records" + all.sql +
                  " GROUP BY station, day ORDER BY station, day",
              all.params, &r, &why))
    return fail();
  for (int i = 0; i < r.Rows(); ++i) summary->yields.push_back({r.Text(i, 0), r.Text(i, 1), r.Int(i, 2), r.Int(i, 3)});
  const TSqlWhere first = FilterWhere(filter, Dollar, "attempt = 1");
  // coalesce turns the NULL sum of an empty match into 0.
  if (!c.Exec("SELECT count(*), coalesce(sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END), 0) FROM records" + first.sql,
              first.params, &r, &why))
    return fail();
  summary->modules = r.Int(0, 0);
  summary->first_pass = r.Int(0, 1);
  const TSqlWhere second = FilterWhere(filter, Dollar, "attempt = 2");
  // Through Add's numbering, every serial tried at least twice has exactly one record with attempt
  // 2, so this counts serials with several attempts.
  if (!c.Exec("SELECT count(*) FROM records" + second.sql, second.params, &r, &why)) return fail();
  summary->several_attempts = r.Int(0, 0);
  const TSqlWhere retried = FilterWhere(filter, Dollar, "attempt >= 2");
  // Serials with the most attempts come first, ties by serial, cut after kRetriedShown rows.
  if (!c.Exec("SELECT serial, max(attempt) FROM records" + retried.sql + " GROUP BY serial ORDER BY 2 DESC, 1 LIMIT " +
                  std::to_string(kRetriedShown),
              retried.params, &r, &why))
    return fail();
  for (int i = 0; i < r.Rows(); ++i) summary->retried.emplace_back(r.Text(i, 0), r.Int(i, 1));
  const TSqlWhere findings = FilterWhere(filter, Dollar, {}, true);
  // Rules are ordered by their number of findings, the most frequent first, and ties by rule name.
  if (!c.Exec("SELECT rule, count(*) FROM record_findings" + findings.sql + " GROUP BY rule ORDER BY 2 DESC, 1",
              findings.params, &r, &why))
    return fail();
  for (int i = 0; i < r.Rows(); ++i) summary->rules.emplace_back(r.Text(i, 0), r.Int(i, 1));
  return true;
}

}  // namespace kelo::records
