/*
 * Gives the bit-rate dialogs their English or German wording, and connects the bit-rate
 * components' question callbacks to the program's message box. The question builders only return
 * (title, text) pairs and show nothing. Ask joins a pair into one Yes/No confirmation box. The two
 * AskInMessageBoxes overloads install lambdas that check the language when the question is asked,
 * not when they are installed.
 */
#include "Bitrate.Texts.h"

#include "AfxTools.h"
#include "DroxBitrateCalculator.h"
#include "DroxBitrateManager.h"
#include "Kelo.Language.Helper.h"
#include "NumberText.h"

namespace kelo::app {

namespace {

// A question of the bit-rate components: the title and the text as one instruction, Yes or No.
bool Ask(const std::pair<std::string, std::string>& question) {
  // Title and text together form the bold instruction, split by a blank line, and the informative
  // text stays empty. Only an explicit Yes counts as consent, so closing the box answers No.
  return AfxMsgBox(QString::fromStdString(question.first + "\n\n" + question.second), QString(), mtConfirmation,
                   mbYes | mbNo) == mrYes;
}

}  // namespace

bool BitrateTextsGerman() {
  // Compares the language helper's current language on every call, so a language switch takes
  // effect on the next text.
  return localization::TLanguageHelper::Instance().CurrentLanguage() == localization::kLanguageGerman;
}

QString BitrateTr(const char* en, const char* de) { return QString::fromUtf8(BitrateTextsGerman() ? de : en); }

std::pair<std::string, std::string> NearestBitrateQuestion(double nearest_bps, bool german) {
  // Divides bits per second by 1000 to get kbit/s, for example 500000 gives 500. The number is
  // formatted with the locale's decimal separator.
  const std::string kbit = platform::FormatG15(nearest_bps / 1000.0, platform::LocaleDecimalSeparator());
  if (german) return {"Ungültige Bitrate", "Verwende nächste mögliche Bitrate " + kbit + " kbit/s?"};
  return {"Invalid Bit Rate", "Use next possible Bit rate " + kbit + " kbit/s?"};
}

std::pair<std::string, std::string> NewDefinitionsQuestion(bool german) {
  if (german)
    return {"Neue Bitratendefinitionen verfügbar",
            "Diese Version der Anwendung enthält aktualisierte Definitionen für die vordefinierten Bitraten.\r\n\r\n"
            "Möchten Sie die neuen Definitionen übernehmen? Alle benutzerdefinierten Bitraten und Presets bleiben "
            "unverändert."};
  return {"New Bit Rate Definitions Available",
          "This application version contains updated definitions for the predefined bit rates.\r\n\r\n"
          "Would you like to apply the updated definitions? All user-defined bit rates and presets remain unchanged."};
}

std::string DataPhaseWord(bool german) { return german ? "Daten" : "Data"; }

void AskInMessageBoxes(bitrates::TBitrateCalculatorBase& calculator) {
  // The callback's bool answer tells the calculator whether it may take the offered nearest rate.
  calculator.m_OnAskAlternative = [](double nearest_bps) {
    return Ask(NearestBitrateQuestion(nearest_bps, BitrateTextsGerman()));
  };
}

void AskInMessageBoxes(bitrates::TDroxBitrateManager& manager) {
  // The manager's answer decides whether the newer built-in definitions replace the outdated ones.
  manager.m_OnAskNewDefinitions = [] { return Ask(NewDefinitionsQuestion(BitrateTextsGerman())); };
}

}  // namespace kelo::app
