// The command line of kalvo-module-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ModuleNode.h"
#include "Scenario.h"
#include "SimModule.h"

namespace kelo::sim {

struct TSimFault {
  std::string kind;                // silent, no_answer_after_identify, wrong_crc, busy, refuse_transfers
  std::optional<uint8_t> module;   // the module (by its --module ID); none: every module
};

struct TSimOptions {
  std::string runtime_dir;         // droxd's runtime folder; empty: the default
  int hardware = 1;                // droxd hardware channel, 1..32
  std::vector<uint8_t> modules;    // module IDs, 0..15, distinct
  std::string state_dir;           // empty: nothing kept across runs
  TFirmware firmware;
  std::vector<TSimFault> faults;
  uint32_t reset_ms = 1000;        // silent time of a restart; below the wizard's 3000 ms wait
  uint32_t driver_wait_ms = 30000; // how long to wait for droxd to come back after it went away
  bool empty = false;              // --empty: no module at the start (they come with control plug)
  bool daemon = false;
  bool quiet = false;
  std::string log_file;            // --daemon: where event lines go (default: nowhere)
  // --temperature, --profile, --broken in the order given (a later one for the same channel wins).
  std::vector<std::pair<TChannelRef, TProfile>> profiles;
  std::string truth_file;          // --truth: one JSON line per frame sent
  bool help = false;
};

// Parses argv[1..]. Nothing, with a message in *error, for bad input.
std::optional<TSimOptions> ParseSimOptions(const std::vector<std::string>& args, std::string* error);
std::string SimUsage();

// Applies the faults meant for the module with that --module ID.
void ApplyFaults(const std::vector<TSimFault>& faults, uint8_t slot_id, TNodeFaults* out);

}  // namespace kelo::sim
