// What a production station keeps of each module it took: who, when, which module, what was sent,
// each step with its result and time, and the verdict. One record per module taken; its identity
// (a UUID) is made on the station, so that a record sent twice to a plant's database is kept once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::records {

// The verdicts of a record.
inline constexpr const char* kVerdictPass = "pass";
inline constexpr const char* kVerdictFail = "fail";
inline constexpr const char* kVerdictRefused = "refused";      // a module of another family or type
inline constexpr const char* kVerdictAbandoned = "abandoned";  // a signal ended the station mid-module

// What a module says of itself: its detection answer and its information blocks.
struct TModuleInformation {
  bool read = false;      // the information blocks were read
  int module_id = -1;     // -1: not known
  int module_type = -1;   // the family of the detection answer (44: the temperature modules)
  int board_type = -1;    // from the baseboard information
  std::string version;    // the firmware version of the detection answer ("1.1")
  std::string date;       // the firmware date of the detection answer ("2024-01-01")
  std::string firmware;   // the firmware mode in words ("Kelo Standard CAN 2.0")
  std::string baseboard;  // block 253 as the module sent it
  std::string firmware_block;  // block 254 as the module sent it
};

struct TStepResult {
  std::string name;    // detect, serial, information, transmit, verify, follow, check, ...
  bool ok = false;
  std::string result;  // in words
  double time_ms = 0;
};

// A finding of the module's check: the rule and where, in words.
struct TRecordFinding {
  std::string rule;
  std::string where;  // "tempCh12" or "tempCh12.temp1A"; empty: the bus
  std::string text;
};

struct TRecord {
  std::string uuid;           // 36 characters, lower case
  int64_t started_us = 0;     // µs since the epoch (UTC)
  int64_t ended_us = 0;
  std::string day;            // the station's local date of the start, "YYYY-MM-DD"
  std::string station;
  std::string operator_name;
  std::string serial;
  TModuleInformation before, after;
  std::string config_name;    // the line's configuration file name
  std::string config_sha256;  // of the configuration text sent; empty when nothing was sent
  std::vector<TStepResult> steps;
  std::string verdict;        // kVerdict...
  int exit_code = 0;          // as kalvo transmit would end for this module
  std::string reason;         // kalvo's reason name; empty for a pass
  std::string text;           // the reason in words
  std::string signal;         // "SIGINT"/"SIGTERM" when one came while the module was taken
  std::vector<TRecordFinding> findings;
  int attempt = 0;            // the how-many-th record of this serial number (by start); kept by the store

  bool Passed() const { return verdict == kVerdictPass; }
};

// A new UUID (version 4, from the kernel's random numbers).
std::string NewUuid();
bool IsUuid(const std::string& text);
// "YYYY-MM-DD" of a time in the station's local time zone.
std::string LocalDay(int64_t epoch_us);
// "2025-03-01T08:15:02.123+01:00": a time as ISO 8601 in local time, to the millisecond.
std::string IsoTime(int64_t epoch_us);
// A time of the command line: "2025-03-01", "2025-03-01T08:15", "2025-03-01 08:15:02", with "Z"
// or "+01:00" at the end for other than local time. Nothing for any other text.
std::optional<int64_t> ParseTime(const std::string& text);

// The record's parts as the stores keep them (JSON texts) and back.
std::string InformationJson(const TModuleInformation& info);
std::string StepsJson(const std::vector<TStepResult>& steps);
std::string FindingsJson(const std::vector<TRecordFinding>& findings);
bool ParseInformationJson(const std::string& text, TModuleInformation* info);
bool ParseStepsJson(const std::string& text, std::vector<TStepResult>* steps);
bool ParseFindingsJson(const std::string& text, std::vector<TRecordFinding>* findings);

}  // namespace kelo::records
