// The bus database of a project: the messages and signals its modules send, as its CANdb export
// describes them. kalvo (monitor, check, transmit --check, station) and the wizard's Module at Work
// decode and judge a project's frames by this one database, so that they agree on every value.
#pragma once

#include "Monitor.Database.h"

#include <string>

namespace kelo::model {
class TProject;
}

namespace kelo::formats {

// `source` names the database in reports and findings (the .kalv file, "CAN FD default", ...).
monitor::TBusDatabase ProjectBusDatabase(const model::TProject& project, bool fd, const std::string& source);

}  // namespace kelo::formats
