// kalvo records: what the stations recorded, listed (a table, JSON, CSV, JUnit) or counted (yields).
#pragma once

#include <string>
#include <vector>

#include "Json.h"
#include "Record.h"

namespace kelo::cli {

std::string RecordsHelp();
int RunRecords(const std::vector<std::string>& args);

// A record as kalvo's documents write it (a station's lines and the listing of kalvo records).
void WriteRecordJson(TJson& j, const records::TRecord& r);

}  // namespace kelo::cli
