// The program's pictures and texts embedded at build time: flags, gear, the step-list background,
// the Finish-page icons, the program icon, the product picture and the licence texts.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kelo::app {

// Renders the embedded SVG picture `name` ("FLAG_DE", "GEAR", ...) at `size` logical pixels for a
// device pixel ratio; a null pixmap for an unknown name.
QPixmap Picture(const char* name, QSize size, qreal device_pixel_ratio = 1.0);
// The picture at its own size.
QPixmap Picture(const char* name, qreal device_pixel_ratio = 1.0);
QSize PictureSize(const char* name);
QIcon PictureIcon(const char* name);
// A flag for the language menu; with `ticked` a tick mark is drawn over its lower right corner.
QIcon FlagIcon(const char* name, bool ticked);
// An embedded UTF-8 text ("EULA_EN", "EULA_DE"); empty for an unknown name.
QString EmbeddedText(const char* name);

}  // namespace kelo::app
