// The commands of kalvo, in one table: main dispatches through it, `kalvo --help` lists it, and the
// manual page and the bash completion are written from what it prints (`kalvo help commands` gives
// the names, `kalvo COMMAND --help` each command's options).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::cli {

struct TCommand {
  const char* sName;
  const char* sSummary;  // one line of `kalvo --help`
  std::string (*Help)();  // `kalvo COMMAND --help`
  int (*Run)(const std::vector<std::string>& args);
};

// Every command, in the order `kalvo --help` lists them.
std::span<const TCommand> Commands();
// The command named `name`; nullptr for an unknown one.
const TCommand* FindCommand(std::string_view name);
// `kalvo --help`: the usage line, the commands with their summaries, and how to get more.
std::string ProgramUsage();
// `kalvo help TOPIC`: a command's help, "commands" (one name a line), "reasons" (the table of
// reasons and exit codes) or "rules" (the rules of check with their defaults); empty for an unknown
// topic.
std::string TopicHelp(std::string_view topic);

}  // namespace kelo::cli
