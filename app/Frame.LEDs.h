// The LED Settings page: the eight status LEDs, each with five temperature ranges and their blink
// modes, rebound to the configuration's LED settings whenever the project is replaced.
#pragma once

#include <array>
#include <string>

#include "Frame.Base.h"

class QLabel;
class QScrollArea;

namespace kelo::controls {
class TkeloWizard;
class TkeloWizardPage;
}  // namespace kelo::controls

namespace kelo::app {

class TLedFrame;

class TLedsFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TLedsFrame(QWidget* parent = nullptr);
  ~TLedsFrame() override;
  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page, const std::string& unit_text);
  void Finalize() override;
  // Rebinds every LED frame to the configuration's current LED settings (when there are eight).
  void UpdateDefinitions(const std::string& unit_text);
  void TranslationChanged(int language) override;

  TLedFrame* Led(int index) const { return m_LedFrames[size_t(index)]; }

 private:
  controls::TkeloWizardPage* m_WizardPage = nullptr;
  std::array<TLedFrame*, 8> m_LedFrames{};
  std::string m_UnitText;
  int m_ReplacedToken = 0;
  QScrollArea* m_Scroll = nullptr;
  QLabel* m_Hint = nullptr;
};

}  // namespace kelo::app
