/*
 * Keeps each record in the station's SQLite outbox and forwards it to the plant's PostgreSQL
 * server on Flush. Open opens the queue first, then tries the server: a schema newer than this
 * build fails the open, while any other failure leaves FServer empty, sets the next try time and
 * gives a warning. Add only queues. Flush reopens the server once the retry time has passed, then
 * sends pending records in batches of 64, taking each off the outbox only after the server
 * accepted it.
 */
#include "PlantStore.h"

#include <vector>

namespace kelo::records {

std::unique_ptr<TPlantStore> TPlantStore::Open(const std::string& url, const std::string& queue, std::string* error,
                                               bool* newer, std::string* warning) {
  if (newer) *newer = false;
  auto local = TSqliteStore::Open(queue, true, error, newer);
  if (!local) return nullptr;
  std::unique_ptr<TPlantStore> store(new TPlantStore(url, std::move(local)));
  std::string why;
  bool is_newer = false;
  store->FServer = TPgStore::Open(url, &why, &is_newer);
  if (!store->FServer) {
    // Only a newer schema is fatal; an unreachable server leaves the store usable with an empty
    // FServer.
    if (is_newer) {
      if (newer) *newer = true;
      *error = why;
      return nullptr;
    }
    store->FNextTry = std::chrono::steady_clock::now() + store->FRetry;
    if (warning) *warning = why + "; the records wait in " + queue + " until it answers";
  }
  return store;
}

bool TPlantStore::Add(const TRecord& record, std::string* error, bool* added) {
  if (!FQueue->AddQueued(record, error)) return false;
  if (added) *added = true;
  return true;
}

std::string TPlantStore::Flush() {
  const auto now = std::chrono::steady_clock::now();
  // A connection lost since the last flush is dropped here, so the reopen below runs as soon as
  // FNextTry has passed.
  if (FServer && FServer->Broken()) FServer.reset();
  if (!FServer) {
    if (now < FNextTry) return {};
    std::string why;
    FServer = TPgStore::Open(FsUrl, &why);
    if (!FServer) {
      FNextTry = now + FRetry;
      return why;
    }
  }
  // Repeats batches until the outbox answers with none, then returns empty.
  for (;;) {
    std::vector<TRecord> pending;
    std::string why;
    if (!FQueue->Pending(64, &pending, &why)) return why;
    if (pending.empty()) return {};
    for (const TRecord& r : pending) {
      // Committed there first, then off the outbox: a cut between the two sends it again, and the
      // plant's database keeps it once.
      if (!FServer->Add(r, &why)) {
        // Only a lost connection is dropped and delays the next try; a record the live server
        // refuses stays in the outbox, and the error is returned.
        if (FServer->Broken()) {
          FServer.reset();
          FNextTry = std::chrono::steady_clock::now() + FRetry;
        }
        return why;
      }
      if (!FQueue->MarkSent(r.uuid, &why)) return why;
    }
  }
}

}  // namespace kelo::records
