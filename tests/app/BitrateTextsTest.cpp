// The bit-rate components ask their questions through events; the wizard words them in its
// language and wires them to its message box.
#include <gtest/gtest.h>

#include "Bitrate.Texts.h"
#include "DroxBitrateCalculator.h"
#include "DroxBitrateManager.h"
#include "NumberText.h"
#include "TempDir.h"

using namespace kelo;

namespace {

TEST(BitrateTexts, QuestionsInBothLanguages) {
  platform::SetLocaleDecimalSeparator('.');
  EXPECT_EQ(app::NearestBitrateQuestion(500000, false),
            (std::pair<std::string, std::string>{"Invalid Bit Rate", "Use next possible Bit rate 500 kbit/s?"}));
  EXPECT_EQ(app::NearestBitrateQuestion(83333, true),
            (std::pair<std::string, std::string>{"Ungültige Bitrate", "Verwende nächste mögliche Bitrate 83.333 kbit/s?"}));
  EXPECT_EQ(app::NewDefinitionsQuestion(false).first, "New Bit Rate Definitions Available");
  EXPECT_EQ(app::NewDefinitionsQuestion(true).first, "Neue Bitratendefinitionen verfügbar");
  EXPECT_EQ(app::DataPhaseWord(false), "Data");
  EXPECT_EQ(app::DataPhaseWord(true), "Daten");
  platform::SetLocaleDecimalSeparator('\0');
}

// The wizard answers what the components ask; without it they hear No.
TEST(BitrateTexts, TheWizardTakesTheComponentsQuestions) {
  bitrates::TSJA1000BitrateCalculator calculator(0x001C);
  EXPECT_FALSE(calculator.m_OnAskAlternative);
  app::AskInMessageBoxes(calculator);
  EXPECT_TRUE(calculator.m_OnAskAlternative);
  kelo::testing::TTempDir dir;
  bitrates::TDroxBitrateManager manager(dir.Path());
  EXPECT_FALSE(manager.PromptNewBitrateDefinitionsAvailable());
  app::AskInMessageBoxes(manager);
  EXPECT_TRUE(manager.m_OnAskNewDefinitions);
}

}  // namespace
