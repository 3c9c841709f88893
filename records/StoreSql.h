// What the two stores share of their SQL: the filter of a listing or summary as a WHERE clause with
// its parameters, in either store's form of placeholders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "RecordStore.h"

namespace kelo::records {

using TSqlValue = std::variant<int64_t, std::string>;

struct TSqlWhere {
  std::string sql;  // " WHERE ..." or empty
  std::vector<TSqlValue> params;
};

// `placeholder(n)` gives the n-th parameter's mark ("?" or "$3"), counted from `first`.
// `findings`: the clause is for the findings table, which has no verdict column.
TSqlWhere FilterWhere(const TRecordFilter& filter, const std::function<std::string(size_t)>& placeholder,
                      const std::string& extra = {}, bool findings = false, size_t first = 1);

// The record's columns in the order both stores select and insert them.
inline constexpr const char* kRecordColumns =
    "uuid, started_us, ended_us, day, station, operator, serial, config_name, config_sha256, verdict, exit_code, "
    "reason, reason_text, signal, attempt, info_before, info_after, steps, findings";
inline constexpr int kRecordColumnCount = 19;

}  // namespace kelo::records
