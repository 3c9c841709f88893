/*
 * Builds a Qt chart with a time axis at the bottom, one value axis per unit, lines split into
 * pieces at NaN values, and shaded spans and marked points with one legend entry per label.
 * AddLine records the lowest and highest values drawn on each axis made by ValueAxis. FitValueAxes
 * turns those extents into ranges, so it runs after the lines. ShadeSpan covers the axis's current
 * range, so it should follow FitValueAxes. Series and axes are created with the chart as parent.
 */
#include "Chart.Builder.h"

#include <QAreaSeries>
#include <QChart>
#include <QDateTimeAxis>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo::charts {

namespace {

const QColor kColors[] = {QColor(0x1F, 0x77, 0xB4), QColor(0xD6, 0x27, 0x28), QColor(0x2C, 0xA0, 0x2C),
                          QColor(0xFF, 0x7F, 0x0E), QColor(0x94, 0x67, 0xBD), QColor(0x8C, 0x56, 0x4B),
                          QColor(0xE3, 0x77, 0xC2), QColor(0x17, 0xBE, 0xCF)};
constexpr int kColorCount = static_cast<int>(sizeof kColors / sizeof kColors[0]);

}  // namespace

// Colors cycle every kColorCount indices, and the style changes with each full cycle: solid,
// dashed, dotted, then solid again. With eight colors, index 10 gets the third color dashed and
// index 24 the first color solid.
QPen LinePen(int index) {
  QPen pen(kColors[index % kColorCount], 2);
  const int round = (index / kColorCount) % 3;
  pen.setStyle(round == 0 ? Qt::SolidLine : round == 1 ? Qt::DashLine : Qt::DotLine);
  return pen;
}

QColor MarkColor() { return QColor(0xC0, 0x00, 0x00); }

TChartBuilder::TChartBuilder(QChart* chart) : FChart(chart) {
  // Many lines: beside the plot every name has room (below it the longer ones were elided to nothing).
  FChart->legend()->setAlignment(Qt::AlignRight);
  FChart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
  FChart->setMargins(QMargins(4, 4, 4, 4));
}

// Each call replaces FTime. Values on the clock axis are milliseconds since the epoch, shown as
// hours, minutes and seconds.
QAbstractAxis* TChartBuilder::TimeAxis(const QString& title, bool clock) {
  if (clock) {
    auto* axis = new QDateTimeAxis(FChart);
    axis->setFormat(QStringLiteral("HH:mm:ss"));
    FTime = axis;
  } else {
    auto* axis = new QValueAxis(FChart);
    axis->setLabelFormat(QStringLiteral("%.0f"));
    FTime = axis;
  }
  FTime->setTitleText(title);
  FChart->addAxis(FTime, Qt::AlignBottom);
  return FTime;
}

QValueAxis* TChartBuilder::ValueAxis(const QString& unit, const QString& title) {
  // A repeated unit returns its first axis and ignores the new title. The first axis goes left and
  // later ones go right. Extents start at +inf and -inf, so FitValueAxes skips an axis that
  // received no points.
  if (const auto it = FValueAxes.find(unit); it != FValueAxes.end()) return it->second;
  auto* axis = new QValueAxis(FChart);
  axis->setTitleText(title);
  FChart->addAxis(axis, FValueAxes.empty() ? Qt::AlignLeft : Qt::AlignRight);
  FValueAxes.emplace(unit, axis);
  FExtents[axis] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  return axis;
}

std::vector<QLineSeries*> TChartBuilder::AddLine(const QString& name, const QPen& pen, const std::vector<QPointF>& points,
                                                 QAbstractAxis* x, QAbstractAxis* y) {
  std::vector<QLineSeries*> pieces;
  QList<QPointF> piece;
  auto* value_axis = qobject_cast<QValueAxis*>(y);
  const auto close = [&] {
    // An empty piece becomes a series only when none exists yet, so a line with no points, or only
    // NaNs, still gets one empty series and its legend entry.
    if (piece.isEmpty() && !pieces.empty()) return;
    auto* series = new QLineSeries(FChart);
    series->setName(name);
    series->setPen(pen);
    series->replace(piece);
    FChart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    // One legend entry for the line, however many pieces it has.
    if (!pieces.empty())
      for (QLegendMarker* m : FChart->legend()->markers(series)) m->setVisible(false);
    pieces.push_back(series);
    piece.clear();
  };
  for (const QPointF& p : points) {
    // A NaN marks a gap: the piece so far is closed, and the next point starts a new series.
    if (std::isnan(p.y())) {
      if (!piece.isEmpty()) close();
      continue;
    }
    piece.append(p);
    // Extents grow only when y is a QValueAxis. Qt leaves the range of any other axis unchanged.
    if (value_axis) {
      auto& [lo, hi] = FExtents[value_axis];
      lo = std::min(lo, p.y());
      hi = std::max(hi, p.y());
    }
  }
  if (!piece.isEmpty() || pieces.empty()) close();
  return pieces;
}

void TChartBuilder::ShadeSpan(double x0, double x1, const QString& label, QAbstractAxis* x, QValueAxis* y) {
  if (!y) return;
  // Over the whole height of the axis as fitted.
  const double bottom = y->min(), top = y->max();
  auto* upper = new QLineSeries(FChart);
  auto* lower = new QLineSeries(FChart);
  upper->append(x0, top), upper->append(x1, top);
  lower->append(x0, bottom), lower->append(x1, bottom);
  auto* area = new QAreaSeries(upper, lower);
  QColor fill = MarkColor();
  // An alpha of 50 out of 255 lets the lines show through the span.
  fill.setAlpha(50);
  area->setBrush(fill);
  area->setPen(QPen(Qt::NoPen));
  area->setName(label);
  FChart->addSeries(area);
  area->attachAxis(x);
  area->attachAxis(y);
  // A label's first use keeps its legend marker, and later spans or marks with the same label hide
  // theirs. ShadeSpan and MarkPoint share FNamed.
  if (FNamed[label])
    for (QLegendMarker* m : FChart->legend()->markers(area)) m->setVisible(false);
  FNamed[label] = true;
}

void TChartBuilder::MarkPoint(double x, double y, const QString& label, QAbstractAxis* xaxis, QAbstractAxis* yaxis) {
  auto* point = new QScatterSeries(FChart);
  point->setName(label);
  point->setMarkerSize(11);
  point->setColor(MarkColor());
  point->setBorderColor(Qt::white);
  point->append(x, y);
  FChart->addSeries(point);
  point->attachAxis(xaxis);
  point->attachAxis(yaxis);
  if (FNamed[label])
    for (QLegendMarker* m : FChart->legend()->markers(point)) m->setVisible(false);
  FNamed[label] = true;
}

void TChartBuilder::FitValueAxes() {
  for (auto& [axis, extent] : FExtents) {
    const auto [lo, hi] = extent;
    if (!std::isfinite(lo)) continue;
    // Example: lo 10 and hi 60 give a margin of 4 and a range of 6 to 64 before applyNiceNumbers.
    // A flat line at 5 gets the minimum margin of 1, so 4 to 6.
    const double margin = std::max(1.0, (hi - lo) * 0.08);
    axis->setRange(std::floor(lo - margin), std::ceil(hi + margin));
    axis->applyNiceNumbers();
  }
}

}  // namespace kelo::charts
