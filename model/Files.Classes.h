// TFilesHelper: the state of the file being edited. The wizard uses only the modified flag: the
// pages set it, the main window clears it after a load.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>


namespace kelo::model {

enum class TFileState { fsNone, fsFileNew, fsFileOpen };
enum class TFileType { ftUnknown, ftConfig, ftProject };

class TFilesHelper {
 public:
  TFileState FeState = TFileState::fsNone;
  TFileType FeType = TFileType::ftUnknown;
  bool FModified = false;
  std::string FsOpenName;  // file name without folder
  std::string FsOpenPath;  // folder of the file
  std::chrono::system_clock::time_point FdtFileDate{};

  // Sets the modified flag when `value` is true; never clears it.
  void SetModify(bool value) {
    if (value) FModified = true;
  }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

  // Open state with name, folder and date when the file exists; new state with empty names for a
  // known type otherwise; everything reset for an unknown type.
  void Update(TFileType type, const std::string& file_name);
  void Reset();
};

// ---------------------------------------------------------------------------------------------
// The board-type catalogue

// A mask of items of one service (bit i = item i present) with its range text.
class TBaseOptionsIO {
 public:
  explicit TBaseOptionsIO(int max_bits) : FMaxBits(max_bits) {}
  virtual ~TBaseOptionsIO() = default;

  uint64_t Mask() const { return FMaskValue; }
  // Bits at and above the number of items are dropped.
  void SetMask(uint64_t mask) { FMaskValue = mask & AllBits(); }
  int MaxBits() const { return FMaxBits; }
  uint64_t AllBits() const { return FMaxBits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << FMaxBits) - 1); }
  // Number of set bits.
  int MaxCount() const;
  // False for negative indexes and indexes beyond the items.
  bool SupportOf(int index) const { return index >= 0 && index < FMaxBits && index < 64 && ((FMaskValue >> index) & 1u); }

  // Runs of set bits as "first-last" or a single index, joined by ","; "-" for an empty mask.
  virtual std::string MaskRange() const;
  // "-" no item; entries "i" or "i-j" joined by ","; "ALL" (any case) gives `all_mask`.
  virtual void SetMaskRange(const std::string& text, uint64_t all_mask);
  void SetMaskRange(const std::string& text) { SetMaskRange(text, AllBits()); }

  // The range text of a mask: "-" for none.
  static std::string MaskToRange(uint64_t mask, int max_bits);
  // Parses a range text; "ALL" gives `all_mask`, an index that is no number counts as 0, an entry
  // whose last index is below its first is ignored, indexes beyond `max_bits` are dropped.
  static uint64_t RangeToMask(const std::string& text, int max_bits, uint64_t all_mask);

 protected:
  uint64_t FMaskValue = 0;
  int FMaxBits;
};

class TCustomOptionsIO : public TBaseOptionsIO {
 public:
  // `display_name` is the named text of the option's display name.
  TCustomOptionsIO(std::string name, std::string_view display_name, int max_bits)
      : TBaseOptionsIO(max_bits), FName(std::move(name)), FDisplayName(display_name) {}

  const std::string& Name() const { return FName; }
  std::string DisplayName() const;  // localized
  // Sub-option by name (ASCII case ignored); null when there is none.
  TCustomOptionsIO* GetSubOptions(std::string_view name) const;
  TCustomOptionsIO* AddSubOption(const std::string& name);
  // "Statistics [0..11] supported"; "NONE" for an empty mask.
  std::string GetAsString() const;
  static std::string RangeDotText(uint64_t mask, int max_bits);

  std::string FName;
  std::string_view FDisplayName;
  std::vector<std::unique_ptr<TCustomOptionsIO>> FSubOptions;
};

class TModuleIDsIO : public TCustomOptionsIO {
 public:
  TModuleIDsIO();
  bool AnySupported() const { return FAnySupported; }
  void SetAnySupported(bool v) { FAnySupported = v; }
  // Appends ",ANY" when the flag is set and the mask is not empty.
  std::string MaskRange() const override;
  // "ANY" anywhere sets the flag and is removed before the rest is read.
  void SetMaskRange(const std::string& text, uint64_t all_mask) override;
  using TBaseOptionsIO::SetMaskRange;

  bool FAnySupported = false;
};

class TDigitalInOptionsIO : public TCustomOptionsIO {
 public:
  TDigitalInOptionsIO();
  bool SupportPullUpOf(int i) const { return Sub("PullUp", i); }
  bool SupportPullDownOf(int i) const { return Sub("PullDown", i); }
  bool SupportPullsOf(int i) const { return SupportPullUpOf(i) || SupportPullDownOf(i); }
  bool SupportFrequencyOf(int i) const { return Sub("Frequency", i); }
  bool SupportDutycycleOf(int i) const { return Sub("DutyCycle", i); }

 protected:
  bool Sub(std::string_view name, int i) const {
    auto* s = GetSubOptions(name);
    return s && s->SupportOf(i);
  }
};

class TDigitalOutOptionsIO : public TDigitalInOptionsIO {
 public:
  TDigitalOutOptionsIO();
  bool SupportPWMOf(int i) const { return Sub("PWM", i); }
  bool SupportOpenLoadDetectOf(int i) const { return Sub("OpenLoadDetect", i); }
};

class TAnalogOutOptionsIO : public TDigitalInOptionsIO {
 public:
  TAnalogOutOptionsIO();
  bool SupportRangeOf(int i) const { return Sub("Range", i); }
};

enum class TCANopenOption { cooProtocol, cooNodeID, cooBRS, cooVendorID, cooBitrate, cooNomBitrate, cooDataBitrate };

class TCANopenParams {
 public:
  bool CanEdit(TCANopenOption o) const { return (FOptions >> static_cast<unsigned>(o)) & 1u; }
  void Include(TCANopenOption o) { FOptions |= 1u << static_cast<unsigned>(o); }
  void Clear() { FOptions = 0; }
  // "ALL" when all seven are set, else the names joined by ",".
  std::string AsString() const;
  // "ALL" (any case) or names joined by "," (case ignored; unknown names are skipped).
  void SetAsString(const std::string& text);
  static const char* NameOf(TCANopenOption o);

  unsigned FOptions = 1u;  // cooProtocol
};

class TBoardType {
 public:
  TBoardType(int number, std::string name, bool is_std_type);

  std::string FsPictureFile;
  std::string FsPicContent;  // Base64
  int Number;
  std::string Name;
  std::string Description;
  TCANopenParams CANopenParams;
  TModuleIDsIO ModuleIDs;
  TDigitalInOptionsIO DigitalInputs;
  TDigitalOutOptionsIO DigitalOutputs;
  TCustomOptionsIO Analog12Inputs;
  TCustomOptionsIO Analog16Inputs;
  TAnalogOutOptionsIO Analog12Outputs;
  TCustomOptionsIO FrequencyOutputs;
  TCustomOptionsIO DigitalFunctions;
  TCustomOptionsIO Statistics;
  TCustomOptionsIO CurveDefinitions;
  TCustomOptionsIO Curves;
  TCustomOptionsIO RotaryEncoder;
  TCustomOptionsIO Functions;
  TCustomOptionsIO KoTcSensors;
  bool IsStdType;

  const std::string& PictureFile() const { return FsPictureFile; }
  const std::string& PictureContent() const { return FsPicContent; }
  // 12-bit mask in bits 0-7, 16-bit mask in bits 8-15.
  uint64_t AnalogInputs() const { return (Analog12Inputs.Mask() & 0xFF) | ((Analog16Inputs.Mask() & 0xFF) << 8); }
  uint64_t AnalogOutputs() const { return Analog12Outputs.Mask() & 0xFF; }
  // Description and an empty line when there is one (after the temporary-type note for a type
  // not from the catalogue), then one line per option.
  std::vector<std::string> GetInfoText() const;
};

class TBoardTypes {
 public:
  static constexpr int kUndefinedNumber = 255;

  // The catalogue embedded in the program, read once; a constant shared by every user.
  static const TBoardTypes& Embedded();

  // Reads the embedded catalogue; adds the built-in board type 16 when it gives nothing.
  TBoardTypes();
  // Reads a catalogue from XML bytes (for tests and tools); the same fallback.
  explicit TBoardTypes(std::span<const unsigned char> catalogue);

  int Count() const { return static_cast<int>(FItems.size()); }
  TBoardType* Items(int index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
  }
  void Clear() { FItems.clear(); }

  // The first board type with that number (255 never matches); else, when asked, a default board
  // type with that number (not added to the list; the catalogue keeps it alive), else null.
  TBoardType* Find(int number, bool can_create_default = false) const;
  // The first board type named so (ASCII case ignored; 255 skipped); else, when asked, a default
  // board type with number 255 named after the text.
  TBoardType* Find(std::string_view name, bool can_create_default = false) const;
  std::string DisplayNameOf(int number, const std::string& default_text) const;
  static std::unique_ptr<TBoardType> CreateDefault(int number);
  static std::unique_ptr<TBoardType> CreateBuiltin16();

  // Reads board types from catalogue XML bytes; returns how many were added.
  int ReadCatalogue(std::span<const unsigned char> bytes);

 private:
  void ReadOrFallBack(std::span<const unsigned char> bytes);
  std::vector<std::unique_ptr<TBoardType>> FItems;
  mutable std::vector<std::unique_ptr<TBoardType>> FTemporary;  // defaults made by Find
};

}  // namespace kelo::model
