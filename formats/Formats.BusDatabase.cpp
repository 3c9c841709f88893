/*
 * Builds the monitor's bus database from the same CANdb model that the DBC export writes.
 */
#include "Formats.BusDatabase.h"

#include "Formats.Helper.h"

namespace kelo::formats {

monitor::TBusDatabase ProjectBusDatabase(const model::TProject& project, bool fd, const std::string& source) {
  return monitor::TBusDatabase::FromCandb(TFormatHelper::BuildDbcModel(project, fd), source);
}

}  // namespace kelo::formats
