/*
 * Draws twelve dots on a circle around the widget centre, 30 degrees apart. While the widget is
 * shown, each timer tick advances FnStep and repaints, so the pattern of opacities moves round by
 * one dot.
 */
#include "KeloActivityIndicator.h"

#include <QPainter>

namespace kelo::controls {

TkeloActivityIndicator::TkeloActivityIndicator(const QColor& color, QWidget* parent) : QWidget(parent), FColor(color) {
  FTimer.setInterval(kStepInterval_ms);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    FnStep = (FnStep + 1) % kDotCount;
    update();
  });
  SetIndicatorSize(16);
}

void TkeloActivityIndicator::showEvent(QShowEvent*) { FTimer.start(); }

void TkeloActivityIndicator::hideEvent(QHideEvent*) { FTimer.stop(); }

void TkeloActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double r = width() / 2.0;
  p.translate(r, r);
  for (int i = 0; i < kDotCount; ++i) {
    QColor c = FColor;
    // Opacity rises with each position behind FnStep. With FnStep 3, dot 3 gets 0.15 and dot 2
    // gets 1.0, so the full colour sits one dot before FnStep.
    c.setAlphaF(0.15 + 0.85 * ((i + kDotCount - FnStep) % kDotCount) / 11.0);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.save();
    p.rotate(i * 30.0);
    p.drawEllipse(QPointF(0, -r * 0.72), r * 0.16, r * 0.16);
    p.restore();
  }
}

}  // namespace kelo::controls
