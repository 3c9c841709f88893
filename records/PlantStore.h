// A station's records for a plant's PostgreSQL database: each record is written first to the
// station's own SQLite file, in its outbox, and then sent; while the server cannot be reached the
// station goes on and the records wait there. Each is sent exactly once: the plant's database keeps
// a UUID once, and a record leaves the outbox only after the server committed it (a record whose
// commit answer was lost is sent again and kept once).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "PgStore.h"
#include "SqliteStore.h"

namespace kelo::records {

class TPlantStore : public TRecordStore {
 public:
  // `queue`: the station's SQLite file. A server that cannot be reached now is no failure (the
  // records wait); one that refuses the schema (a newer one) is.
  static std::unique_ptr<TPlantStore> Open(const std::string& url, const std::string& queue, std::string* error,
                                           bool* newer = nullptr, std::string* warning = nullptr);

  // The record is safe once it is in the queue; it is sent at once where the server answers.
  bool Add(const TRecord& record, std::string* error, bool* added = nullptr) override;
  bool List(const TRecordFilter& filter, const std::function<bool(const TRecord&)>& each,
            std::string* error) override {
    return FQueue->List(filter, each, error);
  }
  bool Summarize(const TRecordFilter& filter, TSummary* summary, std::string* error) override {
    return FQueue->Summarize(filter, summary, error);
  }
  std::string Describe() const override { return "PostgreSQL database " + FsShown + " (queue " + FQueue->Path() + ")"; }
  // Sends what waits, oldest first; after a failure to reach the server it tries again at the
  // earliest after the retry time. Returns what went wrong (empty: nothing).
  std::string Flush() override;
  int64_t Waiting() override { return FQueue->PendingCount(); }
  // How long after a failure to reach the server the next flush tries it again (default 5 s); the
  // next flush tries it at once.
  void SetRetry(std::chrono::milliseconds retry) {
    FRetry = retry;
    FNextTry = {};
  }

 private:
  TPlantStore(std::string url, std::unique_ptr<TSqliteStore> queue)
      : FsUrl(std::move(url)), FsShown(TPgStore::ShownUrl(FsUrl)), FQueue(std::move(queue)) {}

  std::string FsUrl, FsShown;
  std::unique_ptr<TSqliteStore> FQueue;
  std::unique_ptr<TPgStore> FServer;
  std::chrono::milliseconds FRetry{5000};
  std::chrono::steady_clock::time_point FNextTry{};
};

}  // namespace kelo::records
