// The words of the bit-rate dialogs and the questions the bit-rate components ask, in the wizard's
// language: the components themselves (bitrates/) carry no language and show no box; they ask
// through their events, answered here.
#pragma once

#include <QString>
#include <string>
#include <utility>

namespace kelo::bitrates {
class TBitrateCalculatorBase;
class TDroxBitrateManager;
}  // namespace kelo::bitrates

namespace kelo::app {

// True while the wizard speaks German.
bool BitrateTextsGerman();
// The English or the German text, as the wizard speaks.
QString BitrateTr(const char* en, const char* de);

// (title, text) of the question whether the nearest possible bit rate may be taken.
std::pair<std::string, std::string> NearestBitrateQuestion(double nearest_bps, bool german);
// (title, text) of the question whether the newer built-in bit-rate definitions shall be applied.
std::pair<std::string, std::string> NewDefinitionsQuestion(bool german);
// The data phase's word in a long bit-rate text ("Data", "Daten").
std::string DataPhaseWord(bool german);

// Asks the calculator's and the manager's questions in the wizard's message box.
void AskInMessageBoxes(bitrates::TBitrateCalculatorBase& calculator);
void AskInMessageBoxes(bitrates::TDroxBitrateManager& manager);

}  // namespace kelo::app
