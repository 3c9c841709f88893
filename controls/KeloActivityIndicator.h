// The activity indicator: a ring of twelve dots turning while some work runs (the dots fade
// behind the leading one). It turns only while it is shown. Knows nothing of the product: the
// owner sets the colour and the size.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace kelo::controls {

class TkeloActivityIndicator : public QWidget {
 public:
  // `color`: the colour of the leading dot.
  TkeloActivityIndicator(const QColor& color, QWidget* parent);
  // The indicator is square: `px` pixels wide and high.
  void SetIndicatorSize(int px) { setFixedSize(px, px); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kDotCount = 12;
  static constexpr int kStepInterval_ms = 80;
  QColor FColor;
  QTimer FTimer;
  int FnStep = 0;
};

}  // namespace kelo::controls
