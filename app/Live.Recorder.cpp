/*
 * Builds a bus database from the project's export and records what each frame of it carries. The
 * constructor ties each sensor's temperature channels and each LED's curve input to the places of
 * their signals in that database, and indexes them per message. Take then passes each frame to the
 * monitor, keeps a CSV row of it, and updates only the channels and LEDs whose message this frame
 * is. Reset clears the values, rows and monitor without touching that mapping.
 */
#include "Live.Recorder.h"

#include "Formats.BusDatabase.h"
#include "Project.Classes.h"
#include "Services.Classes.h"

namespace kelo::app {

namespace {

using monitor::TBusDatabase;

// Every place of the signal named `name` in the database.
std::vector<TSignalPlace> PlacesOf(const TBusDatabase& db, const std::string& name) {
  std::vector<TSignalPlace> places;
  if (name.empty()) return places;
  const auto& messages = db.Messages();
  for (size_t m = 0; m < messages.size(); ++m)
    for (size_t s = 0; s < messages[m].signals.size(); ++s)
      if (messages[m].signals[s].name == name) places.push_back({static_cast<int>(m), static_cast<int>(s)});
  return places;
}

// Index 2 (Ref) is used by the temperature channels only; the LEDs take just A and B.
const char* const kChannelSuffix[3] = {"A", "B", "Ref"};

}  // namespace

monitor::TLedMode TLiveLed::Mode() const {
  // An LED with no enabled curve, or whose input has not arrived yet, shows lmOff.
  if (!configured || !seen) return monitor::lmOff;
  return monitor::LedMode(points, value, factor, offset);
}

TLiveRecorder::TLiveRecorder(const model::TProject& project, bool fd)
    : FDb(std::make_unique<TBusDatabase>(formats::ProjectBusDatabase(project, fd, "configuration"))),
      FMonitor(*FDb),
      FCsv(std::make_unique<monitor::TCsvTable>(*FDb, 0)) {
  const auto& messages = FDb->Messages();
  // One list per message, so every index the monitor returns from Take has an entry here.
  FChannelsOfMessage.resize(messages.size());
  FLedsOfMessage.resize(messages.size());
  const auto& sensors = project.KoTcSensors();
  for (int n = 0; n < 4; ++n) {
    const model::TKoTcSensor* sensor = sensors.Items(n);
    for (int c = 0; c < 3; ++c) {
      TLiveChannel ch;
      // For example n = 1 and c = 2 give "2Ref".
      ch.name = std::to_string(n + 1) + kChannelSuffix[c];
      if (sensor && sensor->Enabled() && sensor->Channel(c).Source()) {
        ch.signal = sensor->Channel(c).Source()->Name();
        ch.places = PlacesOf(*FDb, ch.signal);
        // The first source unit found becomes the unit of all channels.
        if (FsUnit.empty()) FsUnit = sensor->Channel(c).SourceUnit();
      }
      // Every kept channel thus has at least one place, which the unit fallback below relies on
      // with places.front().
      if (ch.places.empty()) continue;  // not on the bus: no line of its own
      ch.line = std::make_unique<monitor::TSeries>(kSpan_us, kLinePoints);
      // FChannels.size() before the push_back is the index this channel will have.
      for (const TSignalPlace& p : ch.places) FChannelsOfMessage[static_cast<size_t>(p.message)].push_back(static_cast<int>(FChannels.size()));
      FChannels.push_back(std::move(ch));
    }
  }
  for (int n = 0; n < 4; ++n) {
    const model::TKoTcSensor* sensor = sensors.Items(n);
    for (int c = 0; c < 2; ++c) {
      TLiveLed led;
      led.name = std::to_string(n + 1) + kChannelSuffix[c];
      // Channels 3 and 4 of a sensor are the LED outputs A and B.
      const model::TSignal* out = sensor && sensor->Enabled() ? sensor->Channel(3 + c).Source() : nullptr;
      if (out) {
        led.factor = sensor->Channel(3 + c).Factor();
        led.offset = sensor->Channel(3 + c).Offset();
        // The enabled curve that writes the LED's signal (the module evaluates every enabled curve).
        for (const auto& curve : project.Curves()) {
          // The loop does not stop at a match: the last enabled curve writing this signal decides
          // the points and input.
          if (!curve->Enabled() || !curve->FDefinition || curve->FOutputSignal != out || !curve->FInputSignal) continue;
          led.points.clear();
          for (int i = 0; i < curve->FDefinition->CurvePoints(); ++i)
            if (const auto* pt = curve->FDefinition->GetDefPoint(i)) led.points.emplace_back(pt->X(), pt->Y());
          led.input = PlacesOf(*FDb, curve->FInputSignal->Name());
          led.configured = !led.points.empty();
        }
      }
      // LEDs are kept even without an input, so there are always eight, in the order 1A, 1B, 2A,
      // ... 4B.
      for (const TSignalPlace& p : led.input) FLedsOfMessage[static_cast<size_t>(p.message)].push_back(static_cast<int>(FLeds.size()));
      FLeds.push_back(std::move(led));
    }
  }
  // No source named a unit: the first channel's signal in the database that has one gives it.
  if (FsUnit.empty())
    for (const auto& ch : FChannels)
      if (const auto& s = FDb->Messages()[static_cast<size_t>(ch.places.front().message)].signals[static_cast<size_t>(ch.places.front().signal)];
          !s.unit.empty()) {
        FsUnit = s.unit;
        break;
      }
}

int TLiveRecorder::Take(const drox::TFrame& frame, int64_t time_us, int64_t wall_us) {
  const int index = FMonitor.Take(frame, time_us);
  // An unknown identifier adds no row and touches no channel.
  if (index < 0) return index;
  std::string row;
  FCsv->Frame(index, FMonitor, wall_us, frame, &row);
  if (!row.empty()) {
    // When full, the oldest row goes and is counted, so the 500001st frame drops the first row.
    if (FRows.size() == kRowsKept) FRows.pop_front(), ++FnRowsDropped;
    FRows.push_back(std::move(row));
  }
  const auto& decoded = FMonitor.Decoded();
  const auto m = static_cast<size_t>(index);
  for (const int c : FChannelsOfMessage[m]) {
    TLiveChannel& ch = FChannels[static_cast<size_t>(c)];
    for (const TSignalPlace& p : ch.places) {
      // A signal sent in several messages keeps places in each; only those in this message are
      // read.
      if (p.message != index) continue;
      const monitor::TDecodedSignal& d = decoded[static_cast<size_t>(p.signal)];
      if (!d.present) continue;
      ch.seen = true;
      // Not Available still counts as seen but clears the value and adds no point to the line.
      ch.last = d.available ? std::optional<double>(d.value) : std::nullopt;
      if (d.available) ch.line->Add(time_us, d.value);
    }
  }
  for (const int l : FLedsOfMessage[m]) {
    TLiveLed& led = FLeds[static_cast<size_t>(l)];
    for (const TSignalPlace& p : led.input) {
      if (p.message != index) continue;
      const monitor::TDecodedSignal& d = decoded[static_cast<size_t>(p.signal)];
      if (!d.present) continue;
      led.seen = true;
      led.value = d.available ? std::optional<double>(d.value) : std::nullopt;
    }
  }
  return index;
}

void TLiveRecorder::Reset() {
  FMonitor.Reset();
  FRows.clear();
  FnRowsDropped = 0;
  for (auto& ch : FChannels) {
    ch.last.reset();
    ch.seen = false;
    ch.line->Clear();
  }
  for (auto& led : FLeds) {
    led.value.reset();
    led.seen = false;
  }
}

std::string TLiveRecorder::Csv() const {
  std::string text = FCsv->Header();
  for (const auto& row : FRows) text += row;
  return text;
}

int TLiveRecorder::LongestCycleMs() const {
  // With no messages at all, -1 is returned.
  int longest = -1;
  for (const auto& m : FDb->Messages()) longest = std::max(longest, m.cycle_ms);
  return longest;
}

}  // namespace kelo::app
