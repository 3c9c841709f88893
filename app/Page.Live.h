// The Module at Work page, after Transmit Configuration: the module as it works with the
// configuration, read from the open connection and decoded against the configuration's own
// database by the decoder and statistics of `kalvo monitor` (monitor/): a plot of the temperature
// channels over the last ten minutes, the eight LEDs as the module shows them (colour and blink mode
// from the LED ranges and the decoded temperatures), each message's measured period against its
// configured one, and channels that send "Not Available" marked. Pause stills the view (recording
// goes on); the recorded values can be saved as CSV. Frames are read on a thread of their own
// (TLiveReader); the page takes them from a timer, so a slow or lost driver never holds up the window.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "Page.Base.h"
#include "Live.Reader.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableWidget;
class QTimer;
class QValueAxis;

namespace kelo::monitor {
struct TCheckResult;
struct TJudged;
}  // namespace kelo::monitor

namespace kelo::app {

// The recorder's headers name a field `signals`, which Qt's keywords take: include Live.Recorder.h
// after every Qt header, with `signals` undefined.
class TLiveRecorder;

// One LED drawn as the module shows it: lit in its mode's colour, dark between the flashes.
class TLedLamp : public QWidget {
  Q_OBJECT
 public:
  explicit TLedLamp(QWidget* parent);
  void SetMode(int mode, bool known);
  int Mode() const { return m_Mode; }
  bool Known() const { return m_Known; }
  // Lights or darkens the lamp for `at_ms` into its pattern; repaints only when that changes.
  void Animate(int64_t at_ms);
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_Mode = 0;
  bool m_Known = false;
  bool m_Lit = false;
};

class TLivePage : public TPage {
  Q_OBJECT
 public:
  TLivePage(TWizardContext& context, controls::TkeloWizardPage* page);
  ~TLivePage() override;
  void Initialize() override;
  // Starts watching the module on the open connection, in a running view (what was recorded before
  // is forgotten, a pause before is over).
  void Enter(TPageEntry entry) override;
  bool CanLeaveForward() override;
  bool CanLeaveBack() override;
  void Finalize() override;
  void TranslationChanged(int language) override;

  // Writes the recorded values as CSV to `path` (temporary file, then rename), and beside it the
  // check's report as kalvo check writes it: JSON (NAME.check.json) and JUnit (NAME.junit.xml), NAME
  // being the path without ".csv"; false with the reason in *error. Nothing is replaced by a
  // partial file.
  bool SaveCsv(const QString& path, QString* error);
  // The paths of the reports that SaveCsv writes beside `csv_path`.
  static QString ReportPath(const QString& csv_path, const char* suffix);
  void SetPaused(bool paused);
  bool Paused() const { return m_Paused; }
  // Reads what waits and refreshes the view at once (tests, screenshots).
  void Refresh();

  const TLiveRecorder* Recorder() const { return m_Recorder.get(); }
  QChart* Chart() const { return m_Chart; }
  QLineSeries* Line(const QString& channel) const;
  TLedLamp* Lamp(int led) const { return m_Lamps[size_t(led)]; }
  QString StateText() const;
  // "Temperature (°F)": the unit of the recorded signals, else of the configuration.
  QString AxisTemperatureTitle() const;
  QTableWidget* Messages() const { return m_Messages; }
  QTableWidget* ChannelTable() const { return m_Channels; }
  bool Watching() const { return m_Reader != nullptr; }
  // The verdict of kalvo check's rules on what was received since the page began watching (its
  // window: from then to now, or to the end of the reading).
  const monitor::TCheckResult& Verdict() const { return *m_Verdict; }
  monitor::TJudged Judged() const;
  // The verdict the page gives on what `recorder` took over the window: kalvo check's rules on the
  // configuration's own messages, other identifiers as information.
  static monitor::TJudged Judge(const TLiveRecorder& recorder, int64_t window_start_us, int64_t window_end_us);

 private:
  void Start();
  void Stop();
  void ReadFrames();
  void UpdateState();
  void UpdateTables();
  void UpdateLeds();
  void UpdatePlot();
  void BuildViews();
  void SaveClicked();

 protected:
  // A page that is left by a jump (not by Next) stops reading too.
  void hideEvent(QHideEvent* event) override;

 private:

  std::unique_ptr<TLiveRecorder> m_Recorder;
  std::unique_ptr<TLiveReader> m_Reader;
  TReaderState m_EndState = TReaderState::rsReading;  // how reading ended, once it did
  bool m_Ended = false;
  bool m_NoConnection = false;
  bool m_Paused = false;
  QString m_NetText;
  int64_t m_Offset_us = 0;       // wall clock minus droxd's monotonic clock
  int64_t m_Start_us = 0;        // the plot's time 0 (monotonic)
  int64_t m_WatchStart_us = 0, m_WatchEnd_us = 0;  // the check's window (monotonic); end 0: now
  std::unique_ptr<monitor::TCheckResult> m_Verdict;
  uint64_t m_Lost = 0;
  std::vector<drox::TRxFrame> m_Batch;
  std::vector<uint64_t> m_Drawn;  // per channel: the line's revision drawn
  int m_Ticks = 0;

  QLabel* m_State = nullptr;
  QPushButton* m_Pause = nullptr;
  QPushButton* m_Save = nullptr;
  QChartView* m_ChartView = nullptr;
  QChart* m_Chart = nullptr;
  QValueAxis* m_AxisX = nullptr;
  QValueAxis* m_AxisY = nullptr;
  std::vector<QLineSeries*> m_Lines;
  QWidget* m_LedPanel = nullptr;
  std::array<TLedLamp*, 8> m_Lamps{};
  std::array<QLabel*, 8> m_LampLabels{};
  QLabel* m_LedTitle = nullptr;
  QTableWidget* m_Messages = nullptr;
  QTableWidget* m_Channels = nullptr;
  QTimer* m_ReadTimer = nullptr;
  QTimer* m_BlinkTimer = nullptr;
};

}  // namespace kelo::app
