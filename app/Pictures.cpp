/*
 * Renders SVG data that the build embeds, looked up by name through AppResources_Find, into
 * pixmaps and icons, and returns embedded texts as strings. Each call looks up and parses the data
 * again; nothing is kept between calls.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "AppResources.h"

namespace kelo::app {

namespace {

QByteArray Bytes(const char* name) {
  const auto data = AppResources_Find(name);
  return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

}  // namespace

QSize PictureSize(const char* name) {
  QSvgRenderer r(Bytes(name));
  return r.isValid() ? r.defaultSize() : QSize();
}

QPixmap Picture(const char* name, QSize size, qreal dpr) {
  QSvgRenderer r(Bytes(name));
  // An SVG the renderer cannot parse, or an empty size, gives a null pixmap.
  if (!r.isValid() || size.isEmpty()) return {};
  // The pixmap is allocated in device pixels and then tagged with the ratio, so it keeps its
  // logical size; for example, 400×300 at a ratio of 2 gives 800×600 pixels.
  QPixmap pm(size * dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  r.render(&p);
  p.end();
  pm.setDevicePixelRatio(dpr);
  return pm;
}

QPixmap Picture(const char* name, qreal dpr) { return Picture(name, PictureSize(name), dpr); }

QIcon PictureIcon(const char* name) {
  QIcon icon;
  const QSize s = PictureSize(name);
  // Each icon carries a 1× and a 2× pixmap at the picture's own size, so Qt can choose the sharper
  // one on high-density screens.
  for (qreal dpr : {1.0, 2.0}) icon.addPixmap(Picture(name, s, dpr));
  return icon;
}

QIcon FlagIcon(const char* name, bool ticked) {
  QIcon icon;
  for (qreal dpr : {1.0, 2.0}) {
    // The menu's small icon size: the flag fills the width, the tick sits over its lower right.
    QPixmap pm(QSize(16, 16) * dpr);
    pm.fill(Qt::transparent);
    // Here the ratio is set before painting, so the drawing below works in logical 16×16
    // coordinates at either ratio.
    pm.setDevicePixelRatio(dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF flag(0, 2.5, 16, 10);
    p.drawPixmap(flag.toRect(), Picture(name, QSize(16, 10), dpr));
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 0.5));
    p.setBrush(Qt::NoBrush);
    // The border is inset by half the pen width, so the whole stroke lies inside the flag
    // rectangle.
    p.drawRect(flag.adjusted(0.25, 0.25, -0.25, -0.25));
    if (ticked) {
      QPainterPath tick;
      tick.moveTo(6.5, 10.5);
      tick.lineTo(9.5, 14);
      tick.lineTo(15, 6.5);
      // A wide white stroke is drawn first and the narrower green stroke over it on the same path,
      // which leaves a white edge around the tick.
      p.setPen(QPen(Qt::white, 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(tick);
      p.setPen(QPen(QColor(0x1E, 0x8C, 0x2E), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(tick);
    }
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QString EmbeddedText(const char* name) { return QString::fromUtf8(Bytes(name)); }

}  // namespace kelo::app
