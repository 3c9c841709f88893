// kalvo check: the bus (or a log) judged against the database, for a production line; and what
// kalvo transmit --check shares with it: the rules' options, the verdict's table, JSON and JUnit.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Monitor.Report.h"
#include "Options.h"

namespace kelo::cli {

std::string CheckHelp();
int RunCheck(const std::vector<std::string>& args);

// The options of the rules: --skip RULE (repeatable), --period-tolerance PCT, --max-gap FACTOR,
// --max-load PCT.
void AddCheckOptions(std::set<std::string>& valued, std::set<std::string>& repeated);
// ecOk with *options set, or the command's end (a refused value).
int ReadCheckOptions(const TOptions& o, monitor::TCheckOptions* options);
// --duration S of a listening: ecOk with *ms (default `default_ms`), or the command's end.
int ReadCheckDuration(const TOptions& o, long long default_ms, long long* ms);
// A duration in µs as seconds to the millisecond, rounded up ("3.321 s").
std::string SecondsText(int64_t us);

// The table of a run on stdout: one line per message with its verdict, then every finding, then
// PASSED or FAILED. False when a signal ended the printing.
bool PrintVerdict(const monitor::TJudged& run);
// Writes the JUnit report to `path` whole (or leaves nothing there); ecOk or the command's end.
int WriteJunit(const std::string& path, const std::vector<monitor::TJudged>& runs);

}  // namespace kelo::cli
