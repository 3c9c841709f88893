// Where records live: a SQLite file (the default, one per station or shared by a few on one
// machine) or a plant's PostgreSQL database shared by every station, with one schema. The schema is
// versioned (table kalvo_schema): a store made by an older kalvo is migrated when it is opened, one
// made by a newer kalvo is refused with words, never written.
//
// Every record is written in one transaction: a store holds a record whole or not at all. A record
// whose UUID is there already is kept once (a station that sends a record again after a lost answer
// changes nothing). The store numbers each serial number's records by their start (`attempt`), also
// when an earlier record arrives later (from a station that was cut off from the plant's database).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Record.h"

namespace kelo::records {

// The schema this kalvo writes; kSchemaVersion - 1 steps lead to it from an empty store.
inline constexpr int kSchemaVersion = 1;

struct TRecordFilter {
  std::optional<int64_t> since_us;  // started at or after
  std::optional<int64_t> until_us;  // started before
  std::string station;              // empty: every station
  std::string serial;               // empty: every module
  bool failed = false;              // only records that did not pass
};

struct TYield {
  std::string station, day;
  int64_t records = 0, passed = 0;
};

struct TSummary {
  std::vector<TYield> yields;             // per station and day, in that order
  int64_t modules = 0;                    // first attempts in the window
  int64_t first_pass = 0;                 // of them, those that passed
  int64_t several_attempts = 0;           // modules whose second attempt lies in the window
  std::vector<std::pair<std::string, int64_t>> retried;  // serial and attempts, most first (at most kRetriedShown)
  std::vector<std::pair<std::string, int64_t>> rules;    // findings counted by rule, most first
};
inline constexpr int kRetriedShown = 100;

class TRecordStore {
 public:
  virtual ~TRecordStore() = default;
  // Writes the record in one transaction. A record whose UUID the store holds already is not
  // written again (*added false). False with *error when the store could not take it.
  virtual bool Add(const TRecord& record, std::string* error, bool* added = nullptr) = 0;
  // Each record that matches, by start; `each` returns false to stop early.
  virtual bool List(const TRecordFilter& filter, const std::function<bool(const TRecord&)>& each,
                    std::string* error) = 0;
  virtual bool Summarize(const TRecordFilter& filter, TSummary* summary, std::string* error) = 0;
  // "SQLite file /var/lib/.../records.sqlite", "PostgreSQL database kalvo on /tmp/..."
  virtual std::string Describe() const = 0;
  // A store that keeps records for another one (a station's queue for the plant's database) sends
  // what waits; what could not be sent is said in the text returned. Others have nothing to send.
  virtual std::string Flush() { return {}; }
  // Records that wait to be sent.
  virtual int64_t Waiting() { return 0; }
};

// The default file: ${XDG_STATE_HOME:-~/.local/state}/kalvo/records.sqlite.
std::string DefaultRecordsPath();
bool IsPostgresUrl(const std::string& url);

// Opens the store a --records value names (a path, or postgresql:// or postgres://). `write`:
// the store is made where there is none (folders, file, schema), and a plant's database is written
// through the station's queue (`queue`, default DefaultRecordsPath()); a server that cannot be
// reached now is said in *warning. Otherwise the store must exist. Nothing with *error (the words a
// user reads, naming the store) when it cannot be opened; *newer is set when it was refused for a
// newer schema.
std::unique_ptr<TRecordStore> OpenStore(const std::string& url, bool write, std::string* error, bool* newer = nullptr,
                                        std::string* warning = nullptr, const std::string& queue = {});

}  // namespace kelo::records
