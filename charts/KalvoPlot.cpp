// libKalvoPlot.so: the plot drawn with the chart builder on Qt's offscreen platform, into a PNG or an
// SVG. The first call makes the application object the widgets need, when the process has none.
#include "KalvoPlot.h"

#include <QApplication>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QValueAxis>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Chart.Builder.h"

namespace {

int Refuse(char* error, size_t size, const std::string& why, int code) {
  if (error && size) {
    std::strncpy(error, why.c_str(), size - 1);
    error[size - 1] = '\0';
  }
  return code;
}

// Qt's own notes (a runtime folder it would like, fonts it looks for) are none of the plot's user's
// business: the picture and its errors are.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The application object of a process that has none (kalvo), for one drawing: on the offscreen
// platform, with no display needed, and gone with everything it loaded once the picture is made.
std::unique_ptr<QApplication> EnsureApplication() {
  if (QCoreApplication::instance()) return nullptr;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qInstallMessageHandler(Quiet);
  static int argc = 1;
  static char name[] = "kalvo";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int KalvoPlotRender(const KalvoPlot* plot, KalvoPlotWriter write,
                                                                      void* context, char* error, size_t error_size) {
  try {
    if (!plot || !write) return Refuse(error, error_size, "no plot to draw", -1);
    if (plot->width < 100 || plot->height < 100 || plot->width > 20000 || plot->height > 20000)
      return Refuse(error, error_size, "the size must lie between 100 and 20000 pixels", -2);
    const std::unique_ptr<QApplication> app = EnsureApplication();
    auto* chart = new QChart;
    kelo::charts::TChartBuilder builder(chart);
    if (plot->title && *plot->title) chart->setTitle(QString::fromUtf8(plot->title));
    QAbstractAxis* time = builder.TimeAxis(QString::fromUtf8(plot->time_title ? plot->time_title : ""), plot->clock_time != 0);
    std::vector<QAbstractAxis*> line_axis(plot->line_count, nullptr);
    double first = INFINITY, last = -INFINITY;
    for (size_t i = 0; i < plot->line_count; ++i) {
      const KalvoPlotLine& l = plot->lines[i];
      const QString unit = QString::fromUtf8(l.unit ? l.unit : "");
      QValueAxis* axis = builder.ValueAxis(unit, unit);
      line_axis[i] = axis;
      std::vector<QPointF> points;
      points.reserve(l.count);
      for (size_t k = 0; k < l.count; ++k) {
        points.emplace_back(l.x[k], l.y[k]);
        first = std::min(first, l.x[k]);
        last = std::max(last, l.x[k]);
      }
      builder.AddLine(QString::fromUtf8(l.name ? l.name : ""), kelo::charts::LinePen(static_cast<int>(i)), points, time, axis);
    }
    builder.FitValueAxes();
    for (size_t i = 0; i < plot->mark_count; ++i) {
      const KalvoPlotMark& m = plot->marks[i];
      first = std::min(first, m.x0);
      last = std::max(last, m.kind == KALVO_PLOT_SPAN ? m.x1 : m.x0);
      const QString label = QString::fromUtf8(m.label ? m.label : "");
      if (m.kind == KALVO_PLOT_SPAN) {
        QValueAxis* y = line_axis.empty() ? nullptr : qobject_cast<QValueAxis*>(line_axis.front());
        builder.ShadeSpan(m.x0, m.x1, label, time, y);
      } else if (m.line >= 0 && static_cast<size_t>(m.line) < plot->line_count) {
        // The point on its line: the line's value nearest the moment.
        const KalvoPlotLine& l = plot->lines[m.line];
        double y = NAN, best = INFINITY;
        for (size_t k = 0; k < l.count; ++k)
          if (!std::isnan(l.y[k]) && std::fabs(l.x[k] - m.x0) < best) best = std::fabs(l.x[k] - m.x0), y = l.y[k];
        if (!std::isnan(y)) builder.MarkPoint(m.x0, y, label, time, line_axis[static_cast<size_t>(m.line)]);
      }
    }
    if (std::isfinite(first)) {
      if (plot->clock_time) {
        static_cast<QDateTimeAxis*>(time)->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first)),
                                                    QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::max(last, first + 1000))));
      } else {
        auto* seconds = static_cast<QValueAxis*>(time);
        seconds->setRange(std::floor(first), std::ceil(std::max(last, first + 1)));
        seconds->applyNiceNumbers();
      }
    }
    // The chart in a scene of the picture's size, drawn once.
    QGraphicsScene scene;
    scene.addItem(chart);
    chart->setGeometry(0, 0, plot->width, plot->height);
    scene.setSceneRect(0, 0, plot->width, plot->height);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (plot->svg) {
      QSvgGenerator svg;
      svg.setOutputDevice(&buffer);
      svg.setSize(QSize(plot->width, plot->height));
      svg.setViewBox(QRect(0, 0, plot->width, plot->height));
      svg.setTitle(QString::fromUtf8(plot->title ? plot->title : "kalvo plot"));
      QPainter painter(&svg);
      painter.setRenderHint(QPainter::Antialiasing);
      scene.render(&painter);
    } else {
      QImage image(plot->width, plot->height, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      scene.render(&painter);
      painter.end();
      if (!image.save(&buffer, "PNG")) return Refuse(error, error_size, "the PNG could not be made", -3);
    }
    buffer.close();
    for (qsizetype at = 0; at < bytes.size(); at += 1 << 20) {
      const size_t n = static_cast<size_t>(std::min<qsizetype>(bytes.size() - at, 1 << 20));
      if (!write(context, bytes.constData() + at, n)) return Refuse(error, error_size, "the picture could not be written", -4);
    }
    return 0;
  } catch (const std::exception& e) {
    return Refuse(error, error_size, e.what(), -5);
  } catch (...) {
    return Refuse(error, error_size, "the plot could not be drawn", -5);
  }
}
