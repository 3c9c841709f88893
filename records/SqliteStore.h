// The records in a SQLite file (the Debian library, through its C API): write-ahead log with
// synchronous commits, so that a power cut between two records loses neither; several stations
// (processes) may write one file at once, each record in one transaction that waits for the others.
//
// The same file is a station's queue for a plant's database: a record written with AddQueued is
// also listed in its table `outbox` until MarkSent takes it off, in the record's transaction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RecordStore.h"

struct sqlite3;

namespace kelo::records {

class TSqliteStore : public TRecordStore {
 public:
  // `write`: folders, file and schema are made where missing; otherwise the file must hold
  // records already, and is opened read-only.
  static std::unique_ptr<TSqliteStore> Open(const std::string& path, bool write, std::string* error,
                                            bool* newer = nullptr);
  ~TSqliteStore() override;

  bool Add(const TRecord& record, std::string* error, bool* added = nullptr) override;
  bool List(const TRecordFilter& filter, const std::function<bool(const TRecord&)>& each,
            std::string* error) override;
  bool Summarize(const TRecordFilter& filter, TSummary* summary, std::string* error) override;
  std::string Describe() const override { return "SQLite file " + FsPath; }
  const std::string& Path() const { return FsPath; }

  // The record, and its place in the outbox, in one transaction.
  bool AddQueued(const TRecord& record, std::string* error);
  // The records of the outbox, oldest first, at most `limit`.
  bool Pending(int limit, std::vector<TRecord>* records, std::string* error);
  bool MarkSent(const std::string& uuid, std::string* error);
  int64_t PendingCount();

 private:
  TSqliteStore(sqlite3* db, std::string path) : FDb(db), FsPath(std::move(path)) {}
  bool AddIn(const TRecord& record, bool queued, std::string* error, bool* added);
  bool Exec(const char* sql, std::string* error);

  sqlite3* FDb;
  std::string FsPath;
};

}  // namespace kelo::records
