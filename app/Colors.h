// The program's own colours: the step list, the titles and the highlights of its own widgets.
#pragma once

#include <QColor>

namespace kelo::app {

// The active step, the page titles, the Finish page's captions, dialog instructions.
inline const QColor kStepColor(0x0F, 0x4C, 0x75);
// The other steps and the frame of a highlighted Finish button.
inline const QColor kStepColorInactive(0x32, 0x82, 0xB8);
// What a transmission came to: the module holds the configuration, or not (the message list's
// colours for finished and failed jobs).
inline const QColor kVerdictGood(0x05, 0x69, 0x00);
inline const QColor kVerdictBad(0x99, 0x00, 0x00);
// The LED modes (Off, On, Slow, Fast, Single, Double, Triple Flash, Error) as the LED page shows
// them in its mode cells and the live view lights its LEDs.
inline const QColor kLedModeColors[8] = {QColor(0xD9, 0xD9, 0xD9), QColor(0x5B, 0xD6, 0x6B), QColor(0xB8, 0xE8, 0xB0),
                                         QColor(0xF2, 0xC1, 0x4E), QColor(0xBB, 0xE1, 0xFA), QColor(0x8C, 0xC8, 0xF0),
                                         QColor(0x5A, 0xA8, 0xE0), QColor(0xE0, 0x40, 0x40)};

}  // namespace kelo::app
