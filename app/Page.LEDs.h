// The LED Settings page: the eight status LEDs, each with five temperature ranges and their blink
// modes, rebound to the configuration's LED settings whenever the project is replaced or the unit is
// announced.
#pragma once

#include <array>
#include <string>

#include "Page.Base.h"
#include "Subscription.h"

class QLabel;
class QScrollArea;

namespace kelo::app {

class TLedWidget;

class TLedsPage : public TPage {
  Q_OBJECT
 public:
  TLedsPage(TWizardContext& context, controls::TkeloWizardPage* page);
  void Initialize() override;
  void Finalize() override;
  // Rebinds every LED frame to the configuration's current LED settings (when there are eight).
  void UpdateDefinitions(const std::string& unit_text);
  void TranslationChanged(int language) override;

  TLedWidget* Led(int index) const { return m_LedFrames[size_t(index)]; }

 private:
  std::array<TLedWidget*, 8> m_LedFrames{};
  std::string m_UnitText;
  platform::TSubscription m_ProjectReplaced;
  platform::TSubscription m_UnitAnnounced;
  QScrollArea* m_Scroll = nullptr;
  QLabel* m_Hint = nullptr;
};

}  // namespace kelo::app
