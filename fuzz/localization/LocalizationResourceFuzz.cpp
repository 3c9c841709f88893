// A localization resource may be damaged in any way: loading must fail cleanly (English texts
// in place) or succeed, and what loaded must save and load again to the same languages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KeloLocalization.h"
#include "Kelo.Localization.Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelo::localization;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static TkeloLocalizer localizer;
  std::string error;
  if (!localizer.LoadFromBytes(bytes, &error)) {
    if (error.empty() || localizer.Active() || TkeloResourceStringsRepository::Instance().TranslationCount() != 0)
      std::abort();
    return 0;
  }
  if (localizer.Languages().Count() > 0) localizer.SetLanguageIndex(0);
  for (const bool ansi : {true, false}) {
    std::string saved;
    if (!TkeloLocalizerStorage::Write(localizer.Languages(), localizer.Languages().CustomResStrings(), ansi, saved, error))
      continue;  // e.g. a name that cannot be written, or a character Windows-1252 lacks
    TkeloLocalizerStorage::TContent again;
    if (!TkeloLocalizerStorage::Read(saved, again, error)) std::abort();
    if (again.Languages.size() != localizer.Languages().Count()) std::abort();
    for (size_t i = 0; i < again.Languages.size(); ++i)
      if (again.Languages[i].Dictionary().Items() != localizer.Languages()[i].Dictionary().Items()) std::abort();
  }
  return 0;
}
