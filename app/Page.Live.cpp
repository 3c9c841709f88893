/*
 * Drives a live view of the bus from two timers. Start makes a TLiveRecorder for the project and,
 * when connected, a TLiveReader on the connection's net. Every 100 ms read tick feeds the frames
 * into the recorder. Every fifth tick refreshes the state line, the tables and the LEDs, every
 * tenth tick refreshes the plot, and a separate 50 ms timer animates the lamps. Stop halts both
 * timers and drains the reader once more before dropping it. Stop runs on leaving the page in
 * either direction, on Finalize, on destruction and on a non-spontaneous hide. The verdict column
 * and the saved reports come from Judged, which checks the recorder over the watch window that
 * Start opens.
 */
#include "Page.Live.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>

#include "Chart.Builder.h"
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "AfxTools.h"
#include "Colors.h"
#include "Config.Classes.h"
#include "Drox.Client.h"
#include "DroxConnection.h"
#include "Files.h"
#include "Kelo.Localization.Helpers.h"
#include "NumberText.h"
#include "KeloWizardCtrl.h"
#include "Value.Data.Helper.h"
// After every Qt header: the decoder's records have a field named `signals`.
#undef signals
#include "Live.Recorder.h"
#include "Monitor.Report.h"

namespace kelo::app {

using namespace kelo::controls;
namespace loc = kelo::localization;

namespace {

constexpr int kRead_ms = 100;      // frames are taken from the reader
constexpr int kTablesEvery = 5;    // reads: the tables and LEDs follow twice a second
constexpr int kPlotEvery = 10;     // reads: the plot follows once a second
constexpr int kBlink_ms = 50;      // the LEDs' patterns
// The minimum silence before the state line reports the bus as silent; see UpdateState.
constexpr int kSilentMin_ms = 1000;

// Indexed by LED mode 0 to 7, the range that TLedLamp::SetMode masks to.
const char* const kModeNames[8] = {"PageLed_TextModeOff",    "PageLed_TextModeOn",     "PageLed_TextModeSlow",
                                   "PageLed_TextModeFast",   "PageLed_TextModeSingle", "PageLed_TextModeDouble",
                                   "PageLed_TextModeTriple", "PageLive_LedError"};

// The offset of the wall clock from the monotonic clock, in microseconds, added to frame times to
// give the recorder wall times. For example, 100.2 s wall and 40.5 s monotonic give 60000000 −
// 300000 = 59700000.
int64_t WallMinusMonotonic_us() {
  timespec rt{}, mt{};
  clock_gettime(CLOCK_REALTIME, &rt);
  clock_gettime(CLOCK_MONOTONIC, &mt);
  return (int64_t(rt.tv_sec) - int64_t(mt.tv_sec)) * 1000000 + (rt.tv_nsec - mt.tv_nsec) / 1000;
}

// A number with `decimals` places and the user's decimal separator; "-" for none.
QString Number(double v, int decimals) {
  if (!std::isfinite(v)) return QStringLiteral("-");
  QString text = QString::number(v, 'f', decimals);
  // QString::number always writes a '.', which is swapped for the user's separator.
  return text.replace(QLatin1Char('.'), QLatin1Char(platform::LocaleDecimalSeparator()));
}

std::string Fmt(const char* name, const std::string& a) { return loc::TLocalizerHelper::Format(name, a); }
std::string Fmt(const char* name, const std::string& a, const std::string& b) {
  return loc::TLocalizerHelper::Format(name, a, b);
}

QTableWidgetItem* Cell(const QString& text, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(align);
  // Enabled only: the cells can be neither selected nor edited.
  item->setFlags(Qt::ItemIsEnabled);
  return item;
}

void SetCell(QTableWidget* table, int row, int column, const QString& text, const QColor& foreground = QColor(),
             const QColor& background = QColor()) {
  // Items are reused so that repeated updates change only what differs. An invalid colour clears
  // that role, so the palette default applies again.
  QTableWidgetItem* item = table->item(row, column);
  if (!item) {
    item = Cell(text, column == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
    table->setItem(row, column, item);
  }
  if (item->text() != text) item->setText(text);
  if (item->foreground().color() != foreground || item->foreground().style() == Qt::NoBrush) {
    if (foreground.isValid()) item->setForeground(foreground);
    else item->setData(Qt::ForegroundRole, QVariant());
  }
  if (background.isValid()) item->setBackground(background);
  else item->setData(Qt::BackgroundRole, QVariant());
}

// An identifier in the form the wizard shows everywhere: upper-case hex digits, a lower-case h
// ("200h", "18FF0001h").
QString IdText(uint32_t id, bool extended) {
  // 0x200 standard gives "200h", 0x1 gives "001h", and 0x18FF0001 extended gives "18FF0001h".
  return QString::number(id, 16).toUpper().rightJustified(extended ? 8 : 3, QLatin1Char('0')) + QLatin1Char('h');
}

// The check writes identifiers as kalvo does ("0x200"); on the page they take the wizard's form.
QString WithWizardIds(const QString& text) {
  // Matches only 3 or 8 upper-case hex digits between word boundaries: "0x200" becomes "200h",
  // while "0x1234" is left as it is.
  static const QRegularExpression kId(QStringLiteral("\\b0x([0-9A-F]{8}|[0-9A-F]{3})\\b"));
  QString out = text;
  return out.replace(kId, QStringLiteral("\\1h"));
}

// The pen of a channel's line: a colour per sensor, a line style per channel (A solid, B dashed,
// Ref dotted and lighter), so that no two of the twelve lines look alike.
QPen ChannelPen(const std::string& name) {
  static const QColor kSensorColors[4] = {QColor(0x1F, 0x5F, 0xBF), QColor(0xC0, 0x39, 0x2B), QColor(0x2E, 0x8B, 0x3A),
                                          QColor(0x7B, 0x3F, 0xA8)};
  // The digit 1 to 4 picks the colour, and anything else is clamped into that range. For example,
  // "2B" gets the second colour with a dashed line.
  const int sensor = name.empty() ? 0 : std::clamp(name[0] - '1', 0, 3);
  const bool b = name.size() > 1 && name[1] == 'B', ref = name.size() > 1 && name[1] == 'R';
  QPen pen(ref ? kSensorColors[sensor].lighter(135) : kSensorColors[sensor], 2);
  pen.setStyle(b ? Qt::DashLine : ref ? Qt::DotLine : Qt::SolidLine);
  return pen;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TLedLamp

TLedLamp::TLedLamp(QWidget* parent) : QWidget(parent) { setMinimumSize(22, 22); }

void TLedLamp::SetMode(int mode, bool known) {
  if (mode == m_Mode && known == m_Known) return;
  // The mode is masked to 0 to 7 so that it always indexes the colour and name tables in range.
  m_Mode = mode & 7;
  m_Known = known;
  update();
}

void TLedLamp::Animate(int64_t at_ms) {
  // A lamp lights only when its mode is known and the mode's pattern is on at that moment; it
  // repaints only when that changes.
  const bool lit = m_Known && monitor::LedLit(static_cast<monitor::TLedMode>(m_Mode), at_ms);
  if (lit == m_Lit) return;
  m_Lit = lit;
  update();
}

void TLedLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The diameter leaves 2 pixels on each side, and the circle is centred in the widget.
  const int d = std::min(width(), height()) - 4;
  const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
  const QColor on = kLedModeColors[m_Mode == 0 ? 0 : m_Mode];
  // A known and lit lamp shows its mode colour, a known and dark lamp a darker shade, and an
  // unknown lamp a translucent grey.
  QColor fill = m_Known && m_Lit ? on : (m_Known ? on.darker(260) : QColor(0x80, 0x80, 0x80, 60));
  p.setPen(QPen(palette().color(QPalette::Mid), 1.5));
  p.setBrush(fill);
  p.drawEllipse(r);
}

// ---------------------------------------------------------------------------------------------
// TLivePage

TLivePage::TLivePage(TWizardContext& context, TkeloWizardPage* page)
    : TPage(context, page), m_Verdict(std::make_unique<monitor::TCheckResult>()) {
  setObjectName("LiveFrame");
}

// Stopping here ensures the reader and timers never outlive the page.
TLivePage::~TLivePage() { Stop(); }

void TLivePage::Initialize() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 6);
  layout->setSpacing(6);

  auto* top = new QHBoxLayout;
  m_State = new QLabel(this);
  m_State->setObjectName("lblLiveState");
  m_State->setWordWrap(true);
  m_Pause = new QPushButton(this);
  m_Pause->setObjectName("btnPause");
  m_Pause->setCheckable(true);
  connect(m_Pause, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
  m_Save = new QPushButton(this);
  m_Save->setObjectName("btnSaveCsv");
  connect(m_Save, &QPushButton::clicked, this, [this] { SaveClicked(); });
  top->addWidget(m_State, 1);
  top->addWidget(m_Pause);
  top->addWidget(m_Save);
  layout->addLayout(top);

  auto* middle = new QHBoxLayout;
  m_Chart = new QChart;
  m_Chart->setObjectName("chartLive");
  // The suite's one chart builder: this plot and `kalvo plot` look alike (the legend beside the
  // plot, the time axis in seconds, the temperature axis on the left).
  charts::TChartBuilder builder(m_Chart);
  m_AxisX = static_cast<QValueAxis*>(builder.TimeAxis(QString(), false));
  m_AxisY = builder.ValueAxis(QStringLiteral("temperature"), QString());
  m_ChartView = new QChartView(m_Chart, this);
  m_ChartView->setObjectName("viewLive");
  m_ChartView->setRenderHint(QPainter::Antialiasing);
  m_ChartView->setMinimumHeight(220);
  middle->addWidget(m_ChartView, 1);

  auto* right = new QVBoxLayout;
  m_LedTitle = new QLabel(this);
  m_LedPanel = new QWidget(this);
  m_LedPanel->setObjectName("pnlLeds");
  auto* grid = new QGridLayout(m_LedPanel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);
  for (int i = 0; i < 8; ++i) {
    auto* lamp = new TLedLamp(m_LedPanel);
    lamp->setObjectName(QStringLiteral("ledLive%1").arg(i));
    auto* label = new QLabel(m_LedPanel);
    label->setObjectName(QStringLiteral("lblLedLive%1").arg(i));
    // Sensor 1-4 from top to bottom, channel A left, B right.
    const int row = i / 2, col = (i % 2) * 2;
    grid->addWidget(lamp, row, col);
    grid->addWidget(label, row, col + 1);
    m_Lamps[size_t(i)] = lamp;
    m_LampLabels[size_t(i)] = label;
  }
  m_Channels = new QTableWidget(0, 4, this);
  m_Channels->setObjectName("tblChannels");
  m_Channels->verticalHeader()->hide();
  m_Channels->setSelectionMode(QAbstractItemView::NoSelection);
  m_Channels->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_Channels->horizontalHeader()->setStretchLastSection(true);
  right->addWidget(m_LedTitle);
  right->addWidget(m_LedPanel);
  right->addWidget(m_Channels, 1);
  auto* rightBox = new QWidget(this);
  rightBox->setLayout(right);
  right->setContentsMargins(0, 0, 0, 0);
  rightBox->setFixedWidth(330);
  middle->addWidget(rightBox);
  layout->addLayout(middle, 1);

  m_Messages = new QTableWidget(0, 7, this);
  m_Messages->setObjectName("tblMessages");
  m_Messages->verticalHeader()->hide();
  m_Messages->setSelectionMode(QAbstractItemView::NoSelection);
  m_Messages->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  m_Messages->setMaximumHeight(120);
  layout->addWidget(m_Messages);

  m_ReadTimer = new QTimer(this);
  m_ReadTimer->setInterval(kRead_ms);
  // Frames are read even while paused, so the recorder keeps recording and the reader keeps being
  // emptied; only the display updates are skipped. Ticks 5, 10, 15 and so on refresh the tables,
  // and ticks 10, 20 and so on refresh the plot.
  connect(m_ReadTimer, &QTimer::timeout, this, [this] {
    ReadFrames();
    ++m_Ticks;
    if (m_Paused) return;
    if (m_Ticks % kTablesEvery == 0) {
      UpdateState();
      UpdateTables();
      UpdateLeds();
    }
    if (m_Ticks % kPlotEvery == 0) UpdatePlot();
  });
  m_BlinkTimer = new QTimer(this);
  m_BlinkTimer->setInterval(kBlink_ms);
  connect(m_BlinkTimer, &QTimer::timeout, this, [this] {
    // Blinking uses the same clock as the recorder and keeps running while paused.
    const int64_t now_ms = int64_t(drox::DroxNowUs() / 1000);
    for (TLedLamp* lamp : m_Lamps) lamp->Animate(now_ms);
  });
}

// Every entry starts over with fresh statistics and an empty plot.
void TLivePage::Enter(TPageEntry) { Start(); }

bool TLivePage::CanLeaveForward() {
  Stop();
  return true;
}

bool TLivePage::CanLeaveBack() {
  Stop();
  return true;
}

void TLivePage::Finalize() { Stop(); }

void TLivePage::hideEvent(QHideEvent* event) {
  TPage::hideEvent(event);
  // A minimized window keeps reading; a page that is no longer shown does not.
  if (!event->spontaneous()) Stop();
}

void TLivePage::Start() {
  // Stopping first drains and drops any previous reader.
  Stop();
  m_Ended = false;
  m_Lost = 0;
  m_Ticks = 0;
  m_Start_us = 0;
  // The check's watch window opens now; an end of 0 means it is still open.
  m_WatchStart_us = int64_t(drox::DroxNowUs());
  m_WatchEnd_us = 0;
  *m_Verdict = monitor::TCheckResult{};
  // A new recorder on each start makes BuildViews reflect the configuration as it is now;
  // BuildViews needs it to exist.
  m_Recorder = std::make_unique<TLiveRecorder>(m_Context.Configuration.Project(), m_Context.Configuration.IsFD());
  // Every visit starts a running view, in the unit of the configuration now watched.
  m_Paused = false;
  if (m_Pause) {
    // The blocker keeps the toggled signal from calling SetPaused during this reset.
    const QSignalBlocker quiet(m_Pause);
    m_Pause->setChecked(false);
    m_Pause->setText(LocText("PageLive_ButtonPause"));
  }
  if (m_AxisY) m_AxisY->setTitleText(AxisTemperatureTitle());
  BuildViews();
  const connection::TDroxConnection& c = m_Context.Connection;
  // Without a connection, no reader or timer starts, and the page only shows the no-connection
  // state.
  m_NoConnection = !c.IsConnected();
  if (!m_NoConnection) {
    m_NetText = QStringLiteral("%1 (%2)").arg(QString::fromStdString(c.m_netName), QString::fromStdString(c.m_bitrate.AsString()));
    // The clock offset is measured once per start.
    m_Offset_us = WallMinusMonotonic_us();
    m_Reader = std::make_unique<TLiveReader>(c.RuntimeDir(), c.m_netName, "Kalvocfg live view");
    m_ReadTimer->start();
    m_BlinkTimer->start();
  }
  UpdateState();
  UpdateTables();
  UpdateLeds();
  UpdatePlot();
}

void TLivePage::Stop() {
  if (m_ReadTimer) m_ReadTimer->stop();
  if (m_BlinkTimer) m_BlinkTimer->stop();
  if (m_Reader) {
    // This final read keeps the frames delivered up to now. It may also end the watch and refresh
    // the views.
    ReadFrames();
    m_Reader.reset();
  }
}

void TLivePage::ReadFrames() {
  if (!m_Reader || !m_Recorder) return;
  m_Batch.clear();
  // Take fills the batch and returns the number of frames the reader dropped.
  const uint64_t dropped = m_Reader->Take(&m_Batch);
  m_Lost += dropped;
  if (dropped) m_Recorder->TakeLostFrames(dropped);
  for (const drox::TRxFrame& rx : m_Batch) {
    // A frame can also report frames lost just before it; those count toward the total too.
    if (rx.lost_before) {
      m_Lost += rx.lost_before;
      m_Recorder->TakeLostFrames(rx.lost_before);
    }
    // Status frames are neither recorded nor used to set the start time.
    if (rx.frame.type & drox::mtStatus) continue;
    const auto t = int64_t(rx.time_us);
    // The first data frame's time becomes zero on the plot's time axis; 0 means not yet set.
    if (!m_Start_us) m_Start_us = t;
    // The recorder receives both the monotonic time and the wall time.
    m_Recorder->Take(rx.frame, t, t + m_Offset_us);
  }
  const TReaderState state = m_Reader->State();
  // Any state other than reading or starting ends the watch. m_Ended makes this happen only once.
  if (state != TReaderState::rsReading && state != TReaderState::rsStarting && !m_Ended) {
    // The bus is gone: what was recorded stays on view, and the check's window ends here.
    m_Ended = true;
    m_WatchEnd_us = int64_t(drox::DroxNowUs());
    m_EndState = state;
    // Only reading stops here; the blink timer keeps the lamps showing their last modes.
    m_ReadTimer->stop();
    UpdateState();
    UpdateTables();
    UpdateLeds();
    UpdatePlot();
  }
}

void TLivePage::Refresh() {
  ReadFrames();
  UpdateState();
  UpdateTables();
  UpdateLeds();
  UpdatePlot();
}

void TLivePage::SetPaused(bool paused) {
  m_Paused = paused;
  if (m_Pause->isChecked() != paused) m_Pause->setChecked(paused);
  m_Pause->setText(LocText(paused ? "PageLive_ButtonContinue" : "PageLive_ButtonPause"));
  // Resuming does a full refresh, because the displays were not updated while paused.
  if (!paused) Refresh();
  else UpdateState();
}

QString TLivePage::AxisTemperatureTitle() const {
  std::string unit = m_Recorder ? m_Recorder->Unit() : std::string();
  // When the recorder has no unit, the unit last announced to the values is used.
  if (unit.empty()) unit = m_Context.Values.MeasureUnitText();
  return QString::fromStdString(Fmt("PageLive_AxisTemperature", unit));
}

QString TLivePage::StateText() const { return m_State ? m_State->text() : QString(); }

void TLivePage::UpdateState() {
  if (!m_State) return;
  const std::string net = m_NetText.toStdString();
  std::string text;
  if (m_NoConnection) {
    text = loc::LoadResString("PageLive_StateNoConnection");
  } else if (m_Ended) {
    switch (m_EndState) {
      case TReaderState::rsNoDriver: text = loc::LoadResString("PageLive_StateDriverGone"); break;
      case TReaderState::rsNotJoined: text = Fmt("PageLive_StateNotJoined", net); break;
      default: text = loc::LoadResString("PageLive_StateLost"); break;
    }
  } else if (!m_Recorder || !m_Recorder->Monitor().Frames()) {
    text = Fmt("PageLive_StateWaiting", net);
  } else {
    const int64_t age_ms = (int64_t(drox::DroxNowUs()) - m_Recorder->LastTime()) / 1000;
    // For example, a longest cycle of 500 ms gives a 1500 ms threshold, and 100 ms gives the 1000
    // ms floor.
    const int silent_ms = std::max(kSilentMin_ms, 3 * m_Recorder->LongestCycleMs());
    if (age_ms > silent_ms)
      text = Fmt("PageLive_StateSilent", Number(double(age_ms) / 1000.0, 1).toStdString(), net);
    else
      text = Fmt("PageLive_StateReceiving", net, std::to_string(m_Recorder->Monitor().Frames()));
  }
  if (m_Lost) text += " " + Fmt("PageLive_StateFramesLost", std::to_string(m_Lost));
  if (m_Paused) text += " " + loc::LoadResString("PageLive_StatePaused");
  m_State->setText(QString::fromStdString(text));
  // Saving is offered only once the recorder holds rows.
  m_Save->setEnabled(m_Recorder && m_Recorder->Rows() > 0);
}

// The rows and lines of the configuration's messages and channels.
void TLivePage::BuildViews() {
  // Requires m_Recorder; Start calls this only after creating one.
  const auto& messages = m_Recorder->Database().Messages();
  m_Messages->clearContents();
  m_Messages->setRowCount(int(messages.size()));
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    SetCell(m_Messages, int(i), 0, QStringLiteral("%1 (%2)").arg(QString::fromStdString(m.name), IdText(m.id, m.extended)));
  }
  const auto& channels = m_Recorder->Channels();
  m_Channels->clearContents();
  m_Channels->setRowCount(int(channels.size()));
  for (size_t i = 0; i < channels.size(); ++i) SetCell(m_Channels, int(i), 0, QString::fromStdString(channels[i].name));
  // The old series are removed and deleted first, so that m_Lines[i] always matches channel i, as
  // UpdatePlot expects.
  for (QLineSeries* line : m_Lines) {
    m_Chart->removeSeries(line);
    delete line;
  }
  m_Lines.clear();
  for (const auto& ch : channels) {
    auto* line = new QLineSeries(m_Chart);
    line->setName(QString::fromStdString(ch.name));
    line->setPen(ChannelPen(ch.name));
    m_Chart->addSeries(line);
    line->attachAxis(m_AxisX);
    line->attachAxis(m_AxisY);
    m_Lines.push_back(line);
  }
  // An all-ones revision matches no real revision, so the first UpdatePlot draws every line.
  m_Drawn.assign(channels.size(), ~uint64_t(0));
  // These are the ranges shown until data arrives.
  m_AxisX->setRange(0, 60);
  m_AxisY->setRange(0, 100);
  for (size_t i = 0; i < m_Lamps.size(); ++i) m_Lamps[i]->SetMode(0, false);
}

void TLivePage::UpdateTables() {
  if (!m_Recorder) return;
  const monitor::TBusMonitor& mon = m_Recorder->Monitor();
  const auto& messages = m_Recorder->Database().Messages();
  const QColor warn(0xF2, 0xC1, 0x4E);
  // The loop is bounded by the row count too, so a shorter table is never indexed past its end.
  for (size_t i = 0; i < messages.size() && int(i) < m_Messages->rowCount(); ++i) {
    const auto& m = messages[i];
    const monitor::TMessageStats& st = mon.Stats(i);
    const double period = st.PeriodMs();
    // A measured period more than a tenth (and a millisecond) off the configured one is marked.
    const bool off = m.cycle_ms > 0 && std::isfinite(period) && std::fabs(period - m.cycle_ms) > 0.1 * m.cycle_ms + 1.0;
    SetCell(m_Messages, int(i), 1, m.cycle_ms > 0 ? QString::number(m.cycle_ms) : LocText("PageLive_NotCyclic"));
    SetCell(m_Messages, int(i), 2, Number(period, 2), QColor(), off ? warn : QColor());
    SetCell(m_Messages, int(i), 3, Number(st.JitterMs(), 2));
    SetCell(m_Messages, int(i), 4, QString::number(st.count));
    // The age is NaN before the first frame, which Number shows as "-".
    const double age = st.count ? double(int64_t(drox::DroxNowUs()) - st.last_us) / 1e6 : NAN;
    SetCell(m_Messages, int(i), 5, Number(age, 1));
  }
  // The verdict of kalvo check's rules per message: "holds", or its findings.
  const monitor::TJudged run = Judged();
  *m_Verdict = run.verdict;
  const QColor good(0x2E, 0x8B, 0x57);
  for (size_t i = 0; i < messages.size() && int(i) < m_Messages->rowCount(); ++i) {
    QString text, tip;
    for (const auto& f : m_Verdict->findings) {
      if (f.message_index != int(i)) continue;
      // The cell names the rule (and signal); its tool tip says every finding in full.
      const QString rule = QString::fromLatin1(monitor::RuleName(f.rule));
      // Only the first finding names the cell.
      if (text.isEmpty()) text = f.signal.empty() ? rule : rule + QStringLiteral(": ") + QString::fromStdString(f.signal);
      tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + rule + QStringLiteral(": ") +
             WithWizardIds(QString::fromStdString(f.signal.empty() ? f.text : f.signal + " " + f.text));
    }
    // Until the watch holds the cycle times a rule needs (the check's least window), the rule is
    // not judged yet: a message not seen in the first moment is not missing.
    QString waiting;
    for (const auto& n : m_Verdict->not_judged)
      if (n.message_index == int(i)) waiting += (waiting.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromLatin1(monitor::RuleName(n.rule));
    // "…" is shown only when there are no findings but some rules are still waiting; its tool tip
    // lists those rules.
    if (text.isEmpty() && !waiting.isEmpty()) {
      SetCell(m_Messages, int(i), 6, QStringLiteral("…"));
      if (QTableWidgetItem* item = m_Messages->item(int(i), 6))
        item->setToolTip(QString::fromStdString(loc::TLocalizerHelper::Format("PageLive_NotJudgedYet", waiting.toStdString())));
      continue;
    }
    // No findings and nothing waiting means the message holds, shown in the good colour.
    SetCell(m_Messages, int(i), 6, text.isEmpty() ? LocText("PageLive_VerdictHolds") : text,
            text.isEmpty() ? good : QColor(), text.isEmpty() ? QColor() : warn);
    if (QTableWidgetItem* item = m_Messages->item(int(i), 6)) item->setToolTip(tip);
  }
  const QString unit = QString::fromStdString(m_Recorder->Unit());
  const auto& channels = m_Recorder->Channels();
  for (size_t i = 0; i < channels.size() && int(i) < m_Channels->rowCount(); ++i) {
    const TLiveChannel& ch = channels[i];
    const auto& place = ch.places.front();
    const monitor::TSignalStats& ss = mon.Stats(size_t(place.message)).signals[size_t(place.signal)];
    // A channel that was seen but has no last value is not available and is coloured as bad.
    const bool na = ch.seen && !ch.last;
    const QString value = !ch.seen ? QStringLiteral("-")
                          : na     ? LocText("PageLive_NotAvailable")
                                   : Number(*ch.last, 2) + QStringLiteral(" ") + unit;
    const QColor bad = kVerdictBad;
    SetCell(m_Channels, int(i), 0, QString::fromStdString(ch.name), na ? bad : QColor());
    SetCell(m_Channels, int(i), 1, value, na ? bad : QColor());
    // Min and max are shown only if at least one sample was available.
    const bool any = ss.count > ss.not_available;
    SetCell(m_Channels, int(i), 2, any ? Number(ss.min, 2) : QStringLiteral("-"));
    SetCell(m_Channels, int(i), 3, any ? Number(ss.max, 2) : QStringLiteral("-"));
  }
}

void TLivePage::UpdateLeds() {
  if (!m_Recorder) return;
  const auto& leds = m_Recorder->Leds();
  for (size_t i = 0; i < leds.size() && i < m_Lamps.size(); ++i) {
    const TLiveLed& led = leds[i];
    // A lamp counts as known only when a curve is configured and a value has been seen.
    const bool known = led.configured && led.seen;
    const int mode = led.Mode();
    m_Lamps[i]->SetMode(mode, known);
    // The first condition that applies decides the label: no curve, then no input, then not yet
    // seen, then the mode's name.
    const QString what = !led.configured   ? LocText("PageLive_LedNoCurve")
                         : led.input.empty() ? LocText("PageLive_LedNotSent")
                         : !led.seen         ? QStringLiteral("-")
                                             : LocText(kModeNames[mode]);
    const QString text = QStringLiteral("%1: %2").arg(QString::fromStdString(led.name), what);
    if (m_LampLabels[i]->text() != text) m_LampLabels[i]->setText(text);
    m_Lamps[i]->setToolTip(text);
  }
  const int64_t now_ms = int64_t(drox::DroxNowUs() / 1000);
  for (TLedLamp* lamp : m_Lamps) lamp->Animate(now_ms);
}

void TLivePage::UpdatePlot() {
  if (!m_Recorder) return;
  const auto& channels = m_Recorder->Channels();
  // The value range spans every point, including lines that need no redraw.
  double lo = INFINITY, hi = -INFINITY;
  int64_t newest = m_Start_us;
  for (size_t i = 0; i < channels.size() && i < m_Lines.size(); ++i) {
    const auto& points = channels[i].line->Points();
    for (const auto& p : points) {
      lo = std::min(lo, p.value);
      hi = std::max(hi, p.value);
    }
    if (!points.empty()) newest = std::max(newest, points.back().time_us);
    // Only lines whose revision changed since they were last drawn are rebuilt.
    if (m_Drawn[i] == channels[i].line->Revision()) continue;
    m_Drawn[i] = channels[i].line->Revision();
    QList<QPointF> list;
    list.reserve(qsizetype(points.size()));
    // The x value is seconds since the first recorded frame.
    for (const auto& p : points) list.append(QPointF(double(p.time_us - m_Start_us) / 1e6, p.value));
    m_Lines[i]->replace(list);
  }
  const double span_s = double(TLiveRecorder::kSpan_us) / 1e6;
  // The right edge is at least 60 s and rounds the newest point up. For example, newest 75.3 s
  // gives right 76, with the left edge at 76 minus the recorder's span, but never below 0.
  const double right = std::max(60.0, std::ceil(double(newest - m_Start_us) / 1e6));
  m_AxisX->setRange(std::max(0.0, right - span_s), right);
  if (std::isfinite(lo)) {
    // The margin is 8% of the spread, at least 1: values from 20 to 30 give a range of 19 to 31
    // before nice numbers are applied.
    const double margin = std::max(1.0, (hi - lo) * 0.08);
    m_AxisY->setRange(std::floor(lo - margin), std::ceil(hi + margin));
    m_AxisY->applyNiceNumbers();  // ticks at round temperatures
  }
}

QLineSeries* TLivePage::Line(const QString& channel) const {
  for (QLineSeries* line : m_Lines)
    if (line->name() == channel) return line;
  // Returns null when no line carries that name.
  return nullptr;
}

monitor::TJudged TLivePage::Judge(const TLiveRecorder& recorder, int64_t window_start_us, int64_t window_end_us) {
  monitor::TJudged run;
  run.name = "Module at Work";
  run.monitor = &recorder.Monitor();
  run.options.window_start_us = window_start_us;
  run.options.window_end_us = window_end_us;
  // The configuration's own messages are judged; other modules' on the same bus are information.
  run.options.others_are_information = true;
  run.verdict = monitor::CheckBus(*run.monitor, run.options);
  return run;
}

monitor::TJudged TLivePage::Judged() const {
  if (!m_Recorder) {
    monitor::TJudged run;
    run.name = "Module at Work";
    run.listened_to = m_NetText.toStdString();
    return run;
  }
  // A window that is still open ends at the present moment.
  monitor::TJudged run = Judge(*m_Recorder, m_WatchStart_us, m_WatchEnd_us ? m_WatchEnd_us : int64_t(drox::DroxNowUs()));
  run.listened_to = m_NetText.toStdString();
  return run;
}

QString TLivePage::ReportPath(const QString& csv_path, const char* suffix) {
  QString stem = csv_path;
  // The ".csv" is matched regardless of case, so "run.CSV" gives "run.check.json".
  if (stem.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) stem.chop(4);
  return stem + QLatin1String(suffix);
}

bool TLivePage::SaveCsv(const QString& path, QString* error) {
  if (!m_Recorder) {
    if (error) *error = LocText("PageLive_NothingRecorded");
    return false;
  }
  // Reading first puts the newest frames into all three files.
  ReadFrames();
  const monitor::TJudged run = Judged();
  const std::pair<QString, std::string> files[] = {
      {path, m_Recorder->Csv()},
      {ReportPath(path, ".check.json"), monitor::CheckReportJson({run})},
      {ReportPath(path, ".junit.xml"), monitor::CheckJunit({run})},
  };
  // The files are written in order, and the first failure stops the loop; files written before it
  // stay.
  for (const auto& [file, text] : files) {
    std::string why;
    if (!platform::WriteFileAtomic(file.toStdString(), text, &why)) {
      if (error) *error = QString::fromStdString(why);
      return false;
    }
  }
  return true;
}

void TLivePage::SaveClicked() {
  const QString path = QFileDialog::getSaveFileName(this, LocText("PageLive_SaveTitle"), QStringLiteral("kalvo-live.csv"),
                                                    LocText("PageLive_SaveFilter"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  QString error;
  if (!SaveCsv(path, &error))
    AfxMsgBox(LocText("PageLive_SaveTitle"),
              QString::fromStdString(Fmt("PageLive_SaveFailed", path.toStdString(), error.toStdString())), mtError, mbOK);
}

void TLivePage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageLive_Caption"));
  m_WizardPage->SetTitle(LocText("PageLive_Title"));
  m_WizardPage->SetSubTitle(LocText("PageLive_SubTitle"));
  // The widgets below exist only after Initialize, which creates m_State.
  if (!m_State) return;
  m_Pause->setText(LocText(m_Paused ? "PageLive_ButtonContinue" : "PageLive_ButtonPause"));
  m_Save->setText(LocText("PageLive_ButtonSave"));
  m_LedTitle->setText(LocText("PageLive_Leds"));
  m_AxisX->setTitleText(LocText("PageLive_AxisTime"));
  m_AxisY->setTitleText(AxisTemperatureTitle());
  m_Messages->setHorizontalHeaderLabels({LocText("PageLive_ColMessage"), LocText("PageLive_ColCycle"),
                                         LocText("PageLive_ColPeriod"), LocText("PageLive_ColJitter"),
                                         LocText("PageLive_ColFrames"), LocText("PageLive_ColAge"),
                                         LocText("PageLive_ColVerdict")});
  m_Channels->setHorizontalHeaderLabels({LocText("PageLive_ColChannel"), LocText("PageLive_ColValue"),
                                         LocText("PageLive_ColMin"), LocText("PageLive_ColMax")});
  UpdateState();
  UpdateTables();
  UpdateLeds();
}

}  // namespace kelo::app
