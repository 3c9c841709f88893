// Every way a kalvo command can end: its reason (a short name for scripts) and its exit code. The
// README's table of reasons is this table (`kalvo help reasons` prints it), and Fail takes the exit
// code from here, so a reason never ends with two different codes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelo::cli {

struct TOutcome {
  const char* sReason;
  int nCode;
  const char* sMeaning;
};

// Every outcome, in the order of their exit codes.
std::span<const TOutcome> Outcomes();
// The outcome named `reason`; nullptr for a name that is not in the table.
const TOutcome* FindOutcome(std::string_view reason);
// The exit code of `reason`; 1 (the job failed) for a name that is not in the table.
int CodeOf(std::string_view reason);
// The table as Markdown rows ("| `usage` | 2 | bad command line |"), for the README.
std::string OutcomesMarkdown();

}  // namespace kelo::cli
