// The suite's one chart builder (Qt Charts): the look of every plot of lines over time, so that the
// wizard's Module at Work and `kalvo plot` look alike: margins, the legend beside the plot, a time axis
// (seconds or clock time), one value axis per unit (the first on the left, the next on the right),
// lines broken where a value is missing, and marks: time spans shaded and moments marked.
#pragma once

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QString>
#include <map>
#include <vector>

class QAbstractAxis;
class QChart;
class QLineSeries;
class QValueAxis;

namespace kelo::charts {

// The pen of the n-th line of a plot: colours apart from each other, solid, then dashed, then dotted.
QPen LinePen(int index);
// The colour of marks (findings).
QColor MarkColor();

class TChartBuilder {
 public:
  // Styles `chart` (margins, legend at the right with the lines' own markers).
  explicit TChartBuilder(QChart* chart);

  QChart* Chart() const { return FChart; }
  // The time axis at the bottom: seconds (`clock` false, the labels whole seconds) or clock time (x
  // in ms since the epoch).
  QAbstractAxis* TimeAxis(const QString& title, bool clock);
  // The value axis of a unit: made on first use, left for the first unit, right for the others.
  QValueAxis* ValueAxis(const QString& unit, const QString& title);
  // A line on the axes; NaN values in `points` break it into pieces of one colour and one legend
  // entry.
  std::vector<QLineSeries*> AddLine(const QString& name, const QPen& pen, const std::vector<QPointF>& points,
                                    QAbstractAxis* x, QAbstractAxis* y);
  // A span of time shaded over the whole height of the axis `y` (fitted before), named in the legend
  // once per label.
  void ShadeSpan(double x0, double x1, const QString& label, QAbstractAxis* x, QValueAxis* y);
  // A moment marked on a line's axis (a point at `y`).
  void MarkPoint(double x, double y, const QString& label, QAbstractAxis* xaxis, QAbstractAxis* yaxis);
  // Each value axis fitted to its lines (a margin, round ticks).
  void FitValueAxes();

 private:
  QChart* FChart;
  QAbstractAxis* FTime = nullptr;
  std::map<QString, QValueAxis*> FValueAxes;
  std::map<QValueAxis*, std::pair<double, double>> FExtents;
  std::map<QString, bool> FNamed;
};

}  // namespace kelo::charts
