// kalvo plot: the decoded signals of a log or of the bus as a picture (PNG or SVG), one line per
// signal and one value axis per unit, drawn by the suite's chart builder in libKalvoPlot.so; with
// --check, the findings of kalvo check over the same frames drawn in where and when they happened.
#include "PlotCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "BusTraffic.h"
#include "CheckCommand.h"
#include "Cli.h"
#include "DynLib.h"
#include "Files.h"
#include "Json.h"
#include "KalvoPlot.h"
#include "Manifest.h"
#include "Monitor.Check.h"
#include "Monitor.Plot.h"
#include "MonitorCommand.h"
#include "Outcomes.h"
#include "Paths.h"
#include "Report.h"
#include "TextHelpers.h"

namespace kelo::cli {

namespace {

// The points of one signal of one message.
struct TLine {
  // Indexes into db.Messages() and into that message's signals. After the traffic is read, they
  // let a line be named and give it the message's cycle time for gap breaking.
  size_t message = 0, signal = 0;
  monitor::TPlotPoints points;
};

// A NaN value splits a line at that point. Not Available values are stored as it, and so are the
// breaks BreakGaps adds.
constexpr float kBreak = std::numeric_limits<float>::quiet_NaN();

// Adapts TAtomicFile to the renderer's write callback. context is the file passed to render, and
// the result is 1 when the bytes were written and 0 when the write failed.
int WriteToFile(void* context, const char* data, size_t size) {
  return static_cast<platform::TAtomicFile*>(context)->Write(std::string_view(data, size)) ? 1 : 0;
}

}  // namespace

std::string PlotHelp() {
  return "Usage: kalvo plot --output FILE.png|FILE.svg [--file FILE.kalv | --fd | --db FILE ...]\n"
         "                  (--input LOG | --duration S [connection options]) [options]\n"
         "Draws the decoded signals of a log, or of the bus for S seconds, against the database (as monitor\n"
         "reads them): one line per signal, one value axis per unit, time on the x axis; \"Not Available\"\n"
         "and missing frames (more than --max-gap cycle times without one) break the line. The lines are\n"
         "thinned to what the picture's width can show, never losing a minimum or a maximum.\n"
         "  --output FILE       the picture: .png or .svg (required)\n"
         "  --width N, --height N  its size in pixels (default 1200 x 600; 100 to 20000)\n"
         "  --signal NAME[,NAME...]  only these signals (MESSAGE.SIGNAL or SIGNAL, a shell's wildcards)\n"
         "  --time seconds|clock  the x axis: seconds from the first frame (default) or clock time\n"
         "  --title TEXT        the picture's title\n"
         "  --check             draw in the findings of kalvo check over the same frames: a gap, a late\n"
         "                      start or a stop shaded, a value at its limit, out of range or Not Available\n"
         "                      marked on its line; with check's --skip, --period-tolerance, --max-gap\n"
         "  --json              one JSON document: the picture, its lines and points, the findings\n"
         "  database and traffic options as for monitor (--input, --id, --channel, --hardware, --net ...)\n"
         "Exit codes: 0 drawn, 1 the picture could not be written or drawn, 2 bad command line, 3\n"
         "database, log, connection or libKalvoPlot.so not available, 8 the bus is off or the CAN driver\n"
         "went away, 130 SIGINT, 143 SIGTERM.\n";
}

// Checks all options before anything is read, then loads and checks the renderer library. It then
// runs the traffic once, collecting points, breaks and thins the lines, optionally runs the check
// over the same monitor, and renders into an atomically written file.
int RunPlot(const std::vector<std::string>& args) {
  TBusTraffic::TOptionSets sets;
  sets.valued = {"file", "db", "duration", "output", "width", "height", "signal", "time", "title"};
  sets.flags = {"check"};
  sets.repeated = {"db", "file", "signal"};
  // The check options are added even without --check, because their --max-gap factor is also used
  // below to break the lines.
  AddCheckOptions(sets.valued, sets.repeated);
  TBusTraffic::AddOptions(sets);
  TOptions o;
  o.AllowRepeated(sets.repeated);
  std::string error;
  if (!o.Parse(args, sets.valued, sets.flags, &error)) return Fail("usage", error + " (see 'kalvo plot --help')");
  TReport report(o.Has("json"), o.Has("quiet"), true);
  const auto output = o.Value("output");
  if (!output) return Fail("usage", "--output FILE.png|FILE.svg is required (see 'kalvo plot --help')");
  // The extension is lowercased, so "OUT.PNG" is accepted; extension() keeps the leading dot.
  const std::string ext = platform::AsciiLower(std::filesystem::path(*output).extension().string());
  if (ext != ".png" && ext != ".svg") return Fail("usage", Refusal("--output", *output, "a .png or .svg file"));
  if (const std::string problem = OutputProblem("--output", *output); !problem.empty()) return Fail("not_a_file", problem);
  // Default width and height. Each is replaced only by a value in 100..20000, so "--width 50" is
  // refused, not clamped.
  long long size[2] = {1200, 600};
  const char* names[2] = {"width", "height"};
  for (int i = 0; i < 2; ++i)
    if (const auto v = o.Value(names[i])) {
      const auto n = ParseDecimal(*v, 100, 20000);
      if (!n) return Fail("usage", Refusal(std::string("--") + names[i], *v, "a number of pixels from 100 to 20000"));
      size[i] = *n;
    }
  const std::string time_mode = o.Value("time").value_or("seconds");
  if (time_mode != "seconds" && time_mode != "clock")
    return Fail("usage", Refusal("--time", time_mode, "seconds or clock"));
  // Exactly one source is allowed: a log read with --input, or the live bus for --duration
  // seconds.
  if (o.Has("duration") && o.Has("input")) return Fail("usage", "--duration and --input exclude each other");
  if (!o.Has("duration") && !o.Has("input")) return Fail("usage", "plot: give --input LOG, or --duration S for the bus");
  monitor::TCheckOptions check_options;
  // Read in every case, because max_gap_factor below needs it even when --check is not given.
  if (const int r = ReadCheckOptions(o, &check_options); r != ecOk) return r;
  long long duration_ms = -1;
  // duration_ms stays -1 when the frames come from a log. A bad --duration ends the command with
  // the usage code.
  if (o.Has("duration") && ReadCheckDuration(o, 5000, &duration_ms) != ecOk) return ecUsage;

  // The renderer first: nothing is read for a picture that cannot be drawn.
  const std::string library = platform::SuiteLibraryDir() + "/" + KALVO_PLOT_LIBRARY;
  // The library's integrity is checked before it is loaded, so a library that fails the check is
  // never mapped into the process.
  if (const auto check = platform::VerifyFileIntegrity(library); check != platform::TManifestCheck::mcValid)
    return Fail("unavailable", "plot: " + library + ": " + platform::ManifestCheckText(check));
  platform::TDynLib plot_library;
  if (!plot_library.Load(library)) return Fail("unavailable", "plot: " + library + ": " + plot_library.Error());
  // The symbol is looked up with the exact function type declared in KalvoPlot.h, so render is
  // called with that signature.
  const auto render = plot_library.Function<decltype(&KalvoPlotRender)>("KalvoPlotRender");
  if (!render) return Fail("unavailable", "plot: " + library + " has no KalvoPlotRender");

  monitor::TBusDatabase db;
  TBusTraffic traffic;
  // Any nonzero code from opening the database or the traffic source is returned as it is, since
  // OpenTraffic has already reported it.
  if (const int r = OpenTraffic("plot", args, o, sets, report, &db, &traffic); r != ecOk) return r;
  const std::vector<std::string> patterns = SignalPatterns(o);
  if (!patterns.empty() && !db.SelectSignals(patterns, &error)) return Fail("usage", "--signal: " + error);
  monitor::TBusMonitor mon(db);
  // One line per signal, made on its first value.
  std::vector<std::vector<int>> line_of(db.Messages().size());
  for (size_t m = 0; m < db.Messages().size(); ++m) line_of[m].assign(db.Messages()[m].signals.size(), -1);
  std::vector<TLine> lines;
  // For the live bus, this is when listening began, used below as the start of the check window.
  // For a log it stays 0 and is not used.
  const int64_t listen_start = traffic.FromLog() ? 0 : traffic.NowUs();
  // Starting at the extreme values lets the first accepted frame set both ends of the time range.
  int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
  const int result = traffic.Run(
      [&](const TTrafficFrame& t) {
        const int index = TakeFrame(mon, t);
        // Frames that are not in the database (a negative index), or that do not match its
        // definition, are skipped and do not widen the time range. Returning true keeps the
        // traffic running.
        if (index < 0 || mon.Mismatch() != monitor::fmNone) return true;
        first = std::min(first, t.time_us);
        last = std::max(last, t.time_us);
        const auto m = static_cast<size_t>(index);
        const auto& decoded = mon.Decoded();
        for (size_t k = 0; k < decoded.size(); ++k) {
          // The multiplexer switch signal gets no line. Signals not present in this frame, such as
          // another multiplexer page, get no point.
          if (!decoded[k].present || static_cast<int>(k) == db.Messages()[m].mux_switch) continue;
          int& at = line_of[m][k];
          if (at < 0) {
            at = static_cast<int>(lines.size());
            lines.push_back({m, k, {}});
          }
          monitor::TPlotPoints& points = lines[static_cast<size_t>(at)].points;
          points.t.push_back(t.time_us);
          // A Not Available value keeps its time but becomes a NaN break, so the line is
          // interrupted there instead of dropping to a number.
          points.v.push_back(decoded[k].available ? static_cast<float>(decoded[k].value) : kBreak);
        }
        return true;
      },
      nullptr, duration_ms);
  // Log problems are reported before the result is checked, so they are shown even when the
  // traffic stopped with an error.
  traffic.ReportLogProblems("plot", report);
  if (result != ecOk) return Fail(traffic.StopReason(), traffic.StopText());
  if (Interrupted()) return FailInterrupted();
  // If no line was made, first and last still hold their extreme start values. Returning here
  // keeps them out of the axis arithmetic below.
  if (lines.empty()) return Fail("failed", "plot: no frame of the database's signals was seen: nothing to draw");

  // Missing frames break a line: more than --max-gap cycle times without a value.
  for (TLine& line : lines) {
    const int cycle_ms = db.Messages()[line.message].cycle_ms;
    // Messages with no cycle time are never broken. Example: a factor of 3 and a cycle of 100 ms
    // give a break wherever two values are more than 300000 µs apart.
    if (cycle_ms > 0)
      line.points = monitor::BreakGaps(line.points, static_cast<int64_t>(check_options.max_gap_factor * cycle_ms * 1000.0));
  }
  // The x axis: seconds from the first frame, or milliseconds since the epoch.
  const bool clock = time_mode == "clock";
  // Times are microseconds. Clock mode divides by 1e3 to get milliseconds since the epoch. Seconds
  // mode subtracts first and divides by 1e6, so a frame 2500000 µs after the first sits at x =
  // 2.5.
  const double scale = clock ? 1e3 : 1e6;
  const double origin = clock ? 0.0 : static_cast<double>(first);
  const int columns = static_cast<int>(size[0]);
  std::vector<std::vector<double>> xs(lines.size()), ys(lines.size());
  std::vector<std::string> line_names(lines.size());
  std::vector<KalvoPlotLine> plot_lines(lines.size());
  size_t points = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Every line is thinned over the same [first, last] span with one bucket per pixel column, so
    // all lines share one grid.
    const monitor::TPlotPoints thin = monitor::ThinPoints(lines[i].points, first, last, columns);
    xs[i].reserve(thin.Size());
    ys[i].reserve(thin.Size());
    for (size_t k = 0; k < thin.Size(); ++k) {
      xs[i].push_back((static_cast<double>(thin.t[k]) - origin) / scale);
      ys[i].push_back(static_cast<double>(thin.v[k]));
    }
    const auto& m = db.Messages()[lines[i].message];
    const auto& s = m.signals[lines[i].signal];
    line_names[i] = m.name + "." + s.name;
    // plot_lines holds raw pointers into line_names, into the database's unit texts and into xs
    // and ys. None of these vectors is resized after this loop, so the pointers stay valid through
    // render.
    plot_lines[i] = {line_names[i].c_str(), s.unit.c_str(), xs[i].data(), ys[i].data(), xs[i].size()};
    // Counts the points actually handed to the renderer after thinning, not the raw values
    // collected.
    points += xs[i].size();
  }

  // The findings of the check over the same frames, where and when they happened.
  monitor::TCheckResult verdict;
  std::vector<std::string> mark_labels;
  std::vector<KalvoPlotMark> marks;
  if (o.Has("check")) {
    // The check sees the same ID ranges as the traffic. For the live bus its window is exactly the
    // listening time.
    check_options.ids = traffic.IdRanges();
    if (!traffic.FromLog()) {
      check_options.window_start_us = listen_start;
      check_options.window_end_us = traffic.NowUs();
    }
    // CheckBus reads the monitor that decoded the plotted frames, so the findings describe the
    // same frames as the lines.
    verdict = monitor::CheckBus(mon, check_options, traffic.LoadPeak());
    const double start = static_cast<double>(verdict.window_start_us);
    // A finding's at_s counts seconds from the window start. This converts it back to microseconds
    // and then to the x axis. Example: in seconds mode with start equal to first, at_s = 4 gives x
    // = 4.
    const auto x_of = [&](double at_s) { return (start + at_s * 1e6 - origin) / scale; };
    mark_labels.reserve(verdict.findings.size());
    for (const auto& f : verdict.findings) {
      // A finding that has no moment cannot be placed on the time axis and is left out.
      if (std::isnan(f.at_s)) continue;
      // The label reads "rule: MESSAGE.SIGNAL", "rule: MESSAGE", or "rule: bus" for a finding
      // without a message.
      mark_labels.push_back(std::string(monitor::RuleName(f.rule)) + ": " + (f.message.empty() ? "bus" : f.message) +
                            (f.signal.empty() ? "" : "." + f.signal));
      // (reserved for every finding: the texts do not move, and the marks point into them)
      KalvoPlotMark mark{KALVO_PLOT_POINT, x_of(f.at_s), 0, -1, mark_labels.back().c_str()};
      if (!std::isnan(f.span_s)) {
        // A stop begins at its moment; a gap and a late start end at theirs.
        const bool stop = f.text.rfind("stopped", 0) == 0;
        mark.kind = KALVO_PLOT_SPAN;
        // Example: a gap with at_s 10 and span_s 2 is shaded from 8 to 10, while a stop with the
        // same numbers is shaded from 10 to 12.
        mark.x0 = stop ? x_of(f.at_s) : x_of(f.at_s - f.span_s);
        mark.x1 = stop ? x_of(f.at_s + f.span_s) : x_of(f.at_s);
      } else {
        // A point mark is tied to the line with the same message index and signal name. A signal
        // has at most one line, so at most one line matches.
        for (size_t i = 0; i < lines.size(); ++i)
          if (static_cast<int>(lines[i].message) == f.message_index && db.Messages()[lines[i].message].signals[lines[i].signal].name == f.signal)
            mark.line = static_cast<int>(i);
        // A point finding on a signal that has no line is not drawn. Its label text stays in
        // mark_labels unused.
        if (mark.line < 0) continue;
      }
      marks.push_back(mark);
    }
  }
  // Without --title, the title is the traffic's own description of its source.
  const std::string title = o.Value("title").value_or(traffic.Describe());
  const std::string time_title = clock ? "time" : "time [s]";
  // The format flag picks SVG for ".svg" and PNG otherwise. The time flag is 1 for clock time.
  KalvoPlot plot{static_cast<int>(size[0]), static_cast<int>(size[1]), ext == ".svg", clock ? 1 : 0, title.c_str(),
                 time_title.c_str(), plot_lines.data(), plot_lines.size(), marks.data(), marks.size()};
  platform::TAtomicFile file;
  if (!file.Open(*output, &error)) return Fail("write_failed", "plot: --output " + error);
  // Zeroed so that an empty message from the renderer can be detected through why[0] and replaced
  // by a general text.
  char why[512] = {0};
  // A nonzero result means the picture was not drawn. The file is then aborted rather than
  // committed, so only a complete picture is committed.
  if (render(&plot, WriteToFile, &file, why, sizeof why) != 0) {
    file.Abort();
    return Fail("failed", std::string("plot: ") + (why[0] ? why : "the picture could not be drawn"));
  }
  if (!file.Commit(&error)) return Fail("write_failed", "plot: --output " + error);
  if (report.Json()) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("output").String(*output).Key("format").String(ext.substr(1));
    j.Key("width").Int(size[0]).Key("height").Int(size[1]);
    // frames counts every frame the monitor took, while points counts only the thinned points
    // drawn.
    j.Key("frames").Int(static_cast<long long>(mon.Frames())).Key("points").Int(static_cast<long long>(points));
    j.Key("lines").BeginArray();
    for (size_t i = 0; i < lines.size(); ++i)
      j.BeginObject().Key("name").String(line_names[i]).Key("unit").String(plot_lines[i].unit).Key("points").Int(
          static_cast<long long>(xs[i].size())).EndObject();
    j.EndArray();
    // findings counts every finding of the check, and marks only those drawn. Findings with no
    // moment, or with no line to sit on, are in the first count only.
    j.Key("findings").Int(static_cast<long long>(verdict.findings.size())).Key("marks").Int(static_cast<long long>(marks.size()));
    EmitDocument(j);
  } else {
    report.Message("Drew " + std::to_string(lines.size()) + " line(s) of " + std::to_string(mon.Frames()) + " frame(s) (" +
                       std::to_string(points) + " points) into " + *output +
                       (o.Has("check") ? ", " + std::to_string(marks.size()) + " finding(s) drawn in" : ""),
                   TReport::mkInfo);
  }
  return ecOk;
}

}  // namespace kelo::cli
