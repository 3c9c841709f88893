// The program's own colours: the step list, the titles and the highlights of its own widgets.
#pragma once

#include <QColor>

namespace kelo::app {

// The active step, the page titles, the Finish page's captions, dialog instructions.
inline const QColor kStepColor(0x0F, 0x4C, 0x75);
// The other steps and the frame of a highlighted Finish button.
inline const QColor kStepColorInactive(0x32, 0x82, 0xB8);

}  // namespace kelo::app
