// The base classes of every model item and collection, the message list and the validation
// settings.
//
// Ownership: a collection owns its items (std::unique_ptr); an item knows its collection through a
// plain pointer (`FpParent`) and asks it for its position. References between items of one project
// (a variable's source signal, a curve's definition) are plain pointers that never own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Kelo.Localization.Helpers.h"

namespace kelo::model {

class TBoardType;
class TProject;

// ---------------------------------------------------------------------------------------------
// Message list

enum class TErrorType { errNone, errHint, errWarning, errError };

class TErrorObject {
 public:
  TErrorObject(TErrorType type, std::string text, int line_no)
      : FeType(type), FsText(std::move(text)), FnLineNo(line_no) {}
  TErrorType Type_() const { return FeType; }
  const std::string& Text() const { return FsText; }
  int LineNo() const { return FnLineNo; }  // -1: none

 private:
  TErrorType FeType;
  std::string FsText;  // formatted and localized
  int FnLineNo;
};

// The messages in the order they were added. Texts given by name are fetched through the
// localizer at the moment they are added.
class TCustomErrorList {
 public:
  virtual ~TCustomErrorList() = default;

  void Reset() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Null outside the list.
  const TErrorObject* Item(int index) const {
    return index >= 0 && index < Count() ? &FItems[static_cast<size_t>(index)] : nullptr;
  }
  const std::vector<TErrorObject>& Items() const { return FItems; }

  int CountOfHint() const { return CountOf(TErrorType::errHint); }
  int CountOfWarning() const { return CountOf(TErrorType::errWarning); }
  int CountOfError() const { return CountOf(TErrorType::errError); }
  int CountOf(TErrorType type) const;

  void Add(TErrorType type, std::string text, int line_no = -1) {
    FItems.emplace_back(type, std::move(text), line_no);
  }
  void AddHint(std::string text, int line_no = -1) { Add(TErrorType::errHint, std::move(text), line_no); }
  void AddWarning(std::string text, int line_no = -1) { Add(TErrorType::errWarning, std::move(text), line_no); }
  void AddError(std::string text, int line_no = -1) { Add(TErrorType::errError, std::move(text), line_no); }

  // The named text as the localizer gives it now.
  void AddHintRes(std::string_view name, int line_no = -1) { AddHint(localization::TLocalizerHelper::GetText(name), line_no); }
  void AddWarningRes(std::string_view name, int line_no = -1) {
    AddWarning(localization::TLocalizerHelper::GetText(name), line_no);
  }
  void AddErrorRes(std::string_view name, int line_no = -1) { AddError(localization::TLocalizerHelper::GetText(name), line_no); }

  // The named text used as a format, filled with `args`; line number -1.
  template <class... Args>
  void AddHintFmt(std::string_view name, const Args&... args) {
    AddHint(localization::TLocalizerHelper::Format(name, args...));
  }
  template <class... Args>
  void AddWarningFmt(std::string_view name, const Args&... args) {
    AddWarning(localization::TLocalizerHelper::Format(name, args...));
  }
  template <class... Args>
  void AddErrorFmt(std::string_view name, const Args&... args) {
    AddError(localization::TLocalizerHelper::Format(name, args...));
  }

 private:
  std::vector<TErrorObject> FItems;
};

// ---------------------------------------------------------------------------------------------
// Validation settings

enum class TValidateSetting { vsResetLastErrors, vsValidate, vsCheckBoardType };

class TValidateSettings {
 public:
  constexpr TValidateSettings() = default;
  constexpr TValidateSettings(std::initializer_list<TValidateSetting> list) {
    for (auto s : list) FBits |= Bit(s);
  }
  constexpr bool Contains(TValidateSetting s) const { return (FBits & Bit(s)) != 0; }
  static constexpr TValidateSettings All() {
    return {TValidateSetting::vsResetLastErrors, TValidateSetting::vsValidate, TValidateSetting::vsCheckBoardType};
  }

 private:
  static constexpr unsigned Bit(TValidateSetting s) { return 1u << static_cast<unsigned>(s); }
  unsigned FBits = 0;
};

// ---------------------------------------------------------------------------------------------
// Items

class TParentItem;

// What an item asks its collection.
class TItemList {
 public:
  virtual ~TItemList() = default;
  virtual int IndexOfItem(const TParentItem* item) const = 0;
};

class TParentItem {
 public:
  explicit TParentItem(TItemList* parent) : FpParent(parent) {}
  virtual ~TParentItem() = default;
  TParentItem(const TParentItem&) = delete;
  TParentItem& operator=(const TParentItem&) = delete;

  TItemList* Parent() const { return FpParent; }
  // Position in the owning collection from 0; -1 without one.
  virtual int Index() const { return FpParent ? FpParent->IndexOfItem(this) : -1; }

 protected:
  TItemList* FpParent;
};

class TActivatableItem : public TParentItem {
 public:
  TActivatableItem(TItemList* parent, bool enabled) : TParentItem(parent), FfEnabled(enabled) {}

  std::string FsInfoText;

  // The board type offers the item.
  bool Available() const { return FfAvailable; }
  // Turning availability off also disables the item; turning it on leaves it disabled.
  void ChangeAvailable(bool available) {
    FfAvailable = available;
    if (!available) FfEnabled = false;
  }
  bool Enabled() const { return FfEnabled; }
  // Changes nothing while the item is not available.
  void SetEnabled(bool enabled) {
    if (FfAvailable) FfEnabled = enabled;
  }
  std::string EnabledAsString() const { return FfEnabled ? "True" : "False"; }
  // "True" / "False" (ASCII case ignored) or a number (0 false, any other true); other texts are ignored.
  void SetEnabledAsString(const std::string& text);

  // Validation (board type may be null; nothing happens without a list). ValidateProject does
  // exactly what ValidateConfig does.
  void ValidateProject(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) {
    ValidateConfig(board_type, errors, settings);
  }
  virtual void ValidateConfig(const TBoardType* /*board_type*/, TCustomErrorList* /*errors*/,
                              TValidateSettings /*settings*/) {}

 protected:
  bool FfAvailable = true;
  bool FfEnabled;
};

class TNameableItem : public TActivatableItem {
 public:
  TNameableItem(TItemList* parent, bool enabled, std::string name = {})
      : TActivatableItem(parent, enabled), FsName(std::move(name)) {}

  const std::string& Name() const { return FsName; }
  // Applies a new name (trimmed) only when it differs from the current one, holds no control
  // character and passes CheckName.
  void SetName(const std::string& name);

 protected:
  // Default: not empty after trimming. `trimmed` is the candidate.
  virtual bool CheckName(const std::string& trimmed) const { return !trimmed.empty(); }
  virtual void NameChanged() {}

  std::string FsName;
};

// ---------------------------------------------------------------------------------------------
// Collections

// An owning list of items of one class; frees them from the last to the first.
template <class T>
class TOwnedList : public TItemList {
 public:
  TOwnedList() = default;
  TOwnedList(const TOwnedList&) = delete;
  TOwnedList& operator=(const TOwnedList&) = delete;
  ~TOwnedList() override { Clear(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Null outside the list.
  T* Items(int index) const { return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr; }
  T* operator[](int index) const { return Items(index); }
  int IndexOf(const TParentItem* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  int IndexOfItem(const TParentItem* item) const override { return IndexOf(item); }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  void Clear() {
    while (!FItems.empty()) FItems.pop_back();
  }
  // Takes the item out without freeing it; null when it is not in the list.
  std::unique_ptr<T> RemoveObject(const T* item) {
    const int i = IndexOf(item);
    if (i < 0) return nullptr;
    std::unique_ptr<T> owned = std::move(FItems[static_cast<size_t>(i)]);
    FItems.erase(FItems.begin() + i);
    return owned;
  }
  bool RemoveAndFreeObject(const T* item) { return RemoveObject(item) != nullptr; }

 protected:
  T* Append(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return FItems.back().get();
  }
  T* Insert(int index, std::unique_ptr<T> item) {
    if (index < 0 || index > Count()) index = Count();
    auto it = FItems.insert(FItems.begin() + index, std::move(item));
    return it->get();
  }

  std::vector<std::unique_ptr<T>> FItems;
};

// A collection of service items with a maximum count (negative: unlimited).
template <class T>
class TServiceBaseItems : public TOwnedList<T> {
 public:
  TServiceBaseItems(TProject* parent, int max_count) : FpParent(parent), FnMaxCount(max_count) {}

  TProject* Project() const { return FpParent; }
  int MaxCount() const { return FnMaxCount; }
  void SetMaxCount(int value) { FnMaxCount = value; }
  bool CanAddItem() const { return FnMaxCount < 0 || this->Count() < FnMaxCount; }

  int FnAdditionalParam = 0;

 protected:
  // Appends the new item when the maximum allows it, else returns null.
  template <class Factory>
  T* AddIfPossible(Factory make) {
    if (!CanAddItem()) return nullptr;
    return this->Append(make());
  }

  TProject* FpParent;
  int FnMaxCount;
};

// Service items whose availability follows a board-type mask.
template <class T>
class TServiceItems : public TServiceBaseItems<T> {
 public:
  using TServiceBaseItems<T>::TServiceBaseItems;

  // Item i (below the maximum count and within the list) becomes available exactly when bit i is set.
  void ChangeIOs(uint64_t mask) {
    for (int i = 0; i < this->Count() && (this->FnMaxCount < 0 || i < this->FnMaxCount) && i < 64; ++i)
      this->Items(i)->ChangeAvailable(((mask >> i) & 1u) != 0);
  }
};

// ---------------------------------------------------------------------------------------------
// Small helpers shared by the model

// ASCII case-insensitive comparison (names of signals, definitions, symbols).
bool SameTextAscii(std::string_view a, std::string_view b);
std::string TrimText(std::string_view text);
// True when the text holds a control character (a line break, a tab, ...): such a text cannot be a
// name or unit, the configuration text would not read it back.
bool HasControlCharacters(std::string_view text);
// A strict decimal integer text (optional sign, surrounding blanks allowed); no value otherwise.
bool TryStrToInt64(std::string_view text, int64_t& value);

}  // namespace kelo::model
