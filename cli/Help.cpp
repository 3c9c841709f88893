/*
 * Builds the usage text of each kalvo subcommand on request. CommandHelp matches the command name
 * exactly and returns that command's text. For the bus commands detect, transmit and read, the
 * text is the command's own lines followed by two shared blocks: the connection and output options
 * (kBus), then the common end of the exit-code list (kBusCodes). show, validate, new and set
 * return complete literals that list their own exit codes. inspect and export take their text from
 * their own command units, and any other name yields an empty string.
 */
#include "Commands.h"
#include "ExportCommand.h"
#include "InspectCommand.h"

namespace kelo::cli {

namespace {

// Appended right after each bus command's own option lines, so its "Connection:" and "Output:"
// headings follow them; editing it changes the help of detect, transmit and read at once.
constexpr const char* kBus =
    "Connection:\n"
    "  --hardware N        hardware of droxd to connect to (default: the last one used, else 1)\n"
    "  --net NAME          connect to an existing net instead of a hardware\n"
    "  --bitrate RATE      bit rate of the bus: 500k, 250k, 1M, 500000 ... (CAN 2.0), 500k/2M ... (CAN FD),\n"
    "                      or a parameter text such as f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1\n"
    "                      (numbers are decimal; a bare number up to 1000 counts in kbit/s)\n"
    "  --join              when the bus already runs at another bit rate than --bitrate, work at that one\n"
    "                      (without it such a --bitrate is refused)\n"
    "  --fd                CAN FD (default bit rate 500k/2M)\n"
    "Output:\n"
    "  --json              one JSON document on stdout, whatever the outcome\n"
    "  --quiet             no progress and no messages on stdout\n";

// The tail of a sentence that each bus command starts with "Exit codes: " and its own codes,
// ending in ", "; for read the result reads "0 read, 1 reading failed, 2 bad command line, 3 ...".
// A caller that drops that trailing ", " runs two codes together.
constexpr const char* kBusCodes =
    "2 bad command line, 3 no connection as asked or no library, 7 no module answered at this bit\n"
    "rate, 8 the bus is off or the CAN driver went away, 130 SIGINT, 143 SIGTERM.\n";

}  // namespace

// The first literal of each bus text is wrapped in std::string so that the following + appends
// kBus and kBusCodes instead of trying to add two pointers; the plain literals of the other
// commands convert on return.
std::string CommandHelp(const std::string& command) {
  // Comparison is exact and case-sensitive: "Detect" or "detect " match nothing and fall through
  // to the empty result.
  if (command == "detect")
    return std::string(
               "Usage: kalvo detect [options]\n"
               "Detects the modules on the bus and lists them with their type, version, date and firmware.\n"
               "  --timeout MS        listening time of the detection (default 2000)\n") +
           kBus + "Exit codes: 0 modules detected, 1 the detection or a module's information read failed, " +
           kBusCodes;
  // Besides the shared codes, transmit names 0, 1, 4, 5, 6 and 9; with several modules the process
  // returns the highest of them, so a 6 from one module outranks a 1 from another.
  if (command == "transmit")
    return std::string(
               "Usage: kalvo transmit --module ID [--module ID ...] [--fd | --file FILE.kalv] [options]\n"
               "       kalvo transmit --all [--fd | --file FILE.kalv] [options]\n"
               "Transmits a configuration to the module with the given ID, reads its answer and reads the\n"
               "configuration back (block 0) to compare it byte for byte with what was sent. Several modules\n"
               "are configured one after the other and reported per module (a table; with --json one entry\n"
               "per module in \"modules\"); the exit code is then the highest of the modules' codes.\n"
               "  --module ID         module ID of the target module (0..63); may be given several times\n"
               "  --all               every module that detection finds on the bus\n"
               "  --file FILE.kalv    the configuration of an own file (default: the CAN 2.0 default)\n"
               "  --fd                the CAN FD default configuration, on a CAN FD connection\n"
               "  --module-bitrate R  the bit rate the module shall use after the transmission; its answer is\n"
               "                      read at that bit rate when kalvo is alone on its net\n"
               "  --no-verify         do not read the configuration back (the module's answer is all that is known)\n"
               "  --reset-time MS     how long the module takes to restart (default 3000)\n"
               "  --retries N         repeat a transfer whose answer was lost or damaged on the way, up to N\n"
               "                      times (0..10, default 2); each repetition is reported\n"
               "  --timing            print the time of each step\n"
               "  --check S           then listen S seconds (fractions allowed) at the bus's bit rate now and\n"
               "                      judge the module's messages against the configuration sent, as kalvo\n"
               "                      check does; with its --skip, --period-tolerance, --max-gap and --junit\n") +
           kBus +
           "Exit codes: 0 the module holds this configuration, 1 the transfer failed (busy, refused, an\n"
           "answer lost), 4 the module refused the configuration, 5 the configuration was sent but the\n"
           "module's answer could not be read (e.g. it now uses another bit rate), 6 the module holds\n"
           "another configuration, 9 its messages do not match the configuration (--check), " +
           kBusCodes;
  // Block numbers split as 0..252 configurations and 253, 254, 255 for the three fixed information
  // blocks; the option lines state the full 0..255 range that --block takes.
  if (command == "read")
    return std::string(
               "Usage: kalvo read --module ID --block N [options]\n"
               "Reads a block of a module: 0..252 configurations, 253 baseboard information, 254 firmware\n"
               "information, 255 failure register. The data go to stdout, or to a file.\n"
               "  --module ID         module ID (0..63)\n"
               "  --block N           block number (0..255)\n"
               "  --output FILE       write the data to FILE\n") +
           kBus + "Exit codes: 0 read, 1 reading failed, " + kBusCodes;
  // Like validate, new and set, show touches no bus, so it gets neither the connection options nor
  // the bus exit codes, and its literal ends with its complete list.
  if (command == "show")
    return "Usage: kalvo show [--fd | --file FILE.kalv] [--json]\n"
           "       kalvo show --config-text [--fd | --file FILE.kalv] [--module ID] [--json]\n"
           "Shows a project: its bit rate, unit, messages with their signals, and LED ranges. With\n"
           "--config-text: the module configuration text exactly as kalvo transmit sends it (with --module:\n"
           "as sent to that module ID), the bytes to stdout.\n"
           "Exit codes: 0 shown, 2 bad command line, 3 file not readable.\n";
  if (command == "validate")
    return "Usage: kalvo validate [--fd | --file FILE.kalv] [--json]\n"
           "Validates a project and prints its hints, warnings and errors.\n"
           "Exit codes: 0 no errors, 1 errors found, 2 bad command line, 3 file not readable.\n";
  // The module ID range here (0..15) is narrower than the 0..63 that transmit and read accept for
  // --module.
  if (command == "new")
    return "Usage: kalvo new [--fd] [--unit C|F|K] [--module-id N] [--bitrate RATE] --output FILE.kalv [--force]\n"
           "Writes an own configuration file from the CAN 2.0 default (or the CAN FD default).\n"
           "  --unit C|F|K        temperature unit (the sensors' scaling and the LED ranges follow it)\n"
           "  --module-id N       the module ID of the configuration (0..15)\n"
           "  --bitrate RATE      the module's bit rate: 500k, 250k ... (CAN 2.0), 500k/2M ... (CAN FD)\n"
           "  --force             replace an existing file; it is kept as a backup copy FILE.~N~\n"
           "Exit codes: 0 written, 1 not written, 2 bad command line or a value refused, 3 the file exists\n"
           "(without --force) or is no file.\n";
  // Each key line pairs a key form with an example value, so the help shows the accepted spellings
  // such as 0x200, 200h and 512 for the same identifier.
  if (command == "set")
    return "Usage: kalvo set FILE.kalv KEY=VALUE ... [--json]\n"
           "Changes an own configuration file in place with the model's rules; any refusal leaves the file\n"
           "unchanged. Keys:\n"
           "  unit=C|F|K                    temperature unit\n"
           "  module-id=N                   module ID (0..15)\n"
           "  bitrate=RATE                  the module's bit rate (500k, 250k ... or 500k/2M ...)\n"
           "  MESSAGE.id=ID                 identifier of a message (tempCh12.id=0x200, 200h or 512)\n"
           "  MESSAGE.period=MS             cycle time of a message in ms\n"
           "  SIGNAL.type=T                 data type of a signal (Unsigned, Signed, Float, Double)\n"
           "  SIGNAL.scale=X, SIGNAL.offset=X   scaling of a signal (temp1A.scale=0.0625)\n"
           "  LED.N.range=FROM:TO           bounds of range N of an LED (Led_1A.2.range=20:40)\n"
           "  LED.N.mode=M                  blink mode (off, on, slow, fast, single, double, triple)\n"
           "Exit codes: 0 changed, 1 the result would not be valid or could not be written, 2 bad command\n"
           "line or a value refused, 3 the file is not readable.\n";
  // Delegated so that "kalvo inspect --help", which prints InspectHelp directly, and this lookup
  // show the same text.
  if (command == "inspect") return InspectHelp();
  if (command == "export") return ExportHelp();
  // An unknown command gives an empty string, which callers can test to tell "no such command"
  // from a real help text.
  return {};
}

}  // namespace kelo::cli
