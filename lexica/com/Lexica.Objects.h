// The objects of Lexica: the root Symbols with its symbols, multiplexers, variables, signals,
// message signals, value tables and error record, each one a component object of its interface.
// They are the edge over the plain model (sym/, the parser, the writer): they hold the model's
// parts (a definition is the model's field, the error record the model's error) in the model's
// own types, and convert to the interface's enumerations and HRESULTs at their members.
//
// Ownership: an owner holds a reference to each of its items and collections; an item points back
// at its owner without a reference. When an owner drops an item (Clear, Remove, its own end) it
// clears that pointer first, so an item a client still holds lives on detached and never reaches
// a freed owner. The rules of the members are in the .cpp files of the classes.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataBuff.h"
#include "Lexica.Com.h"
#include "Lexica.Rules.h"
#include "sym/SymError.h"
#include "sym/SymFile.h"

namespace kelo::lexica {

class TSymbols;
class TSymbol;
class TMultiplexers;
class TMultiplexer;
class TVariables;
class TVariable;
class TSignals;
class TSignal;
class TMessageSignals;
class TMessageSignal;
class TEnums;
class TEnum;
class TParseError;

// A text that is empty in most objects (a value's comment): one pointer, the characters held
// elsewhere only when there are any.
class TRareText {
 public:
  TRareText() = default;
  TRareText(std::string text) { *this = std::move(text); }  // NOLINT: takes a text like a string
  TRareText(const TRareText& o) { *this = o; }
  TRareText(TRareText&&) noexcept = default;
  TRareText& operator=(const TRareText& o) {
    if (this != &o) FpText = o.empty() ? nullptr : std::make_unique<std::string>(*o.FpText);
    return *this;
  }
  TRareText& operator=(TRareText&&) noexcept = default;
  TRareText& operator=(std::string text) {
    FpText = text.empty() ? nullptr : std::make_unique<std::string>(std::move(text));
    return *this;
  }
  bool empty() const { return !FpText; }
  const std::string& str() const {
    static const std::string kEmpty;
    return FpText ? *FpText : kEmpty;
  }
  operator std::string_view() const { return str(); }  // NOLINT: reads like a string
  bool operator==(const TRareText& o) const { return str() == o.str(); }

 private:
  std::unique_ptr<std::string> FpText;
};

// ---- Rules of the interface (Lexica.Setters.cpp; the file's own rules are in Lexica.Rules.h) ----

// The setter of a plain property: the value taken when `allowed` (the property's rule) holds;
// otherwise S_FALSE and the field unchanged.
template <class TField, class V>
HRESULT SetIf(TField& field, V value, bool allowed) {
  if (!allowed) return S_FALSE;
  field = static_cast<TField>(value);
  return S_OK;
}

// Takes a one-line text from the interface: E_INVALIDARG when it is no valid UTF-16 string,
// S_FALSE when it holds a control character (or, with `allow_breaks`, after CR and LF are removed)
// or, below format 6.0, a character the single-byte code page lacks; otherwise S_OK.
HRESULT TakeText(const OLECHAR* in, std::string& out, const TSymbols* root, bool allow_breaks = false);

ISymbols* AsISymbols(TSymbols* root);

// ---- The items of a collection ----

// The items a collection object owns, in the order they came: one template for the collections
// of multiplexers, variables, signals, placed signals and value tables. An item the collection
// lets go (cleared, removed, or the collection freed) is detached from it first, so that a client
// that still holds it keeps a valid object without a parent.
template <class TItem>
class TOwnedItems : public std::vector<TComPtr<TItem>> {
 public:
  TOwnedItems() = default;
  TOwnedItems(const TOwnedItems&) = delete;
  TOwnedItems& operator=(const TOwnedItems&) = delete;
  ~TOwnedItems() { DetachAll(); }

  // Every item detached and dropped; `before_drop(item)` first for each.
  template <class BeforeDrop>
  void DetachAll(BeforeDrop before_drop) {
    for (auto& i : *this) {
      before_drop(i.Get());
      i->Detach();
    }
    this->clear();
  }
  void DetachAll() {
    DetachAll([](TItem*) {});
  }
  // The item whose interface is `item` detached and removed (`before_drop` first); false when it
  // is not one of these.
  template <class I, class BeforeDrop>
  bool Remove(I* item, BeforeDrop before_drop) {
    for (auto it = this->begin(); it != this->end(); ++it) {
      if (static_cast<I*>(it->Get()) != item) continue;
      TComPtr<TItem> kept = *it;
      before_drop(kept.Get());
      kept->Detach();
      this->erase(it);
      return true;
    }
    return false;
  }
  // The item at `index` counted from 1 (the collections' Item); null outside.
  TItem* At1(int32_t index) const {
    if (index < 1 || index > static_cast<int32_t>(this->size())) return nullptr;
    return (*this)[static_cast<size_t>(index - 1)].Get();
  }
  // The first item whose name (name_of(item)) equals `name` without regard to case.
  template <class NameOf>
  TItem* FindByName(std::string_view name, NameOf name_of) const {
    for (auto& i : *this)
      if (SameText(name_of(*i), name)) return i.Get();
    return nullptr;
  }
};

// The item a variant index names: a number, or a text holding a number, is an index from 1; any
// other text a name (without regard to case). Out of range or unknown: null with S_OK.
template <class T, class NameOf>
HRESULT ItemOfVariant(const VARIANT* index, const std::vector<TComPtr<T>>& items, NameOf name_of, T*& out) {
  out = nullptr;
  if (!index) return E_POINTER;
  const VARIANT& v = *Deref(*index);
  int64_t n = 0;
  if (VariantIsNumber(v) || (VariantIsText(v) && SUCCEEDED(VariantToInt64(v, n)))) {
    if (const HRESULT hr = VariantToInt64(v, n); FAILED(hr)) return hr;
    if (n >= 1 && n <= static_cast<int64_t>(items.size())) out = items[static_cast<size_t>(n - 1)].Get();
    return S_OK;
  }
  if (!VariantIsText(v)) return DISP_E_TYPEMISMATCH;
  std::u16string text;
  VariantToText(v, text);
  std::string name;
  if (!InText(text.c_str(), name)) return E_INVALIDARG;
  for (auto& item : items)
    if (SameText(name_of(*item.Get()), name)) {
      out = item.Get();
      break;
    }
  return S_OK;
}

// Item of a collection whose index is a number from 1: the item, or none (S_OK) outside.
template <class IItem, class TItem>
HRESULT OutItemAt(const TOwnedItems<TItem>& items, int32_t index, IItem** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  return OutObject(Result, static_cast<IItem*>(items.At1(index)));
}

// The members every collection shares, written once: Item, Count, Clear, _NewEnum, and the
// helpers of Add, Remove and Find, over the items it owns (TOwnedItems: an item leaves detached).
// A collection names its own class, its interface, its items' interface and class, and the index
// of Item (a number from 1, or a VARIANT holding a number or a name); it hides these two to state
// how it differs:
//   static NameOf(const TItem&)  the name that Item and FindByName compare (default: the item's name);
//   void BeforeDrop(TItem*)      what the tree forgets before an item leaves it (default: nothing).
// Item gives no item and S_OK for a bad index or an unknown name; Remove gives S_FALSE for an item
// that is not one of these and E_POINTER for none.
template <class TSelf, class ICollection, class IItem, class TItem, class TIndex = int32_t>
class TCollectionImpl : public TDispatchImpl<ICollection> {
 public:
  HRESULT Item(TIndex Index, IItem** Result) override {
    if constexpr (std::is_same_v<TIndex, int32_t>) {
      return OutItemAt(FItems, Index, Result);
    } else {
      if (!Result) return E_POINTER;
      *Result = nullptr;
      return Guarded([&] {
        TItem* found = nullptr;
        const HRESULT hr = ItemOfVariant(Index, FItems, &TSelf::NameOf, found);
        if (FAILED(hr)) return hr;
        return OutObject(Result, static_cast<IItem*>(found));
      });
    }
  }
  HRESULT get_Count(int32_t* Value) override { return OutValue(Value, static_cast<int32_t>(FItems.size())); }
  HRESULT Clear() override {
    return Guarded([&] {
      FItems.DetachAll([this](TItem* item) { Self().BeforeDrop(item); });
      return S_OK;
    });
  }
  HRESULT get__NewEnum(IUnknown** Value) override { return NewEnumOf<IItem>(FItems, Value); }

  TItem* FindByName(std::string_view name) const { return FItems.FindByName(name, &TSelf::NameOf); }
  const std::vector<TComPtr<TItem>>& Items() const { return FItems; }
  // Of the collections whose items are made of their owner and a name: an item of a clean name
  // that no item has (nor is it "rtr"); null otherwise.
  TItem* AddNamed(const std::string& name) {
    if (name.empty() || SameText(name, "rtr") || FindByName(name)) return nullptr;
    return AppendNamed(name);
  }
  // The same for a clean, unused name the caller (the parser) has checked.
  TItem* AppendNamed(std::string name) {
    TItem* item = new TItem(&Self());
    item->FsName = std::move(name);
    FItems.push_back(TComPtr<TItem>(item));  // the list's one reference
    return item;
  }

  static std::string_view NameOf(const TItem& item) { return item.FsName; }
  void BeforeDrop(TItem*) {}

 protected:
  ~TCollectionImpl() = default;

  void* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IidOf<ICollection>())
      return static_cast<ICollection*>(this);
    return nullptr;
  }
  // Add: `make(item)` sets the new item (null: refused, S_FALSE) or fails with its status.
  template <class Make>
  HRESULT AddItem(IItem** Result, Make make) {
    if (!Result) return E_POINTER;
    *Result = nullptr;
    return Guarded([&] {
      TItem* item = nullptr;
      const HRESULT hr = make(item);
      if (hr != S_OK) return hr;
      return item ? OutObject(Result, static_cast<IItem*>(item)) : S_FALSE;
    });
  }
  // Add of a named item: the name taken as a one-line text (its status when not S_OK) and
  // cleaned; `make(name)` adds the item (null: refused).
  template <class Make>
  HRESULT AddNamedItem(const OLECHAR* name, IItem** Result, const TSymbols* root, Make make) {
    return AddItem(Result, [&](TItem*& item) {
      std::string text;
      const HRESULT hr = TakeText(name, text, root);
      if (hr != S_OK) return hr;
      item = make(CleanName(text));
      return S_OK;
    });
  }
  HRESULT RemoveItem(IItem* item) {
    if (!item) return E_POINTER;
    return Guarded([&] {
      return FItems.Remove(item, [this](TItem* i) { Self().BeforeDrop(i); }) ? S_OK : S_FALSE;
    });
  }
  // Find: the first item of the name (without regard to case), or none.
  HRESULT FindItem(const OLECHAR* Value, IItem** Result) {
    if (!Result) return E_POINTER;
    *Result = nullptr;
    return Guarded([&] {
      std::string name;
      if (!InText(Value, name)) return E_INVALIDARG;
      return OutObject(Result, static_cast<IItem*>(FindByName(name)));
    });
  }

  TOwnedItems<TItem> FItems;

 private:
  TSelf& Self() { return static_cast<TSelf&>(*this); }
};

// The dispatch members every collection has, in every table in the same place.
#define LX_COLLECTION_MEMBERS(I) \
  LX_METHOD(I, 0, Item), LX_GET(I, 1, Parent), LX_GET(I, 2, Count), LX_METHOD(I, 3, Clear), LX_METHOD(I, 4, Add)

// ---- The common base ISymItem ----

HRESULT PutItemName(const OLECHAR* in, std::string& field, const TSymbols* root,
                    const std::function<bool(const std::string&)>& taken);
HRESULT PutItemComment(const OLECHAR* in, std::string& field, const TSymbols* root);
HRESULT PutItemComment(const OLECHAR* in, TRareText& field, const TSymbols* root);

template <class I>
class TSymItemImpl : public TDispatchImpl<I> {
 public:
  HRESULT get_Name(BSTR* Value) override { return Guarded([&] { return OutText(Value, NameText()); }); }
  HRESULT put_Name(const OLECHAR* Value) override {
    return Guarded([&] {
      return PutItemName(Value, FsName, Root(), [this](const std::string& n) { return NameTaken(n); });
    });
  }
  HRESULT get_Comment(BSTR* Value) override { return Guarded([&] { return OutText(Value, FsComment); }); }
  HRESULT put_Comment(const OLECHAR* Value) override {
    return Guarded([&] { return PutItemComment(Value, FsComment, Root()); });
  }
  HRESULT get_Parent(IDispatch** Value) override { return OutObject(Value, ParentDispatch()); }
  HRESULT get_Symbols(ISymbols** Value) override { return OutObject(Value, AsISymbols(Root())); }

  virtual std::string NameText() const { return FsName; }
  // True when a sibling already has the name (without regard to case).
  virtual bool NameTaken(const std::string& name) const = 0;
  virtual IDispatch* ParentDispatch() const = 0;
  virtual TSymbols* Root() const = 0;

  std::string FsName;
  TRareText FsComment;  // mostly none

 protected:
  ~TSymItemImpl() = default;
};

// ---- Value definitions shared by variables and signals ----

// An attribute: the plain model's, held as it is (strings with their double quotes, numbers as text).
using TAttribute = sym::TSymAttribute;

// The definition a variable or a global signal holds: the plain model's field itself, and its value
// table as the object's reference (Enum). The model names its table (sValueTable); an object refers
// to it, so that a renamed or foreign table stays its table: its own sValueTable stays empty, and a
// model taken of the object names Enum's table.
struct TValueDef : sym::TSymField {
  TComPtr<TEnum> Enum;  // the value table, or none

  // Checks a start or timeout value against type, bit count, scaling and range (a value table
  // turns a known text into its ordinal); the normalized value in *out.
  bool AcceptValue(const TValue& value, TValue* out, bool old_style) const;
  // Drops start and timeout values that no longer suit the definition.
  void Revalidate(TValue& value, bool old_style) const;
};

HRESULT ValueToVariant(const TValue& value, VARIANT* out);
// A VARIANT as a start value: empty clears, numbers and texts as they are.
HRESULT VariantToValue(const VARIANT* in, TValue& out, const TSymbols* root);
HRESULT PutUnit(const OLECHAR* in, std::string& field, const TSymbols* root);
HRESULT PutLongName(const OLECHAR* in, std::string& field, const TSymbols* root);
HRESULT AddAttributeTo(std::vector<TAttribute>& list, const OLECHAR* name, const OLECHAR* value, PsAttributeType type,
                       const TSymbols* root);
HRESULT GetAttributeText(const std::vector<TAttribute>& list, int32_t index, BSTR* out);
HRESULT PutEnumName(const OLECHAR* in, TValueDef& def, const TSymbols* root);

// The members a variable and a global signal share (IVariable and ISignal name them alike), over
// the definition both hold (FDef), written once. The item (TSelf) states how it differs:
//   bool HasBits() const                 it has a bit count (a virtual variable has none);
//   bool Fits(TSymDataType, int) const   a definition of that type and count fits where it stands
//                                        (a variable: its frame at its start; a signal: every
//                                        placement of it);
//   void DefinitionChanged()             its values are checked against the definition anew;
//   bool OldStyle() const                the file takes start values as raw values;
//   bool SPNAllowedHere(int32_t) const   it takes that suspect parameter number;
//   std::string DumpText()               its lines of the file.
template <class I, class TSelf>
class TValueItemImpl : public TSymItemImpl<I> {
 public:
  HRESULT get_Unit(BSTR* Value) override;
  HRESULT put_Unit(const OLECHAR* Value) override;
  HRESULT get_DataType(PsDataType* Value) override { return OutValue(Value, static_cast<PsDataType>(FDef.eDataType)); }
  HRESULT put_DataType(PsDataType Value) override;
  HRESULT get_Factor(double* Value) override { return OutValue(Value, FDef.dFactor); }
  HRESULT put_Factor(double Value) override;
  HRESULT get_Offset(double* Value) override { return OutValue(Value, FDef.dOffset); }
  HRESULT put_Offset(double Value) override;
  HRESULT get_BitCount(int32_t* Value) override { return OutValue(Value, FDef.nBitCount); }
  HRESULT put_BitCount(int32_t Value) override;
  HRESULT get_IsTraced(VARIANT_BOOL* Value) override { return OutBool(Value, FDef.fTraced); }
  HRESULT put_IsTraced(VARIANT_BOOL Value) override { return SetIf(FDef.fTraced, Value != 0, true); }
  HRESULT get_IsMotorola(VARIANT_BOOL* Value) override { return OutBool(Value, FDef.fMotorola); }
  HRESULT put_IsMotorola(VARIANT_BOOL Value) override { return SetIf(FDef.fMotorola, Value != 0, true); }
  HRESULT get_OutputFormat(PsOutputFormat* Value) override {
    return OutValue(Value, static_cast<PsOutputFormat>(FDef.eOutputFormat));
  }
  HRESULT put_OutputFormat(PsOutputFormat Value) override {
    return SetIf(FDef.eOutputFormat, Value, OutputFormatAllowed(Value));
  }
  HRESULT Dump(ISequentialStream* stream) override;
  HRESULT get_DefaultValue(VARIANT* Value) override;
  HRESULT put_DefaultValue(const VARIANT* Value) override;
  HRESULT get_EnumName(BSTR* Value) override;
  HRESULT put_EnumName(const OLECHAR* Value) override;
  HRESULT get_Min(double* Value) override { return OutValue(Value, FDef.dMin); }
  HRESULT put_Min(double Value) override;
  HRESULT get_Max(double* Value) override { return OutValue(Value, FDef.dMax); }
  HRESULT put_Max(double Value) override;
  HRESULT get_FloatDecimalPlaces(int32_t* Value) override { return OutValue(Value, FDef.nFloatDecimalPlaces); }
  HRESULT put_FloatDecimalPlaces(int32_t Value) override {
    return SetIf(FDef.nFloatDecimalPlaces, Value, DecimalPlacesAllowed(Value));
  }
  HRESULT get_LongName(BSTR* Value) override;
  HRESULT put_LongName(const OLECHAR* Value) override;
  HRESULT get_AttributeCount(int32_t* Value) override {
    return OutValue(Value, static_cast<int32_t>(FDef.Attributes.size()));
  }
  HRESULT get_Attribute(int32_t Index, BSTR* Value) override;
  HRESULT AddAttribute(const OLECHAR* Name, const OLECHAR* Value, PsAttributeType Type) override;
  HRESULT get_SPN(int32_t* Value) override { return OutValue(Value, FDef.nSPN); }
  HRESULT put_SPN(int32_t Value) override;

  TValueDef FDef;

 protected:
  ~TValueItemImpl() = default;

 private:
  TSelf& Self() { return static_cast<TSelf&>(*this); }
  const TSelf& Self() const { return static_cast<const TSelf&>(*this); }
  // The definition changed by `change` where it may (S_OK; its values checked anew), else S_FALSE.
  template <class Change>
  HRESULT ChangeDefinition(Change change);
};

// ---- Root ----

class TSymbols final : public TComObject, public TDispatchImpl<ISymbols> {
 public:
  TSymbols();
  LX_IUNKNOWN_MEMBERS

  HRESULT Parse(const OLECHAR* Text, VARIANT_BOOL* Result) override;
  HRESULT get_MuxChar(BSTR* Value) override;
  HRESULT put_MuxChar(const OLECHAR* Value) override;
  HRESULT Open(const OLECHAR* sFile, VARIANT_BOOL* Result) override;
  HRESULT get_IsOpened(VARIANT_BOOL* Value) override { return OutBool(Value, FfOpened); }
  HRESULT get_ParseError(IParseError** Value) override;
  HRESULT get_Title(BSTR* Value) override;
  HRESULT put_Title(const OLECHAR* Value) override;
  HRESULT Save(const OLECHAR* sFile, VARIANT_BOOL* Result) override;
  HRESULT get_DecimalSeparator(BSTR* Value) override;
  HRESULT put_DecimalSeparator(const OLECHAR* Value) override;
  HRESULT get_PathName(BSTR* Value) override;
  HRESULT get_MacroKeys(int32_t Key, BSTR* Value) override;
  HRESULT get_Count(int32_t* Value) override { return OutValue(Value, static_cast<int32_t>(FSymbols.size())); }
  HRESULT Clear() override;
  HRESULT Add(ISymbol** Result) override;
  HRESULT Item(int32_t Index, ISymbol** Result) override;
  HRESULT get_MessageKeys(int32_t Index, TCANMessage* Msg, VARIANT_BOOL* Result) override;
  HRESULT get__NewEnum(IUnknown** Value) override;
  HRESULT get_Enums(IEnums** Value) override;
  HRESULT get_Signals(ISignals** Value) override;
  HRESULT get_UniqueVariables(VARIANT_BOOL* Value) override { return OutBool(Value, FfUniqueVariables); }
  HRESULT put_UniqueVariables(VARIANT_BOOL Value) override;
  HRESULT SetMessageKey(int32_t Index, const TCANMessage* Msg, VARIANT_BOOL* Result) override;
  HRESULT SetMacroKey(int32_t Index, const OLECHAR* bstrMacro, VARIANT_BOOL* Result) override;
  HRESULT get_FloatDecimalPlaces(int32_t* Value) override { return OutValue(Value, FnFloatDecimalPlaces); }
  HRESULT put_FloatDecimalPlaces(int32_t Value) override;
  HRESULT get_FormatVersion(int32_t* Value) override { return OutValue(Value, FnFormatVersion); }
  HRESULT put_FormatVersion(int32_t Value) override;
  HRESULT get_VirtualVariables(IVariables** Value) override;
  HRESULT OpenEncrypted(const OLECHAR* sFile, const OLECHAR* sPassphrase, VARIANT_BOOL* Result) override;
  HRESULT SaveEncrypted(const OLECHAR* sFile, const OLECHAR* sPassphrase, VARIANT_BOOL* Result) override;
  HRESULT get_Language(int32_t* Value) override { return OutValue(Value, FnLanguage); }
  HRESULT put_Language(int32_t Value) override;
  HRESULT get_CanIdMask(int32_t* Value) override { return OutValue(Value, static_cast<int32_t>(FdwCanIdMask)); }
  HRESULT put_CanIdMask(int32_t Value) override;
  HRESULT Find(const OLECHAR* Value, ISymbol** Result) override;
  HRESULT get_Comment(BSTR* Value) override;
  HRESULT put_Comment(const OLECHAR* Value) override;
  HRESULT get_BRS(VARIANT_BOOL* Value) override { return OutBool(Value, FfBRS); }
  HRESULT put_BRS(VARIANT_BOOL Value) override;
  HRESULT get_AsString(BSTR* Value) override;

  // For the other objects and the file side.
  int FormatVersion() const { return FnFormatVersion; }
  int Language() const { return FnLanguage; }
  bool UniqueVariables() const { return FfUniqueVariables; }
  bool OldStyleDefaultValues() const { return FfOldStyleDefaultValues; }
  bool DefaultMotorola() const { return FfMotorolaDefault; }
  bool DefaultBRS() const { return FfBRS; }
  const std::string& MuxChar() const { return FsMuxChar; }
  const std::vector<TComPtr<TSymbol>>& Symbols() const { return FSymbols; }
  TEnums* Enums() const { return FEnums.Get(); }
  TSignals* Signals() const { return FSignals.Get(); }
  TVariables* VirtualVariables() const { return FVirtualVariables.Get(); }
  TParseError* ParseError() const { return FParseError.Get(); }
  TEnum* FindEnum(std::string_view name) const;
  TSignal* FindSignal(std::string_view name) const;
  TSymbol* FindSymbol(std::string_view name) const;
  // Every variable of every symbol's multiplexers (not the virtual ones).
  void ForEachVariable(const std::function<void(TVariable&)>& fn) const;
  void ForEachMultiplexer(const std::function<void(TMultiplexer&)>& fn) const;
  // Forgets a value table everywhere (before it leaves the tree).
  void DropEnumReferences(const TEnum* table);
  // Removes the message signals that place `signal` (before it leaves the tree).
  void DropSignalReferences(const TSignal* signal);
  TSymbol* AddSymbol();
  // Open and OpenEncrypted: starts the background load.
  HRESULT StartOpen(const OLECHAR* sFile, const OLECHAR* sPassphrase, bool encrypted, VARIANT_BOOL* Result);

  // The file-wide state the file side reads and writes.
  double FdtFileDate = 0;
  bool FfModified = false;
  std::string FsPathName;
  std::string FsTitle;
  std::string FsComment;
  int FnFormatVersion = kFormat60;
  bool FfFormatVersionSet = false;
  bool FfUniqueVariables = false;
  bool FfOldStyleDefaultValues = false;
  int FnFloatDecimalPlaces = -1;
  uint32_t FdwCanIdMask = kCanIdMax;
  bool FfBRS = true;
  bool FfEncrypted = false;
  int FnMaxLineLength = 80;
  int FnLanguage = 9;
  // Default byte order per data size (the old form's ByteOrder, IntFormat, WordFormat, LongFormat, FloatFormat).
  bool FfMotorolaDefault = false;
  bool FfMotorolaInt = false;
  bool FfMotorolaWord = false;
  bool FfMotorolaLong = false;
  bool FfMotorolaFloat = false;
  // Set last by the background open, after all content is in place; read by the polling client.
  std::atomic<bool> FfOpened{false};
  std::atomic<bool> FfLoading{false};  // a background open is running
  bool FfOpenResult = false;
  std::string FsMuxChar = "*";
  std::array<sym::TSymMessageKey, 11> FMessageKeys{};  // F2 .. F12
  std::array<std::string, 11> FMacroKeys{};

 private:
  ~TSymbols();
  void* FindInterface(const IID& iid);
  void ClearContent();

  TOwnedItems<TSymbol> FSymbols;
  TComPtr<TEnums> FEnums;
  TComPtr<TSignals> FSignals;
  TComPtr<TVariables> FVirtualVariables;
  TComPtr<TParseError> FParseError;
};

// ---- Error record ----

// The error of the last open, parse or save: the model's error value, as it is.
class TParseError final : public TComObject, public TDispatchImpl<IParseError> {
 public:
  explicit TParseError(TSymbols* root);
  LX_IUNKNOWN_MEMBERS

  HRESULT get_ErrorType(int32_t* Value) override { return OutValue(Value, static_cast<int32_t>(FError.eCode)); }
  HRESULT get_Index(int32_t* Value) override { return OutValue(Value, FError.nIndex); }
  HRESULT get_Length(int32_t* Value) override { return OutValue(Value, FError.nLength); }
  HRESULT get_Description(BSTR* Value) override;
  HRESULT get_Line(int32_t* Value) override { return OutValue(Value, FError.nLine); }

  void Clear() { FError = {}; }
  void SetError(sym::TSymError error) { FError = std::move(error); }
  // The description in a language (9 English, 7 German).
  std::string Description(int language) const { return FError.Description(language); }

  TSymbols* FpRoot;
  sym::TSymError FError;

 private:
  ~TParseError();
  void* FindInterface(const IID& iid);
};

// ---- Symbols and multiplexers ----

class TSymbol final : public TComObject, public TSymItemImpl<IJ1939Symbol> {
 public:
  explicit TSymbol(TSymbols* root);
  LX_IUNKNOWN_MEMBERS

  bool NameTaken(const std::string& name) const override;
  IDispatch* ParentDispatch() const override;
  TSymbols* Root() const override { return FpRoot; }

  HRESULT get_XferDirection(PsXferDirection* Value) override {
    return OutValue(Value, static_cast<PsXferDirection>(FeDirection));
  }
  HRESULT put_XferDirection(PsXferDirection Value) override;
  HRESULT get_CanId(int32_t* Value) override { return OutValue(Value, static_cast<int32_t>(FdwCanId)); }
  HRESULT put_CanId(int32_t Value) override;
  HRESULT get_CanIdHi(int32_t* Value) override { return OutValue(Value, static_cast<int32_t>(FdwCanIdHi)); }
  HRESULT put_CanIdHi(int32_t Value) override;
  HRESULT get_Multiplexers(IMultiplexers** Value) override;
  HRESULT FindMultiplexer(int32_t ID, int32_t MsgType, int32_t Length, int32_t DataLo, int32_t DataHi,
                          IMultiplexer** Result) override;
  HRESULT GetMultiplexerByName(const OLECHAR* Value, IMultiplexer** Result) override;
  HRESULT get_MuxLength(int32_t* Value) override { return OutValue(Value, FnMuxLength); }
  HRESULT get_MuxStart(int32_t* Value) override { return OutValue(Value, FnMuxStart); }
  HRESULT get_IsExtended(VARIANT_BOOL* Value) override { return OutBool(Value, IsExtended()); }
  HRESULT put_IsExtended(VARIANT_BOOL Value) override;
  HRESULT Dump(ISequentialStream* stream) override;
  HRESULT get_MuxMotorola(VARIANT_BOOL* Value) override { return OutBool(Value, FfMuxMotorola); }
  HRESULT get_Type(PsSymbolType* Value) override { return OutValue(Value, static_cast<PsSymbolType>(FeType)); }
  HRESULT put_Type(PsSymbolType Value) override;
  HRESULT get_BRS(VARIANT_BOOL* Value) override { return OutBool(Value, IsFDType(FeType) && FfBRS); }
  HRESULT put_BRS(VARIANT_BOOL Value) override;
  HRESULT get_PGN(int32_t* Value) override;
  HRESULT put_PGN(int32_t Value) override;
  HRESULT get_Priority(int32_t* Value) override;
  HRESULT put_Priority(int32_t Value) override;
  HRESULT get_DestinationAddress(int32_t* Value) override;
  HRESULT put_DestinationAddress(int32_t Value) override;
  HRESULT get_SourceAddress(int32_t* Value) override;
  HRESULT put_SourceAddress(int32_t Value) override;
  HRESULT get_Multipacket(VARIANT_BOOL* Value) override { return OutBool(Value, FeType == sym::stJ1939PG && FfMultipacket); }
  HRESULT put_Multipacket(VARIANT_BOOL Value) override;
  HRESULT get_J1939Mask(PsJ1939SymbolMask* Value) override;
  HRESULT put_J1939Mask(PsJ1939SymbolMask Value) override;

  bool IsExtended() const;
  bool HasCanId() const { return FdwCanId != 0xFFFFFFFFu; }
  bool HasMuxBits() const { return FnMuxLength > 0 && FnMuxStart >= 0; }
  bool Receives() const { return FeDirection != sym::xdSend; }
  int MinDataLength() const { return FnMinDataLength; }
  TMultiplexers* Multiplexers() const { return FMultiplexers.Get(); }
  // The multiplexer layout; false when it cannot be set (see IMultiplexer.MuxStart and MuxLength).
  bool SetMuxStart(int start);
  bool SetMuxLength(int length);
  bool SetMuxMotorola(bool motorola);
  // The switch field as a model holds it, taken as it is (the model was read or checked before).
  void RestoreMuxLayout(int start, int length, bool motorola, bool motorola_set);
  // True when every variable, message signal and data length fits a frame of `type`.
  bool ContentFits(sym::TSymFrameType type) const;
  // True when another receiving symbol uses the identifier with the same extension.
  bool IdConflict(uint32_t id, bool extended, bool receives) const;
  void Detach() { FpRoot = nullptr; }

  TSymbols* FpRoot;
  sym::TSymFrameType FeType = sym::stStandard;
  uint32_t FdwCanId = 0xFFFFFFFFu;  // not set
  uint32_t FdwCanIdHi = 0;
  int FnMuxLength = -1;
  int FnMuxStart = -1;
  bool FfMuxMotorola = false;
  bool FfMuxMotorolaSet = false;
  sym::TSymDirection FeDirection = sym::xdBidirectional;
  std::string FsMarkerChar = "*";
  uint32_t FdwIdMask = kCanIdMax;  // J1939 identifier mask
  bool FfMultipacket = false;
  int FeJ1939Mask = sym::jmPGN;
  bool FfBRS = true;

 private:
  ~TSymbol();
  void* FindInterface(const IID& iid);
  void UpdateMuxDerived();
  void UpdateJ1939IdMask();
  bool IsPDU1() const { return ((FdwCanId >> 16) & 0xFF) < 240; }
  bool SetJ1939Id(uint32_t id);

  TComPtr<TMultiplexers> FMultiplexers;
  int FnMinDataLength = 0;
};

class TMultiplexers final : public TComObject,
                            public TCollectionImpl<TMultiplexers, IMultiplexers, IMultiplexer, TMultiplexer> {
 public:
  explicit TMultiplexers(TSymbol* symbol) : FpSymbol(symbol) {}
  LX_IUNKNOWN_MEMBERS

  HRESULT get_Parent(IDispatch** Value) override { return OutObject(Value, static_cast<IDispatch*>(FpSymbol)); }
  HRESULT Add(IMultiplexer** Result) override;
  HRESULT Find(const OLECHAR* Value, IMultiplexer** Result) override { return FindItem(Value, Result); }

  TMultiplexer* AddMultiplexer();

  TSymbol* FpSymbol;

 private:
  ~TMultiplexers();
};

class TMultiplexer final : public TComObject, public TSymItemImpl<IMultiplexer>, public _Multiplexer {
 public:
  explicit TMultiplexer(TMultiplexers* owner);
  LX_IUNKNOWN_MEMBERS

  bool NameTaken(const std::string& name) const override;
  IDispatch* ParentDispatch() const override;
  TSymbols* Root() const override;

  HRESULT get_MuxData(int32_t Index, int32_t* Value) override;
  HRESULT get_MuxLength(int32_t* Value) override;
  HRESULT put_MuxLength(int32_t Value) override;
  HRESULT get_MuxStart(int32_t* Value) override;
  HRESULT put_MuxStart(int32_t Value) override;
  HRESULT get_DisplayMode(PsDisplayMode* Value) override { return OutValue(Value, static_cast<PsDisplayMode>(FeDisplayMode)); }
  HRESULT put_DisplayMode(PsDisplayMode Value) override;
  HRESULT get_Variables(IVariables** Value) override;
  HRESULT get_Signals(IMessageSignals** Value) override;
  HRESULT get_DLC(int32_t* Value) override { return OutValue(Value, FnDLC); }
  HRESULT put_DLC(int32_t Value) override;
  HRESULT get_DataLength(int32_t* Value) override { return OutValue(Value, FnDataLength); }
  HRESULT put_DataLength(int32_t Value) override;
  HRESULT get_CycleTime(int32_t* Value) override { return OutValue(Value, FnCycleTime); }
  HRESULT put_CycleTime(int32_t Value) override;
  HRESULT get_Timeout(int32_t* Value) override { return OutValue(Value, FnTimeout); }
  HRESULT put_Timeout(int32_t Value) override;
  HRESULT get_IsTraced(VARIANT_BOOL* Value) override { return OutBool(Value, FfTraced); }
  HRESULT put_IsTraced(VARIANT_BOOL Value) override;
  HRESULT get_VisibleVariablesCount(int32_t* Value) override;
  HRESULT Dump(ISequentialStream* stream) override;
  HRESULT get_DefaultData(int32_t Index, int32_t* Value) override;
  HRESULT get_MuxValue(int32_t* Value) override;
  HRESULT put_MuxValue(int32_t Value) override;
  HRESULT get_IsPaused(VARIANT_BOOL* Value) override { return OutBool(Value, FfPaused); }
  HRESULT put_IsPaused(VARIANT_BOOL Value) override;
  HRESULT get_IsMotorola(VARIANT_BOOL* Value) override;
  HRESULT put_IsMotorola(VARIANT_BOOL Value) override;
  HRESULT get_Color(int32_t* Value) override { return OutValue(Value, FnColor); }
  HRESULT put_Color(int32_t Value) override;
  HRESULT get_MinInterval(int32_t* Value) override { return OutValue(Value, FnMinInterval); }
  HRESULT put_MinInterval(int32_t Value) override;
  HRESULT get_RepetitionCount(int32_t* Value) override { return OutValue(Value, FnRepetitionCount); }
  HRESULT put_RepetitionCount(int32_t Value) override;
  HRESULT get_StartDelay(int32_t* Value) override { return OutValue(Value, FnStartDelay); }
  HRESULT put_StartDelay(int32_t Value) override;
  // _Multiplexer
  HRESULT get_MuxValue(int64_t* Value) override;
  HRESULT put_MuxValue(int64_t Value) override;
  HRESULT get_DefDataSize(int32_t* Value) override;

  TSymbol* Symbol() const;
  TVariables* Variables() const { return FVariables.Get(); }
  TMessageSignals* MessageSignals() const { return FSignals.Get(); }
  // The frame capacity for the symbol's type (512 bits while detached).
  int FrameBitCount() const;
  // The data length that fields must fit: the set length, else the frame capacity.
  // The start values of the variables and message signals placed into a frame of the data length.
  TDataBuff DefaultData() const;
  // A frame holding the multiplexer value in the switch field and zeros elsewhere.
  TDataBuff MuxFrame() const;
  bool SetMuxValue(uint64_t value);
  bool SetDataLength(int dlc, int length);  // both already converted; checks the symbol's rules
  void Detach() { FpOwner = nullptr; }

  TMultiplexers* FpOwner;
  uint64_t FnMuxValue = 0;
  std::string FsMuxValueText;  // the value table entry that named the value, if any
  bool FfTraced = false;
  int FnMuxLength = -1;        // while detached
  int FnMuxStart = -1;
  bool FfMotorola = false;
  int FnDLC = -1;
  int FnDataLength = -1;
  int FnCycleTime = 0;
  bool FfPaused = false;
  int FnRepetitionCount = 0;
  int FnStartDelay = 0;
  int FnTimeout = 0;
  int FnMinInterval = 0;
  sym::TSymDisplayMode FeDisplayMode = sym::dmAll;
  int FnColor = -1;
  sym::TSymOutputFormat FeOutputFormat = sym::ofDec;
  TComPtr<TEnum> FEnum;  // the value table of the multiplexer values
  std::string FsMarkerChar = "*";

 private:
  ~TMultiplexer();
  void* FindInterface(const IID& iid);

  TComPtr<TVariables> FVariables;
  TComPtr<TMessageSignals> FSignals;
};

// ---- Variables ----

class TVariables final : public TComObject, public TCollectionImpl<TVariables, IVariables, IVariable, TVariable> {
 public:
  // Owned by a multiplexer, or by the root as its virtual variables.
  TVariables(TMultiplexer* multiplexer, TSymbols* root)
      : FpMultiplexer(multiplexer), FpRoot(root), FfVirtual(root != nullptr) {}
  LX_IUNKNOWN_MEMBERS

  HRESULT get_Parent(IDispatch** Value) override;
  HRESULT Add(IVariable** Result) override;
  HRESULT Find(const OLECHAR* Value, IVariable** Result) override { return FindItem(Value, Result); }
  HRESULT Sort(PsVariablesSortType SortType) override;

  TVariable* AddVariable();
  bool IsVirtual() const { return FfVirtual; }
  TSymbols* Root() const;
  void Detach() {
    FpMultiplexer = nullptr;
    FpRoot = nullptr;
  }

  TMultiplexer* FpMultiplexer;
  TSymbols* FpRoot;
  const bool FfVirtual;

 private:
  ~TVariables();
};

class TVariable final : public TComObject, public TValueItemImpl<IJ1939Variable, TVariable> {
 public:
  TVariable(TVariables* owner, bool is_virtual);
  LX_IUNKNOWN_MEMBERS

  bool NameTaken(const std::string& name) const override;
  IDispatch* ParentDispatch() const override;
  TSymbols* Root() const override;

  HRESULT get_MarkerChar(BSTR* Value) override;
  HRESULT put_MarkerChar(const OLECHAR* Value) override;
  HRESULT get_DisplayMode(PsDisplayMode* Value) override { return OutValue(Value, static_cast<PsDisplayMode>(FeDisplayMode)); }
  HRESULT put_DisplayMode(PsDisplayMode Value) override { return SetIf(FeDisplayMode, Value, DisplayModeAllowed(Value)); }
  HRESULT get_BitStart(int32_t* Value) override { return OutValue(Value, FnBitStart); }
  HRESULT put_BitStart(int32_t Value) override;
  HRESULT get_IsStandard(VARIANT_BOOL* Value) override { return OutBool(Value, FfStandard); }
  HRESULT put_IsStandard(VARIANT_BOOL Value) override { return SetIf(FfStandard, Value != 0, true); }

  // How a variable's definition differs from a signal's (TValueItemImpl).
  bool HasBits() const { return !FfVirtual; }
  bool Fits(sym::TSymDataType type, int count) const { return LayoutFits(FnBitStart, count, type); }
  void DefinitionChanged() { FDef.Revalidate(FDef.DefaultValue, OldStyle()); }
  bool SPNAllowedHere(int32_t value) const;
  std::string DumpText();

  TMultiplexer* Multiplexer() const;
  TSymbol* Symbol() const;
  TFieldLayout Layout() const { return {FnBitStart, FDef.nBitCount, FDef.fMotorola}; }
  // Whether start, count, type and byte order fit the frame (not checked for virtual variables).
  bool LayoutFits(int start, int count, sym::TSymDataType type) const;
  bool OldStyle() const;
  void Detach() { FpOwner = nullptr; }

  int FnBitStart = 0;
  TVariables* FpOwner;
  std::string FsMarkerChar;
  sym::TSymDisplayMode FeDisplayMode = sym::dmAll;
  bool FfStandard = false;
  bool FfVirtual;

 private:
  ~TVariable();
  void* FindInterface(const IID& iid);
};

// ---- Signals ----

class TSignals final : public TComObject, public TCollectionImpl<TSignals, ISignals, ISignal, TSignal, const VARIANT*> {
 public:
  explicit TSignals(TSymbols* root) : FpRoot(root) {}
  LX_IUNKNOWN_MEMBERS

  HRESULT get_Parent(IDispatch** Value) override { return OutObject(Value, static_cast<IDispatch*>(FpRoot)); }
  HRESULT Add(const OLECHAR* szName, ISignal** Result) override;
  HRESULT Remove(ISignal* pSignal) override { return RemoveItem(pSignal); }

  void BeforeDrop(TSignal* signal);  // its placements removed
  // Adds a signal with a clean, unused name; null otherwise.
  TSignal* AddSignal(const std::string& name);
  // Appends a signal whose clean, unused name the caller (the parser) has checked.
  TSignal* AppendSignal(std::string name);
  void Detach() { FpRoot = nullptr; }

  TSymbols* FpRoot;

 private:
  ~TSignals();
};

class TSignal final : public TComObject, public TValueItemImpl<IJ1939Signal, TSignal> {
 public:
  explicit TSignal(TSignals* owner);
  LX_IUNKNOWN_MEMBERS

  bool NameTaken(const std::string& name) const override;
  IDispatch* ParentDispatch() const override;
  TSymbols* Root() const override { return FpOwner ? FpOwner->FpRoot : nullptr; }

  HRESULT get_Timeout(int32_t* Value) override { return OutValue(Value, FnTimeout); }
  HRESULT put_Timeout(int32_t Value) override { return SetIf(FnTimeout, Value, Value >= 0); }
  HRESULT get_TimeoutValue(VARIANT* Value) override;
  HRESULT put_TimeoutValue(const VARIANT* Value) override;

  // How a signal's definition differs from a variable's (TValueItemImpl).
  bool HasBits() const { return true; }
  bool Fits(sym::TSymDataType type, int count) const { return PlacementsFit(type, count); }
  void DefinitionChanged() { RevalidateValues(); }
  bool SPNAllowedHere(int32_t) const { return true; }
  std::string DumpText();

  // True when every message signal that places this signal still fits with `type` and `count` bits.
  bool PlacementsFit(sym::TSymDataType type, int count) const;
  // The start and timeout values, and those of its placements, checked against the definition anew.
  void RevalidateValues();
  bool OldStyle() const;
  void Detach() { FpOwner = nullptr; }

  TSignals* FpOwner;
  TValue FTimeoutValue;
  int FnTimeout = 0;

 private:
  ~TSignal();
  void* FindInterface(const IID& iid);
};

class TMessageSignals final
    : public TComObject,
      public TCollectionImpl<TMessageSignals, IMessageSignals, IMessageSignal, TMessageSignal, const VARIANT*> {
 public:
  explicit TMessageSignals(TMultiplexer* multiplexer) : FpMultiplexer(multiplexer) {}
  LX_IUNKNOWN_MEMBERS

  HRESULT get_Parent(IDispatch** Value) override;
  HRESULT Add(const OLECHAR* szName, IMessageSignal** Result) override;
  HRESULT Remove(IMessageSignal* pSignal) override { return RemoveItem(pSignal); }

  static std::string NameOf(const TMessageSignal& placement);  // the placed signal's name
  void RemoveSignal(const TSignal* signal);
  // Places a signal whose position the caller (the parser) has checked.
  TMessageSignal* AppendPlacement(TSignal* signal);
  void Detach() { FpMultiplexer = nullptr; }

  TMultiplexer* FpMultiplexer;

 private:
  ~TMessageSignals();
};

class TMessageSignal final : public TComObject, public TSymItemImpl<IMessageSignal> {
 public:
  TMessageSignal(TMessageSignals* owner, TSignal* signal);
  LX_IUNKNOWN_MEMBERS

  std::string NameText() const override;
  bool NameTaken(const std::string& name) const override;
  IDispatch* ParentDispatch() const override;
  TSymbols* Root() const override;

  HRESULT put_Name(const OLECHAR* Value) override;  // the name is the signal's: refused
  HRESULT get_Signal(ISignal** Value) override;
  HRESULT get_BitStart(int32_t* Value) override { return OutValue(Value, FnBitStart); }
  HRESULT put_BitStart(int32_t Value) override;
  HRESULT get_DefaultValue(VARIANT* Value) override;
  HRESULT put_DefaultValue(const VARIANT* Value) override;
  HRESULT get_OutputFormat(PsOutputFormat* Value) override {
    return OutValue(Value, static_cast<PsOutputFormat>(FeOutputFormat));
  }
  HRESULT put_OutputFormat(PsOutputFormat Value) override {
    return SetIf(FeOutputFormat, Value, OutputFormatAllowed(Value));
  }
  HRESULT get_TimeoutValue(VARIANT* Value) override;
  HRESULT put_TimeoutValue(const VARIANT* Value) override;

  TMultiplexer* Multiplexer() const { return FpOwner ? FpOwner->FpMultiplexer : nullptr; }
  TSignal* Signal() const { return FSignal.Get(); }
  TFieldLayout Layout() const { return {FnBitStart, FSignal->FDef.nBitCount, FSignal->FDef.fMotorola}; }
  // Whether the placed signal fits at `start` with `count` bits of `type`.
  bool FitsAt(int start, int count, sym::TSymDataType type) const;
  bool FitsAt(int start, int count) const { return FitsAt(start, count, FSignal->FDef.eDataType); }
  void RevalidateValues();
  void Detach() { FpOwner = nullptr; }

  TMessageSignals* FpOwner;
  int FnBitStart = 0;
  sym::TSymOutputFormat FeOutputFormat;
  TValue FDefaultValue;
  TValue FTimeoutValue;

 private:
  ~TMessageSignal();
  void* FindInterface(const IID& iid);
  TComPtr<TSignal> FSignal;
};

// ---- Value tables ----

class TEnums final : public TComObject,
                     public TCollectionImpl<TEnums, IEnums, IEnum, TEnum, const VARIANT*>,
                     public TDispatchImpl<_Enums> {
 public:
  explicit TEnums(TSymbols* root) : FpRoot(root) {}
  HRESULT QueryInterface(const IID& riid, void** ppv) override;
  uint32_t AddRef() override { return ++FnRefs; }
  uint32_t Release() override;

  HRESULT get_Parent(IDispatch** Value) override { return OutObject(Value, static_cast<IDispatch*>(FpRoot)); }
  HRESULT Add(const OLECHAR* szName, IEnum** Result) override;
  HRESULT Remove(IEnum* pEnum) override { return RemoveItem(pEnum); }
  HRESULT FindIdentical(IEnum* pEnum, IEnum** Result) override;
  HRESULT SortValues() override;
  HRESULT AlphaSort() override;

  void BeforeDrop(TEnum* table);  // every reference to the table forgotten
  TEnum* AddEnum(const std::string& name);  // a clean, unused name; null otherwise
  // Appends a table whose clean, unused name the caller (the parser) has checked.
  TEnum* AppendEnum(std::string name);
  void Detach() { FpRoot = nullptr; }

  TSymbols* FpRoot;

 private:
  ~TEnums();
};

class TEnum final : public TComObject, public TSymItemImpl<IEnum> {
 public:
  explicit TEnum(TEnums* owner);
  LX_IUNKNOWN_MEMBERS

  bool NameTaken(const std::string& name) const override;
  IDispatch* ParentDispatch() const override;
  TSymbols* Root() const override { return FpOwner ? FpOwner->FpRoot : nullptr; }

  HRESULT get_Count(int32_t* Value) override { return OutValue(Value, static_cast<int32_t>(FValues.size())); }
  HRESULT Clear() override;
  HRESULT Add(int32_t ordinal, const OLECHAR* Value) override;
  HRESULT GetOrdinal(int32_t Index, int32_t* Result) override;
  HRESULT GetValue(int32_t Index, BSTR* Result) override;
  HRESULT FindOrdinal(const OLECHAR* Value, int32_t* Result) override;
  HRESULT FindValue(int32_t ordinal, BSTR* Result) override;
  HRESULT Dump(ISequentialStream* stream) override;
  HRESULT AddEx(int32_t ordinal, const OLECHAR* bstrValue, const OLECHAR* bstrComment) override;
  HRESULT GetComment(int32_t Index, BSTR* Result) override;
  HRESULT get_IsBitMaskMode(VARIANT_BOOL* Value) override { return OutBool(Value, FfBitMaskMode); }
  HRESULT put_IsBitMaskMode(VARIANT_BOOL Value) override;
  HRESULT AddRange(int32_t Min, int32_t Max, const OLECHAR* bstrValue, const OLECHAR* bstrComment) override;
  HRESULT GetOrdinalRange(int32_t Index, int32_t* Min, int32_t* Max, VARIANT_BOOL* Result) override;
  HRESULT FindOrdinalRange(const OLECHAR* Value, int32_t* Min, int32_t* Max, VARIANT_BOOL* Result) override;
  HRESULT get_HashCode(int32_t* Value) override;

  // A value or range with its text and comment: the plain model's value, held as it is.
  using TEntry = sym::TSymValue;
  // Adds a value or range; false when it overlaps one the table has, or breaks a rule of the mode.
  HRESULT AddEntry(int32_t min, int32_t max, const OLECHAR* text, const OLECHAR* comment);
  const TEntry* FindText(std::string_view text) const;
  const TEntry* FindOrdinalEntry(int64_t ordinal) const;
  bool IsSigned() const;
  bool SameValues(const TEnum& other) const;
  void SortByOrdinal();
  void Detach() { FpOwner = nullptr; }

  bool FfBitMaskMode = false;  // (first: it fills the room after the reference count)
  TEnums* FpOwner;
  std::vector<TEntry> FValues;

 private:
  ~TEnum();
  void* FindInterface(const IID& iid);
};

// ---- The members variables and signals share (TValueItemImpl) ----

HRESULT WriteTextToStream(ISequentialStream* stream, const std::string& text);

template <class I, class TSelf>
template <class Change>
HRESULT TValueItemImpl<I, TSelf>::ChangeDefinition(Change change) {
  return Guarded([&] {
    if (!change()) return S_FALSE;
    Self().DefinitionChanged();
    return S_OK;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::get_Unit(BSTR* Value) {
  return Guarded([&] { return OutText(Value, FDef.sUnit); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_Unit(const OLECHAR* Value) {
  return Guarded([&] { return PutUnit(Value, FDef.sUnit, this->Root()); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_DataType(PsDataType Value) {
  if (!DataTypeAllowed(Value)) return S_FALSE;  // 0 is ignored
  const auto type = static_cast<sym::TSymDataType>(Value);
  return ChangeDefinition([&] {
    // A definition without a count takes the size of a type of one size.
    int fixed = 0;
    CountSuitsType(type, 1, &fixed);
    int count = FDef.nBitCount;
    if (count == 0 && fixed && Self().HasBits()) count = fixed;
    if (count > 0 && !CountSuitsType(type, count)) return false;
    if (!Self().Fits(type, count)) return false;
    FDef.eDataType = type;
    FDef.nBitCount = Self().HasBits() ? count : 0;
    if (!ValueTableAllowed(type)) FDef.Enum.Reset();
    return true;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_Factor(double Value) {
  return ChangeDefinition([&] {
    if (!std::isfinite(Value) || Value == 0) return false;
    FDef.dFactor = Value;
    return true;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_Offset(double Value) {
  return ChangeDefinition([&] {
    if (!std::isfinite(Value)) return false;
    FDef.dOffset = Value;
    return true;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_BitCount(int32_t Value) {
  return ChangeDefinition([&] {
    if (!Self().HasBits() || Value < 1) return false;
    if (FDef.eDataType != sym::dtNone && !CountSuitsType(FDef.eDataType, Value)) return false;
    if (!Self().Fits(FDef.eDataType, Value)) return false;
    FDef.nBitCount = Value;
    return true;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_Min(double Value) {
  return ChangeDefinition([&] {
    if (!std::isfinite(Value)) return false;
    FDef.dMin = Value;
    FDef.fMinSet = true;
    return true;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_Max(double Value) {
  return ChangeDefinition([&] {
    if (!std::isfinite(Value)) return false;
    FDef.dMax = Value;
    FDef.fMaxSet = true;
    return true;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::Dump(ISequentialStream* stream) {
  if (!stream) return E_POINTER;
  return Guarded([&] { return WriteTextToStream(stream, Self().DumpText()); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::get_DefaultValue(VARIANT* Value) {
  return Guarded([&] { return ValueToVariant(FDef.DefaultValue, Value); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_DefaultValue(const VARIANT* Value) {
  return Guarded([&] {
    TValue value;
    const HRESULT hr = VariantToValue(Value, value, this->Root());
    if (hr != S_OK) return hr;
    TValue accepted;
    if (!FDef.AcceptValue(value, &accepted, Self().OldStyle())) return S_FALSE;
    FDef.DefaultValue = std::move(accepted);
    return S_OK;
  });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::get_EnumName(BSTR* Value) {
  return Guarded([&] { return OutText(Value, FDef.Enum ? FDef.Enum->FsName : std::string()); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_EnumName(const OLECHAR* Value) {
  return Guarded([&] { return PutEnumName(Value, FDef, this->Root()); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::get_LongName(BSTR* Value) {
  return Guarded([&] { return OutText(Value, FDef.sLongName); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_LongName(const OLECHAR* Value) {
  return Guarded([&] { return PutLongName(Value, FDef.sLongName, this->Root()); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::get_Attribute(int32_t Index, BSTR* Value) {
  return Guarded([&] { return GetAttributeText(FDef.Attributes, Index, Value); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::AddAttribute(const OLECHAR* Name, const OLECHAR* Value, PsAttributeType Type) {
  return Guarded([&] { return AddAttributeTo(FDef.Attributes, Name, Value, Type, this->Root()); });
}

template <class I, class TSelf>
HRESULT TValueItemImpl<I, TSelf>::put_SPN(int32_t Value) {
  return SetIf(FDef.nSPN, Value, SPNAllowed(Value) && Self().SPNAllowedHere(Value));
}

// The class factory of Symbols.
HRESULT CreateSymbolsFactory(const IID& riid, void** ppv);

}  // namespace kelo::lexica
