// The look of the program's wizard control: sizes, colours, fonts and the step list's picture.
#pragma once

class QFont;

namespace kelo::controls {
class TkeloWizard;
}

namespace kelo::app {

// Gives `wizard` the program's look; `font` is the window's font, the base of the step and title
// fonts.
void ApplyWizardStyle(controls::TkeloWizard& wizard, const QFont& font);

}  // namespace kelo::app
