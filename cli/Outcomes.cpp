/*
 * Holds the one table that maps each reason name a command can end with to its exit code and a
 * one-line meaning, and answers lookups on it. FindOutcome searches the table by exact name.
 * CodeOf turns a name into its code, falling back to the job-failed code for unknown names.
 * Outcomes hands out the whole table as a span, and OutcomesMarkdown renders it as Markdown rows.
 * The table is a constexpr array with static storage, so the span and pointers given out stay
 * valid for the whole run and need no setup call first.
 */
#include "Outcomes.h"

#include <algorithm>

#include "Cli.h"

namespace kelo::cli {

namespace {

// Row order is the order OutcomesMarkdown prints. FindOutcome returns the first row whose name
// matches, so only the first of two rows with the same reason could ever be found. Every sReason
// and sMeaning is a string literal, so the const char* fields never dangle.
constexpr TOutcome kOutcomes[] = {
    {"usage", ecUsage, "bad command line"},
    {"refused", ecUsage, "a value refused by `set` or `new`"},
    {"unavailable", ecUnavailable, "something asked for is not there"},
    {"file_unreadable", ecUnavailable, "a file that is not there, not a file, not readable, or not of its kind"},
    {"not_a_file", ecUnavailable, "an output path that is not a file"},
    {"file_exists", ecUnavailable, "an existing file without `--force`"},
    {"library_unavailable", ecUnavailable, "the module communication library cannot be loaded"},
    {"driver_unavailable", ecUnavailable, "droxd cannot be reached or started"},
    {"no_connection", ecUnavailable, "no connection as asked (hardware, net)"},
    {"records_unavailable", ecUnavailable, "the records (a SQLite file or a PostgreSQL database) cannot be opened"},
    {"records_newer", ecUnavailable, "records of a newer kalvo (a newer schema): refused, never written"},
    {"bitrate_mismatch", ecUnavailable, "the bus runs at another bit rate than `--bitrate` (without `--join`)"},
    {"failed", ecJobFailed, "the job failed (a check of the command itself)"},
    {"different", ecJobFailed, "`diff`: the two databases differ (the differences say where)"},
    {"check_failed", ecJobFailed, "a check of `selfcheck` failed"},
    {"invalid", ecJobFailed, "validation found errors, or a file read with errors"},
    {"write_failed", ecJobFailed, "a file could not be written"},
    {"no_configuration", ecJobFailed, "the project gives no configuration text"},
    {"detect_failed", ecJobFailed, "the detection failed"},
    {"info_unread", ecJobFailed, "the information of a module could not be read"},
    {"transfer_failed", ecJobFailed, "the transfer failed"},
    {"read_failed", ecJobFailed, "reading a block failed"},
    {"no_data", ecJobFailed, "a read gave no data"},
    {"module_busy", ecJobFailed, "the module is busy (it is taking another transfer)"},
    {"transfer_refused", ecJobFailed, "the module refused the transfer"},
    {"answer_lost", ecJobFailed, "an answer was lost (after every repetition)"},
    {"answer_damaged", ecJobFailed, "an answer arrived damaged (incomplete or with a wrong CRC-32)"},
    {"double_id", ecJobFailed, "more than one module answers with this module ID"},
    {"unsupported_module", ecJobFailed, "`station`: a module of another family, board type or firmware, refused (nothing sent)"},
    {"no_answer", ecJobFailed, "the module answered the identify broadcast, then nothing"},
    {"module_refused", ecModuleFailure, "the module refused the configuration (its failure register)"},
    {"answer_unread", ecAnswerUnknown, "the configuration was sent; the module's answer could not be read"},
    {"verify_failed", ecAnswerUnknown, "the module answered, but its configuration could not be read back"},
    {"other_configuration", ecOtherConfiguration, "the module holds another configuration than the one sent"},
    {"no_module", ecNoModule, "no module answered (at this bit rate)"},
    {"bus_off", ecBusFailure, "the bus is off"},
    {"driver_gone", ecBusFailure, "the CAN driver went away (droxd stopped)"},
    {"client_removed", ecBusFailure, "another program removed the client, net or hardware"},
    {"bus_mismatch", ecBusMismatch, "`check`: the bus does not match the database (the findings say where)"},
    {"interrupted", ecInterrupted, "interrupted by SIGINT"},
    {"terminated", ecTerminated, "terminated by SIGTERM"},
};

}  // namespace

// The array converts to a span of its full length, so a row added to the table is seen here with
// no other edit.
std::span<const TOutcome> Outcomes() { return kOutcomes; }

// A linear search over a few dozen rows. The string_view is compared against each const char*, so
// the match is exact and case-sensitive: "Usage" finds nothing.
const TOutcome* FindOutcome(std::string_view reason) {
  const auto* it = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                [reason](const TOutcome& o) { return reason == o.sReason; });
  // Returns a pointer into the static array, not a copy, so a caller may keep it for the whole
  // run.
  return it == std::end(kOutcomes) ? nullptr : it;
}

int CodeOf(std::string_view reason) {
  const TOutcome* o = FindOutcome(reason);
  // An unknown or misspelt reason, such as "file_exist", still ends with the job-failed code and
  // never with success.
  return o ? o->nCode : ecJobFailed;
}

std::string OutcomesMarkdown() {
  // The header row and the separator row come first, so the result pastes as a complete Markdown
  // table.
  std::string s = "| reason | exit code | meaning |\n|---|---|---|\n";
  for (const auto& o : kOutcomes)
    s += std::string("| `") + o.sReason + "` | " + std::to_string(o.nCode) + " | " + o.sMeaning + " |\n";
  return s;
}

}  // namespace kelo::cli
