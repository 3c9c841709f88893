// What a kalvo command tells its user: messages on stdout (errors and warnings on stderr), a
// progress bar on stderr when it is a terminal, and the messages again in the --json output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Cli.h"
#include "Json.h"
#include "Utf8.h"

namespace kelo::cli {

class TReport {
 public:
  enum TMessageKind { mkInfo, mkWarning, mkError };

  // info_to_stderr: stdout carries data only (kalvo read).
  TReport(bool json, bool quiet, bool info_to_stderr = false)
      : FfJson(json), FfQuiet(quiet), FfInfoToStderr(info_to_stderr),
        FfBar(!quiet && !json && ::isatty(STDERR_FILENO) == 1) {
    State().writeMessages = [this](TJson& j) { WriteMessagesJson(j); };
    State().pMessagesOwner = this;
  }
  ~TReport() {
    if (State().pMessagesOwner != this) return;
    State().writeMessages = nullptr;
    State().pMessagesOwner = nullptr;
  }
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  bool Json() const { return FfJson; }
  int CountOf(TMessageKind kind) const {
    int n = 0;
    for (const auto& m : FMessages) n += m.kind == kind;
    return n;
  }

  void Message(const std::string& text, TMessageKind kind) {
    ClearBar();
    FMessages.push_back({text, kind});
    if (OnMessage) OnMessage(text);
    const std::string shown = platform::TerminalSafe(text, kShownMessageBytes, true);
    if (kind == mkError) {
      std::fprintf(stderr, "kalvo: error: %s\n", shown.c_str());
    } else if (kind == mkWarning) {
      std::fprintf(stderr, "kalvo: warning: %s\n", shown.c_str());
    } else if (!FfJson && !FfQuiet) {
      std::fprintf(FfInfoToStderr ? stderr : stdout, "%s\n", shown.c_str());
      std::fflush(stdout);
    }
    DrawBar();
  }

  void Progress(int percent) {
    FnPercent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    FfActive = true;
    DrawBar();
    // Without a terminal (a log, a pipe) the progress goes to stdout in steps of 25 %.
    if (!FfBar && !FfQuiet && !FfJson && !FfInfoToStderr && FnPercent >= FnNextStep) {
      std::printf("Progress %d %%\n", FnPercent / 25 * 25);
      std::fflush(stdout);
      FnNextStep = FnPercent / 25 * 25 + 25;
    }
  }

  void EndProgress() {
    ClearBar();
    FfActive = false;
    FnNextStep = 0;
  }

  void WriteMessagesJson(TJson& j) const {
    j.Key("messages").BeginArray();
    for (const auto& m : FMessages) {
      j.BeginObject();
      j.Key("kind").String(m.kind == mkError ? "error" : m.kind == mkWarning ? "warning" : "info");
      j.Key("text").String(m.text);
      j.EndObject();
    }
    j.EndArray();
  }

  std::function<void(const std::string&)> OnMessage;

 private:
  int FnNextStep = 0;  // the next 25 % step to print without a terminal

  void DrawBar() {
    if (!FfBar || !FfActive) return;
    constexpr int kWidth = 40;
    const int filled = FnPercent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), FnPercent);
    std::fflush(stderr);
    FfDrawn = true;
  }
  void ClearBar() {
    if (!FfDrawn) return;
    std::fprintf(stderr, "\r%*s\r", 48, "");
    std::fflush(stderr);
    FfDrawn = false;
  }

  struct TEntry {
    std::string text;
    TMessageKind kind;
  };
  bool FfJson;
  bool FfQuiet;
  bool FfInfoToStderr;
  bool FfBar;
  bool FfActive = false;
  bool FfDrawn = false;
  int FnPercent = 0;
  std::vector<TEntry> FMessages;
};

}  // namespace kelo::cli
