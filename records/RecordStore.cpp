/*
 * Chooses the store for a records URL and builds the WHERE clause the stores share for a filter. A
 * postgres URL opened to write gets a plant store with a local SQLite queue, opened only to read a
 * direct PostgreSQL store; any other text is taken as an SQLite path.
 */
#include "RecordStore.h"

#include <cstdlib>

#include "PgStore.h"
#include "PlantStore.h"
#include "SqliteStore.h"
#include "StoreSql.h"

namespace kelo::records {

std::string DefaultRecordsPath() {
  std::string base;
  // XDG_STATE_HOME counts only when it is an absolute path; otherwise HOME=/home/op gives
  // /home/op/.local/state/kalvo/records.sqlite, and /tmp stands in when HOME is unset or empty.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/state";
  }
  return base + "/kalvo/records.sqlite";
}

bool IsPostgresUrl(const std::string& url) {
  // rfind at 0 is a prefix test; the scheme must be lower case.
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<TRecordStore> OpenStore(const std::string& url, bool write, std::string* error, bool* newer,
                                        std::string* warning, const std::string& queue) {
  // Writes always go through the queue, the default records file when none was given.
  if (IsPostgresUrl(url) && write)
    return TPlantStore::Open(url, queue.empty() ? DefaultRecordsPath() : queue, error, newer, warning);
  if (IsPostgresUrl(url)) return TPgStore::Open(url, error, newer);
  return TSqliteStore::Open(url, write, error, newer);
}

// The placeholder gets each parameter's index counted from `first`, so the caller's own parameters
// can come before. With first 1, since and station set and "$" plus the index as placeholder: "
// WHERE started_us >= $1 AND station = $2". No terms gives empty SQL.
TSqlWhere FilterWhere(const TRecordFilter& f, const std::function<std::string(size_t)>& placeholder,
                      const std::string& extra, bool findings, size_t first) {
  TSqlWhere w;
  std::vector<std::string> terms;
  if (!extra.empty()) terms.push_back(extra);
  auto add = [&](const std::string& left, TSqlValue value) {
    terms.push_back(left + placeholder(first + w.params.size()));
    w.params.push_back(std::move(value));
  };
  // since is inclusive, until exclusive.
  if (f.since_us) add("started_us >= ", *f.since_us);
  if (f.until_us) add("started_us < ", *f.until_us);
  if (!f.station.empty()) add("station = ", f.station);
  if (!f.serial.empty()) add("serial = ", f.serial);
  // The failed filter is dropped when findings is set; `extra` comes first and takes no
  // parameters.
  if (f.failed && !findings) terms.push_back("verdict <> 'pass'");
  for (size_t i = 0; i < terms.size(); ++i) w.sql += (i ? " AND " : " WHERE ") + terms[i];
  return w;
}

}  // namespace kelo::records
