// The records in a plant's PostgreSQL database, shared by every station, through libpq. libpq is
// loaded when a station or a listing first names such a database (kalvo starts with the C library
// alone), so a machine without it still keeps its records in SQLite. The schema is made on first
// use under an advisory lock (two stations that start at once make it once); records of one serial
// number are written one after the other (an advisory lock on it), so that their attempts count
// right whichever station sends which.
#pragma once

#include <memory>
#include <string>

#include "RecordStore.h"

namespace kelo::records {

class TPgStore : public TRecordStore {
 public:
  static std::unique_ptr<TPgStore> Open(const std::string& url, std::string* error, bool* newer = nullptr);
  ~TPgStore() override;

  bool Add(const TRecord& record, std::string* error, bool* added = nullptr) override;
  bool List(const TRecordFilter& filter, const std::function<bool(const TRecord&)>& each,
            std::string* error) override;
  bool Summarize(const TRecordFilter& filter, TSummary* summary, std::string* error) override;
  std::string Describe() const override { return "PostgreSQL database " + FsShown; }
  // The connection is lost (the server went away): open the store again to go on.
  bool Broken() const;

  // The URL with its password left out, for messages.
  static std::string ShownUrl(const std::string& url);

 private:
  struct TConnection;
  explicit TPgStore(std::unique_ptr<TConnection> c, std::string shown);

  std::unique_ptr<TConnection> FConnection;
  std::string FsShown;
};

}  // namespace kelo::records
