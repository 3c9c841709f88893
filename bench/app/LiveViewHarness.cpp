// kalvocfg-live-harness: the wizard's main window on its Module at Work page, for measuring.
//
//   kalvocfg-live-harness watch --config FILE.kalv [--hardware N] [--seconds S]
//     Opens FILE.kalv (a CAN 2.0 configuration) as the configuration, connects to hardware N
//     (default 1) of the droxd of $DROX_RUNTIME_DIR at 500 kbit/s, shows the Module at
//     Work page and runs the event loop for S seconds (default 20). Prints "watching PID" once the
//     page reads the bus (bench/app/live-view-cpu.sh measures the process from then on), and at the
//     end what the page recorded: frames, points per line, rows kept.
//
//   kalvocfg-live-harness points --config FILE.kalv [--minutes M] [--period-ms P]
//     Feeds the page's recorder M minutes (default 10) of every message of FILE.kalv at a P ms period
//     (default 10) in a quick loop, without a bus, and prints how many points each plotted line holds
//     and how many samples are kept for saving.
//
// Run under QT_QPA_PLATFORM=offscreen (or any display) with private settings folders.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Files.Classes.h"
#include "Config.Classes.h"
#include "DroxConnection.h"
#include "Page.Live.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"
#include "Registry.h"
// After every Qt header: the decoder's records have a field named `signals`.
#undef signals
#include "Live.Recorder.h"
#include "Monitor.Live.h"

namespace {

using kelo::app::TLiveRecorder;
using kelo::app::TMainForm;

struct TArgs {
  std::string mode, config;
  int hardware = 1;
  double seconds = 20, minutes = 10;
  int period_ms = 10;
};

// Opens the configuration file as the Open page does.
bool Open(kelo::model::TConfiguration& cfg, const std::string& file) {
  cfg.InitConfigurations(kelo::model::TBoardTypes::Embedded());
  if (cfg.LoadFromFile(file, true)) return true;
  std::fprintf(stderr, "kalvocfg-live-harness: cannot open %s: %s\n", file.c_str(), cfg.GetLastOpenErrorText().c_str());
  return false;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kalvocfg-live-harness watch --config FILE.kalv [--hardware N] [--seconds S]\n"
               "       kalvocfg-live-harness points --config FILE.kalv [--minutes M] [--period-ms P]\n");
  return 2;
}

void PrintLines(const TLiveRecorder& r) {
  size_t most = 0;
  for (const auto& ch : r.Channels()) {
    std::printf("line %s: %zu points\n", ch.name.c_str(), ch.line->Points().size());
    most = std::max(most, ch.line->Points().size());
  }
  std::printf("points per line: at most %zu (%zu slots per line, the oldest one partly kept; %zu lines)\n", most, TLiveRecorder::kLinePoints,
              r.Channels().size());
  std::printf("rows kept: %zu (bound %zu), dropped %llu\n", r.Rows(), TLiveRecorder::kRowsKept,
              static_cast<unsigned long long>(r.RowsDropped()));
}

// Every message of the configuration every `period_ms` for `minutes`, with the temperature signals
// rising (raw values counted up), straight into a recorder as the page builds it.
int Points(const TArgs& a) {
  kelo::model::TConfiguration cfg;
  if (!Open(cfg, a.config)) return 1;
  TLiveRecorder r(cfg.Project(), cfg.IsFD());
  const auto& messages = r.Database().Messages();
  const int64_t end_us = static_cast<int64_t>(a.minutes * 60e6);
  const int64_t step_us = int64_t(a.period_ms) * 1000;
  const int64_t wall0 = 1'700'000'000'000'000;
  uint64_t frames = 0;
  QElapsedTimer t;
  t.start();
  for (int64_t at = 1'000'000; at <= end_us + 1'000'000; at += step_us) {
    for (const auto& m : messages) {
      kelo::drox::TFrame f;
      f.id = m.id;
      f.type = static_cast<uint8_t>((m.extended ? kelo::drox::mtExtended : kelo::drox::mtStandard) |
                                    (m.fd ? kelo::drox::mtFd : 0));
      f.len = static_cast<uint8_t>(m.length > 0 ? m.length : 8);
      // Little-endian 16-bit words that grow slowly: plausible, available temperatures.
      const auto raw = static_cast<uint16_t>(200 + (at / 1'000'000) % 1000);
      for (size_t i = 0; i + 1 < f.len; i += 2) f.data[i] = uint8_t(raw & 0xFF), f.data[i + 1] = uint8_t(raw >> 8);
      r.Take(f, at, wall0 + at);
      ++frames;
    }
  }
  std::printf("fed %llu frames (%zu messages every %d ms for %.1f min) in %lld ms\n",
              static_cast<unsigned long long>(frames), messages.size(), a.period_ms, a.minutes,
              static_cast<long long>(t.elapsed()));
  PrintLines(r);
  return 0;
}

int Watch(const TArgs& a) {
  kelo::app::TMainFormOptions options;
  options.CheckIntegrity = false;
  if (const char* dir = std::getenv("DROX_RUNTIME_DIR")) options.DroxRuntimeDir = dir;
  TMainForm form(options);
  form.resize(1100, 720);
  form.show();
  auto& cfg = form.Objects().Configuration;
  if (!Open(cfg, a.config)) return 1;
  if (cfg.IsFD()) {
    std::fprintf(stderr, "kalvocfg-live-harness: %s is a CAN FD configuration; watch takes CAN 2.0 ones\n",
                 a.config.c_str());
    return 1;
  }
  kelo::bitrates::TBitrate rate;
  rate.InitializeBTR0BTR1(0x001C);  // 500 kbit/s
  if (!form.Connection().ConnectToHardware(static_cast<kelo::drox::THandle>(a.hardware), rate)) {
    std::fprintf(stderr, "kalvocfg-live-harness: cannot connect to hardware %d: error 0x%X\n", a.hardware,
                 form.Connection().LastError());
    return 1;
  }
  form.Wizard()->SetActivePage(form.Page(TMainForm::PageLive));
  kelo::app::TLivePage* live = form.LiveFrame();
  if (!live->Watching()) {
    std::fprintf(stderr, "kalvocfg-live-harness: the page does not read the bus: %s\n", qPrintable(live->StateText()));
    return 1;
  }
  std::printf("watching %d\n", int(getpid()));
  std::fflush(stdout);
  // The application's own event loop, as the wizard runs it (a loop of processEvents would spin);
  // ended by exit, not quit: quit asks the window to close, and it asks whether to discard changes.
  QTimer::singleShot(int(a.seconds * 1000), qApp, [] { QCoreApplication::exit(0); });
  QApplication::exec();
  std::printf("state: %s\n", qPrintable(live->StateText()));
  std::printf("frames recorded: %llu\n", static_cast<unsigned long long>(live->Recorder()->Monitor().Frames()));
  PrintLines(*live->Recorder());
  return live->Recorder()->Monitor().Frames() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs a;
  if (argc < 2) return Usage();
  a.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (arg == "--config") a.config = v;
    else if (arg == "--hardware") a.hardware = std::atoi(v);
    else if (arg == "--seconds") a.seconds = std::atof(v);
    else if (arg == "--minutes") a.minutes = std::atof(v);
    else if (arg == "--period-ms") a.period_ms = std::atoi(v);
    else return Usage();
  }
  if (a.config.empty() || (a.mode != "watch" && a.mode != "points")) return Usage();
  QApplication app(argc, argv);
  kelo::app::InitializeProgram(app);
  {
    // The agreement counts as accepted: the window opens on its pages, not on the agreement.
    kelo::platform::TRegistry reg;
    if (reg.OpenKey(kelo::app::kProgramRegistryKey, true)) reg.WriteInteger("EULAAccepted", 1);
  }
  if (a.mode == "points") {
    return Points(a);
  }
  return Watch(a);
}
