/*
 * Keeps the state of the file being edited and reads the board-type catalogue into masks of
 * supported items. TFilesHelper::Update looks a path up on disk and records open or new state,
 * name, folder and date. The option IOs hold one bit per item and convert between masks and range
 * texts such as "0-3,5". Some options own sub-options with the same item count. TBoardTypes reads
 * catalogue XML into TBoardType entries and falls back to the built-in type 16 when nothing was
 * read; Find can also hand out default types, which the catalogue keeps in FTemporary.
 */
#include "Files.Classes.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <system_error>

#include "BoardTypesResource.h"
#include "Kelo.Localization.Helpers.h"
#include "Kelo.XML.Helpers.h"
#include "Symbols.Collections.h"

namespace kelo::model {

void TFilesHelper::Reset() {
  FeState = TFileState::fsNone;
  FeType = TFileType::ftUnknown;
  FModified = false;
  FsOpenName.clear();
  FsOpenPath.clear();
  FdtFileDate = {};
}

// Every filesystem call takes an error_code, so a missing or unreadable path never throws. A
// failed is_regular_file returns false and leads to the new-file branch.
void TFilesHelper::Update(TFileType type, const std::string& file_name) {
  if (type == TFileType::ftUnknown) {
    Reset();
    return;
  }
  FeType = type;
  std::error_code ec;
  const std::filesystem::path p(file_name);
  if (!file_name.empty() && std::filesystem::is_regular_file(p, ec)) {
    FeState = TFileState::fsFileOpen;
    const auto abs = std::filesystem::absolute(p, ec);
    FsOpenName = abs.filename().string();
    FsOpenPath = abs.parent_path().string();
    // A failed date lookup leaves a zero time point. file_clock::to_sys may give another duration
    // type, so the result is cast to system_clock's duration.
    const auto t = std::filesystem::last_write_time(p, ec);
    FdtFileDate = ec ? std::chrono::system_clock::time_point{} : std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
  } else {
    FeState = TFileState::fsFileNew;
    FsOpenName.clear();
    FsOpenPath.clear();
    FdtFileDate = {};
  }
}

// ---------------------------------------------------------------------------------------------
// Options

namespace names = localization::names;
using localization::TLocalizerHelper;

namespace {
// Every separator splits, and the piece after the last one is always pushed: "a,,b" gives three
// parts and "" gives one empty part.
std::vector<std::string> SplitText(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = text.find(sep, start);
    parts.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

// A negative number gives -1, which the mask loop clamps to 0 with max(first, 0). Numbers above
// 1000 are capped at 1000, far above any item count, so the loop stops at n.
int IndexOfText(const std::string& text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v) || v < 0) return v < 0 ? -1 : 0;  // no number counts as 0
  return v > 1000 ? 1000 : static_cast<int>(v);
}

// Runs of set bits as (first, last).
std::vector<std::pair<int, int>> Runs(uint64_t mask, int max_bits) {
  std::vector<std::pair<int, int>> runs;
  const int n = std::min(max_bits, 64);
  // Only the first min(max_bits, 64) bits are scanned. After a run ends at j, i jumps to j and the
  // loop's ++i moves past the run: mask 0b1101 gives (0,0) and (2,3).
  for (int i = 0; i < n; ++i) {
    if (!((mask >> i) & 1u)) continue;
    int j = i;
    while (j + 1 < n && ((mask >> (j + 1)) & 1u)) ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  return runs;
}
}  // namespace

// Counts the set bits, not the item count: mask 0b1011 gives 3.
int TBaseOptionsIO::MaxCount() const { return std::popcount(FMaskValue); }

// Mask 0b1101 with 8 items gives "0,2-3"; a mask with no set bit below max_bits gives "-".
std::string TBaseOptionsIO::MaskToRange(uint64_t mask, int max_bits) {
  std::string r;
  for (auto [a, b] : Runs(mask, max_bits)) {
    if (!r.empty()) r += ",";
    r += a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
  }
  return r.empty() ? "-" : r;
}

// "1-3, 5" sets bits 1, 2, 3 and 5, giving 0x2E. "ALL" returns all_mask as it is; SetMask then
// clips it to the option's items.
uint64_t TBaseOptionsIO::RangeToMask(const std::string& text, int max_bits, uint64_t all_mask) {
  const std::string t = TrimText(text);
  if (t.empty() || t == "-") return 0;
  if (SameTextAscii(t, "ALL")) return all_mask;
  uint64_t mask = 0;
  const int n = std::min(max_bits, 64);
  for (const auto& entry : SplitText(t, ',')) {
    const std::string e = TrimText(entry);
    if (e.empty()) continue;
    // A "-" after the first character separates first and last index.
    const size_t dash = e.find('-', 1);
    int first = 0, last = 0;
    // With no dash after the first character, "-2" is read as one index and yields -1.
    if (dash == std::string::npos) {
      first = last = IndexOfText(e);
    } else {
      first = IndexOfText(e.substr(0, dash));
      last = IndexOfText(e.substr(dash + 1));
    }
    // A reversed entry such as "5-2" adds nothing. A leading negative first index, as in "-2-4",
    // becomes bits 0 to 4.
    if (last < first) continue;
    // The bound i < n keeps the shift below 64.
    for (int i = std::max(first, 0); i <= last && i < n; ++i) mask |= uint64_t{1} << i;
  }
  return mask;
}

std::string TBaseOptionsIO::MaskRange() const { return MaskToRange(FMaskValue, FMaxBits); }

// SetMask ANDs with AllBits, so bits of all_mask beyond this option's items are dropped.
void TBaseOptionsIO::SetMaskRange(const std::string& text, uint64_t all_mask) { SetMask(RangeToMask(text, FMaxBits, all_mask)); }

// An option with no named display text shows its plain name.
std::string TCustomOptionsIO::DisplayName() const {
  return FDisplayName.empty() ? FName : TLocalizerHelper::GetText(FDisplayName);
}

// Linear search; with duplicate names the first sub-option added wins.
TCustomOptionsIO* TCustomOptionsIO::GetSubOptions(std::string_view name) const {
  for (const auto& s : FSubOptions)
    if (SameTextAscii(s->Name(), name)) return s.get();
  return nullptr;
}

// The sub-option gets the parent's item count and no display text, so DisplayName returns its
// name.
TCustomOptionsIO* TCustomOptionsIO::AddSubOption(const std::string& name) {
  FSubOptions.push_back(std::make_unique<TCustomOptionsIO>(name, std::string_view{}, FMaxBits));
  return FSubOptions.back().get();
}

// Same runs as MaskToRange, but written with "..", and "NONE" instead of "-": 0b1101 gives
// "0,2..3".
std::string TCustomOptionsIO::RangeDotText(uint64_t mask, int max_bits) {
  std::string r;
  for (auto [a, b] : Runs(mask, max_bits)) {
    if (!r.empty()) r += ",";
    r += a == b ? std::to_string(a) : std::to_string(a) + ".." + std::to_string(b);
  }
  return r.empty() ? "NONE" : r;
}

std::string TCustomOptionsIO::GetAsString() const {
  return TLocalizerHelper::Format(names::SLocalize_BoardOptionSupported, DisplayName(), RangeDotText(FMaskValue, FMaxBits));
}

TModuleIDsIO::TModuleIDsIO() : TCustomOptionsIO("SupportedModuleIDs", names::SLocalize_BoardOption_ModuleIDs, 16) {}

// An empty mask gives "-" without ",ANY", even when the flag is set.
std::string TModuleIDsIO::MaskRange() const {
  std::string r = TBaseOptionsIO::MaskRange();
  if (FAnySupported && FMaskValue != 0) r += ",ANY";
  return r;
}

// The flag is rebuilt from the text on every call, so a text without ANY clears it. "0-15,ANY"
// sets the flag and bits 0 to 15. The other entries are joined untrimmed; the base parser trims
// each one.
void TModuleIDsIO::SetMaskRange(const std::string& text, uint64_t all_mask) {
  std::string rest;
  bool any = false;
  for (const auto& entry : SplitText(text, ',')) {
    if (SameTextAscii(TrimText(entry), "ANY")) {
      any = true;
      continue;
    }
    if (!rest.empty()) rest += ",";
    rest += entry;
  }
  FAnySupported = any;
  TBaseOptionsIO::SetMaskRange(rest, all_mask);
}

TDigitalInOptionsIO::TDigitalInOptionsIO() : TCustomOptionsIO("DigitalInput", names::SLocalize_BoardOption_DigitalInputs, 40) {
  for (const char* n : {"PullUp", "PullDown", "Frequency", "DutyCycle"}) AddSubOption(n);
}

// The base TDigitalInOptionsIO constructor has already set 40 items and added the digital-input
// sub-options. The name is replaced and that list is cleared before this class adds its own.
TDigitalOutOptionsIO::TDigitalOutOptionsIO() {
  FName = "DigitalOutput";
  FDisplayName = names::SLocalize_BoardOption_DigitalOutputs;
  FSubOptions.clear();
  for (const char* n : {"PWM", "OpenLoadDetect"}) AddSubOption(n);
}

// The item count is set to 4 before "Range" is added, so the sub-option gets 4 items, not the 40
// inherited from the base constructor.
TAnalogOutOptionsIO::TAnalogOutOptionsIO() {
  FName = "Analog12Output";
  FDisplayName = names::SLocalize_BoardOption_AnalogOutputs;
  FMaxBits = 4;
  FSubOptions.clear();
  AddSubOption("Range");
}

// The table order follows the enumeration, so index i is the name of option value i.
const char* TCANopenParams::NameOf(TCANopenOption o) {
  static constexpr const char* kNames[] = {"Protocol", "NodeID", "BRS", "VendorID", "Bitrate", "NominalBitrate", "DataBitrate"};
  return kNames[static_cast<size_t>(o)];
}

// 0x7F is all seven bits set. Otherwise names appear in enumeration order, and no set bits give an
// empty text.
std::string TCANopenParams::AsString() const {
  if (FOptions == 0x7F) return "ALL";
  std::string r;
  for (unsigned i = 0; i < 7; ++i)
    if (CanEdit(static_cast<TCANopenOption>(i))) {
      if (!r.empty()) r += ",";
      r += NameOf(static_cast<TCANopenOption>(i));
    }
  return r;
}

// FOptions is cleared first, so the default Protocol bit survives only when listed. "NodeID,
// bitrate" gives bits 1 and 4, which is 0x12.
void TCANopenParams::SetAsString(const std::string& text) {
  const std::string t = TrimText(text);
  if (SameTextAscii(t, "ALL")) {
    FOptions = 0x7F;
    return;
  }
  FOptions = 0;
  for (const auto& part : SplitText(t, ','))
    for (unsigned i = 0; i < 7; ++i)
      if (SameTextAscii(TrimText(part), NameOf(static_cast<TCANopenOption>(i)))) Include(static_cast<TCANopenOption>(i));
}

// ---------------------------------------------------------------------------------------------
// TBoardType

TBoardType::TBoardType(int number, std::string name, bool is_std_type)
    : Number(number),
      Name(std::move(name)),
      Analog12Inputs("Analog12Input", names::SLocalize_BoardOption_Analog12Inputs, 8),
      Analog16Inputs("Analog16Input", names::SLocalize_BoardOption_Analog16Inputs, 8),
      FrequencyOutputs("FrequencyOutput", names::SLocalize_BoardOption_FrequencyOutputs, 2),
      DigitalFunctions("DigitalFunction", names::SLocalize_BoardOption_DigitalFunctions, 8),
      Statistics("Statistic", names::SLocalize_BoardOption_Statistics, 12),
      CurveDefinitions("CurveDefinition", names::SLocalize_BoardOption_CurveDefinitions, 8),
      Curves("Curve", names::SLocalize_BoardOption_Curves, 8),
      RotaryEncoder("RotaryEncoder", names::SLocalize_BoardOption_RotaryEncoders, 4),
      Functions("Function", names::SLocalize_BoardOption_Functions, 40),
      KoTcSensors("KoTcSensor", names::SLocalize_BoardOption_KoTcSensors, 4),
      IsStdType(is_std_type) {}

// The note appears only for types not marked standard, such as those from CreateDefault.
std::vector<std::string> TBoardType::GetInfoText() const {
  std::vector<std::string> lines;
  if (!IsStdType) {
    lines.push_back(TLocalizerHelper::GetText(names::SLocalize_BoardTypeTempHint));
    lines.emplace_back();
  }
  if (!Description.empty()) {
    lines.push_back(Description);
    lines.emplace_back();
  }
  // The derived-type members are cast so every element of the braced list has the same type, const
  // TCustomOptionsIO*.
  for (const TCustomOptionsIO* o : {static_cast<const TCustomOptionsIO*>(&DigitalInputs), static_cast<const TCustomOptionsIO*>(&DigitalOutputs),
                                    &Analog12Inputs, &Analog16Inputs, static_cast<const TCustomOptionsIO*>(&Analog12Outputs),
                                    &FrequencyOutputs, &DigitalFunctions, &Statistics, &CurveDefinitions, &Curves, &RotaryEncoder,
                                    &Functions, &KoTcSensors})
    lines.push_back(o->GetAsString());
  return lines;
}

// ---------------------------------------------------------------------------------------------
// TBoardTypes

TBoardTypes::TBoardTypes() { ReadOrFallBack(BoardTypesResource_Find("BOARD_TYPES")); }

// A function-local static is built on the first call; the language makes that first construction
// happen once, even across threads.
const TBoardTypes& TBoardTypes::Embedded() {
  static const TBoardTypes catalogue;
  return catalogue;
}

TBoardTypes::TBoardTypes(std::span<const unsigned char> catalogue) { ReadOrFallBack(catalogue); }

// Any catalogue that adds no entry, whether empty or unreadable, falls back to the single built-in
// type 16.
void TBoardTypes::ReadOrFallBack(std::span<const unsigned char> bytes) {
  ReadCatalogue(bytes);
  if (FItems.empty()) FItems.push_back(CreateBuiltin16());
}

// Number 255 skips the search. Every call that asks for a default and finds no match appends a new
// object to FTemporary; that member is mutable so this const method can grow it. The returned
// pointer lives as long as the catalogue.
TBoardType* TBoardTypes::Find(int number, bool can_create_default) const {
  if (number != kUndefinedNumber)
    for (const auto& b : FItems)
      if (b->Number == number) return b.get();
  if (!can_create_default) return nullptr;
  FTemporary.push_back(CreateDefault(number));
  return FTemporary.back().get();
}

// Entries numbered 255 are never matched by name; the default created here takes number 255 and
// the given name.
TBoardType* TBoardTypes::Find(std::string_view name, bool can_create_default) const {
  for (const auto& b : FItems)
    if (b->Number != kUndefinedNumber && SameTextAscii(b->Name, name)) return b.get();
  if (!can_create_default) return nullptr;
  auto d = CreateDefault(kUndefinedNumber);
  d->Name = std::string(name);
  FTemporary.push_back(std::move(d));
  return FTemporary.back().get();
}

std::string TBoardTypes::DisplayNameOf(int number, const std::string& default_text) const {
  const TBoardType* b = Find(number);
  return b ? b->Name : default_text;
}

std::unique_ptr<TBoardType> TBoardTypes::CreateDefault(int number) {
  auto b = std::make_unique<TBoardType>(number, "Default board type", false);
  b->DigitalInputs.SetMaskRange("0-7");
  // These lookups are not null because the TDigitalInOptionsIO and TDigitalOutOptionsIO
  // constructors add the sub-options.
  b->DigitalInputs.GetSubOptions("Frequency")->SetMaskRange("0-5");
  b->DigitalInputs.GetSubOptions("DutyCycle")->SetMaskRange("0-5");
  b->DigitalOutputs.SetMaskRange("0-7");
  b->DigitalOutputs.GetSubOptions("PWM")->SetMaskRange("0-7");
  b->Analog12Inputs.SetMaskRange("0-7");
  b->FrequencyOutputs.SetMaskRange("0-1");
  b->DigitalFunctions.SetMaskRange("0-7");
  b->CurveDefinitions.SetMaskRange("0-7");
  b->Curves.SetMaskRange("0-7");
  b->Statistics.SetMaskRange("0-11");
  b->RotaryEncoder.SetMaskRange("0-3");
  b->Functions.SetMaskRange("0-39");
  return b;
}

std::unique_ptr<TBoardType> TBoardTypes::CreateBuiltin16() {
  auto b = std::make_unique<TBoardType>(16, "Board type 16", true);
  // Every CANopen option except VendorID is editable.
  b->CANopenParams.SetAsString("Protocol,NodeID,BRS,Bitrate,NominalBitrate,DataBitrate");
  b->ModuleIDs.SetMaskRange("0-15,ANY");
  b->Statistics.SetMaskRange("0-11");
  b->CurveDefinitions.SetMaskRange("0-7");
  b->Curves.SetMaskRange("0-7");
  b->Functions.SetMaskRange("0-39");
  b->KoTcSensors.SetMaskRange("0-3");
  return b;
}

namespace {
// An option with sub-options, given as attribute IOs or as the element's text.
void ReadOptionWithSubs(TkeloXMLFile& xml, TCustomOptionsIO& option) {
  // An IOs attribute takes precedence over the element's text; with neither, the option gets no
  // items.
  const std::string range = xml.AttributeExists("IOs") ? xml.ReadStringAttribute("IOs", "-") : xml.ReadStringValue("-");
  option.SetMaskRange(range);
  if (option.Mask() == 0) return;  // sub-options only for an option with items
  for (const auto& sub : option.FSubOptions) {
    // After reading the child's text, BackToParent returns to the option element before the next
    // sub-option is looked up.
    if (!xml.FindNode(sub->Name())) continue;
    const std::string text = xml.ReadStringValue("-");
    xml.BackToParent();
    sub->SetMaskRange(text, option.Mask());  // "ALL": the parent's items
  }
}
}  // namespace

int TBoardTypes::ReadCatalogue(std::span<const unsigned char> bytes) {
  auto xml = TkeloXMLFile::FromBytes(bytes, 1, "DroxBrikkFdBoardTypes");
  if (!xml->Loaded()) return 0;
  int added = 0;
  // Inside the do-while, continue jumps to the FindNextChild condition, so a skipped child still
  // advances the walk.
  if (!xml->FindFirstChild()) return 0;
  do {
    if (xml->CurrentName() != "BoardType") continue;
    const int64_t number = xml->ReadIntegerAttribute("Number", -1);
    if (number < 0 || number > 255) continue;  // board numbers are one byte
    // Find never matches 255, so a second entry with that number needs the separate any_of check.
    // For every number the first entry in the document wins.
    if (Find(static_cast<int>(number)) || (number == kUndefinedNumber &&
                                           std::any_of(FItems.begin(), FItems.end(), [](const auto& b) { return b->Number == kUndefinedNumber; })))
      continue;
    auto b = std::make_unique<TBoardType>(static_cast<int>(number), xml->ReadStringAttribute("Name", ""), true);
    // Sub-options given as attributes of the board type.
    if (xml->AttributeExists("DISupportPullUp"))
      b->DigitalInputs.GetSubOptions("PullUp")->SetMaskRange(xml->ReadStringAttribute("DISupportPullUp", "-"));
    if (xml->AttributeExists("DISupportPullDown"))
      b->DigitalInputs.GetSubOptions("PullDown")->SetMaskRange(xml->ReadStringAttribute("DISupportPullDown", "-"));
    if (xml->AttributeExists("AOSupportRange"))
      b->Analog12Outputs.GetSubOptions("Range")->SetMaskRange(xml->ReadStringAttribute("AOSupportRange", "-"));
    b->FsPictureFile = xml->ReadStringValue("Picture", "");
    b->Description = xml->ReadStringValue("Description", "");
    if (xml->FindNode("CANopenOptions")) {
      b->CANopenParams.SetAsString(xml->ReadStringValue(""));
      xml->BackToParent();
    }
    b->ModuleIDs.SetMaskRange(xml->ReadStringValue("SupportedModuleIDs", "-"));
    // Each element is entered, read and left again, so the sibling reads that follow still start
    // from the board-type element.
    auto withSubs = [&](const char* element, TCustomOptionsIO& option) {
      if (xml->FindNode(element)) {
        ReadOptionWithSubs(*xml, option);
        xml->BackToParent();
      }
    };
    withSubs("DigitalInput", b->DigitalInputs);
    withSubs("DigitalOutput", b->DigitalOutputs);
    b->Analog12Inputs.SetMaskRange(xml->ReadStringValue("Analog12Input", "-"));
    b->Analog16Inputs.SetMaskRange(xml->ReadStringValue("Analog16Input", "-"));
    withSubs("Analog12Output", b->Analog12Outputs);
    b->FrequencyOutputs.SetMaskRange(xml->ReadStringValue("FrequencyOutput", "-"));
    b->DigitalFunctions.SetMaskRange(xml->ReadStringValue("DigitalFunction", "-"));
    // The inner read runs first and its result serves as the default, so "Statistic" is used when
    // present and "Statistics" otherwise.
    b->Statistics.SetMaskRange(xml->ReadStringValue("Statistic", xml->ReadStringValue("Statistics", "-")));
    b->CurveDefinitions.SetMaskRange(xml->ReadStringValue("CurveDefinition", "-"));
    b->Curves.SetMaskRange(xml->ReadStringValue("Curve", "-"));
    b->RotaryEncoder.SetMaskRange(xml->ReadStringValue("RotaryEncoder", "-"));
    b->Functions.SetMaskRange(xml->ReadStringValue("Function", xml->ReadStringValue("Functions", "-")));
    b->KoTcSensors.SetMaskRange(xml->ReadStringValue("KoTcSensor", "-"));
    FItems.push_back(std::move(b));
    ++added;
  } while (xml->FindNextChild());
  return added;
}

}  // namespace kelo::model
