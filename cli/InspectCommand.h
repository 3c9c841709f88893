// kalvo inspect FILE.sym|FILE.dbc [--json]: what a symbol file (read into Lexica's plain model once
// the delivered library passed its integrity check) or a CANdb file holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelo::cli {

int RunInspect(const std::vector<std::string>& args);
// The CANdb branch (InspectDbc.cpp): `file` ends in ".dbc".
int RunInspectDbc(const std::string& file, bool json);
std::string InspectHelp();
// The process's heap prepared for the model of `file` (about `bytes_per_file_byte` times its size):
// inspect reads one large file, keeps what it built to the end and exits.
void PrepareInspectHeap(const std::string& file, size_t bytes_per_file_byte);

}  // namespace kelo::cli
