#include "Commands.h"
#include "InspectCommand.h"

namespace kelo::cli {

namespace {

constexpr const char* kBus =
    "Connection:\n"
    "  --hardware N        hardware of droxd to connect to (default: the last one used, else 1)\n"
    "  --net NAME          connect to an existing net instead of a hardware\n"
    "  --bitrate RATE      bit rate of the bus: 500k, 250k, 1M ... (CAN 2.0), 500k/2M ... (CAN FD),\n"
    "                      or a parameter text such as f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1\n"
    "  --fd                CAN FD (default bit rate 500k/2M)\n"
    "Output:\n"
    "  --json              one JSON document on stdout, for scripts\n"
    "  --quiet             no progress and no messages on stdout\n";

}  // namespace

std::string CommandHelp(const std::string& command) {
  if (command == "detect")
    return std::string(
               "Usage: kalvo detect [options]\n"
               "Detects the modules on the bus and lists them with their type, version, date and firmware.\n"
               "  --timeout MS        listening time of the detection (default 2000)\n") +
           kBus +
           "Exit codes: 0 detection finished, 1 detection failed, 2 bad command line, 3 no connection or\n"
           "library.\n";
  if (command == "transmit")
    return std::string(
               "Usage: kalvo transmit --module ID [--fd | --file FILE.kalv] [options]\n"
               "Transmits a configuration to the module with the given ID and prints the module's answer.\n"
               "  --module ID         module ID of the target module (0..63)\n"
               "  --file FILE.kalv    the configuration of an own file (default: the CAN 2.0 default)\n"
               "  --fd                the CAN FD default configuration, on a CAN FD connection\n"
               "  --module-bitrate R  the bit rate the module shall use after the transmission\n"
               "  --timing            print the time of each step\n") +
           kBus +
           "Exit codes: 0 transmission finished and the module took the configuration, 1 transmission\n"
           "failed, 2 bad command line, 3 no connection, library or project, 4 the module answered with\n"
           "a failure code.\n";
  if (command == "read")
    return std::string(
               "Usage: kalvo read --module ID --block N [options]\n"
               "Reads a block of a module: 0..252 configurations, 253 baseboard information, 254 firmware\n"
               "information, 255 failure register. The data go to stdout, or to a file.\n"
               "  --module ID         module ID (0..63)\n"
               "  --block N           block number (0..255)\n"
               "  --output FILE       write the data to FILE\n") +
           kBus + "Exit codes: 0 read, 1 reading failed, 2 bad command line, 3 no connection or library.\n";
  if (command == "show")
    return "Usage: kalvo show [--fd | --file FILE.kalv] [--json]\n"
           "Shows a project: its bit rate, messages with their signals, and LED ranges.\n"
           "Exit codes: 0 shown, 2 bad command line, 3 project not readable.\n";
  if (command == "validate")
    return "Usage: kalvo validate [--fd | --file FILE.kalv] [--json]\n"
           "Validates a project and prints its hints, warnings and errors.\n"
           "Exit codes: 0 no errors, 1 errors found, 2 bad command line, 3 project not readable.\n";
  if (command == "inspect") return InspectHelp();
  return {};
}

}  // namespace kelo::cli
