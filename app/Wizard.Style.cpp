/*
 * Sets the program's look on the wizard control in one pass: step list first, then the title area,
 * then the border and navigation buttons, and finally ApplySettings makes the control take up
 * every field set before it.
 */
#include "Wizard.Style.h"

#include <QFont>

#include "Colors.h"
#include "KeloWizardCtrl.h"
#include "Pictures.h"

namespace kelo::app {

using namespace kelo::controls;

void ApplyWizardStyle(TkeloWizard& wizard, const QFont& font) {
  auto& steps = wizard.Steps();
  steps.ItemHeight = 56;
  steps.ItemEffectHeight = 56;
  steps.PaintStyle = pspsAdvanced;
  steps.BackgroundImage = Picture("STEPS_BACKGROUND", PictureSize("STEPS_BACKGROUND") * 2, 1.0);
  steps.BackgroundImageStyle = pbisBottomHorizontal;
  steps.BackgroundColor = QColor(0xE6, 0xEF, 0xF6);
  steps.Width = 220;
  steps.StartX = 10;
  steps.StartY = 0;
  steps.Color = Qt::white;
  steps.ActiveColor = kStepColor;
  steps.DeactiveColor = kStepColorInactive;
  steps.ActiveFont = font;
  // ActiveFont holds its own copy of `font`, so setBold makes only the active step bold;
  // DeactiveFont and the caller's font stay regular.
  steps.ActiveFont.setBold(true);
  steps.DeactiveFont = font;
  auto& title = wizard.TitleSettings();
  title.Height = 56;
  title.TitleFont = font;
  title.TitleFont.setPixelSize(19);
  title.TitleFont.setBold(true);
  title.TitleColor = kStepColor;
  title.SubtitleFont = font;
  title.SubtitleFont.setPixelSize(12);
  title.SubtitleTopMargin = 4;
  title.TitlePosition = QPoint(16, 8);
  title.SubtitleLeft = 16;
  wizard.BorderColor = QColor(0xB8, 0xC4, 0xCE);
  wizard.NavButtonsWithMargins = true;
  wizard.NavButtonsMarginRight = 15;
  wizard.NavButtonsPanelHeight = 55;
  // Every button index from 0 to kWizardButtonCount - 1 gets the same 75 x 27 size; the lines
  // after it then give only the outer buttons a margin and Cancel and Finish their modal results.
  for (int k = 0; k < kWizardButtonCount; ++k) {
    wizard.Button(k).Width = 75;
    wizard.Button(k).Height = 27;
  }
  wizard.ButtonBack().MarginLeft = 10;
  wizard.ButtonNext().MarginRight = 10;
  wizard.ButtonCancel().ModalResult = TkeloWizardButton::mrCancel;
  wizard.ButtonFinish().ModalResult = TkeloWizardButton::mrClose;
  // Called last so that the control takes the step, title and button settings above together.
  wizard.ApplySettings();
}

}  // namespace kelo::app
