// The root object Symbols (ISymbols) and its class factory.
#include <algorithm>

#include <thread>

#include "Files.h"
#include "Lexica.Objects.h"
#include "sym/SymRules.h"
#include "NumberText.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"

namespace kelo::lexica {

namespace {

// Accepts any version from 0x100 up to below 5.0, and otherwise only the three named formats.
bool ValidFormatVersion(int32_t v) { return (v >= 0x100 && v < kFormat50) || v == kFormat50 || v == kFormat60 || v == kFormat61; }

// The interface's frame of a function key and the model's.
sym::TSymFrame FrameOfMessage(const TCANMessage& msg) {
  // The 64-bit data field has DataHi as its upper 32 bits and DataLo as its lower 32.
  return {static_cast<uint32_t>(msg.CanId), msg.DLC, msg.MsgType,
          (static_cast<uint64_t>(static_cast<uint32_t>(msg.DataHi)) << 32) | static_cast<uint32_t>(msg.DataLo)};
}

// The reverse of FrameOfMessage: the low word of the data goes to DataLo and the high word to
// DataHi.
TCANMessage MessageOfFrame(const sym::TSymFrame& frame) {
  return {static_cast<int32_t>(frame.nId), frame.nDLC, frame.nKind, static_cast<int32_t>(static_cast<uint32_t>(frame.nData)),
          static_cast<int32_t>(static_cast<uint32_t>(frame.nData >> 32))};
}

}  // namespace

// The virtual variable collection has no multiplexer, only this root.
TSymbols::TSymbols()
    : FEnums(new TEnums(this)),
      FSignals(new TSignals(this)),
      FVirtualVariables(new TVariables(nullptr, this)),
      FParseError(new TParseError(this)) {}

// Each child collection is detached so that a client still holding one does not reach the
// destroyed root. The parse error only loses its root pointer.
TSymbols::~TSymbols() {  // FSymbols detaches them
  FEnums->Detach();
  FSignals->Detach();
  FVirtualVariables->Detach();
  FParseError->FpRoot = nullptr;
}

void* TSymbols::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymbols) return static_cast<ISymbols*>(this);
  return nullptr;
}

// Refused while a background open is writing. The model is cleared and the version reset to 0x300,
// not marked as set, before any decoding error is reported. A text that fails to decode therefore
// leaves an empty model, with its error marked one character long.
HRESULT TSymbols::Parse(const OLECHAR* Text, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  return Guarded([&] {
    if (FfLoading) return E_UNEXPECTED;  // a background open writes into the object
    std::string text;
    sym::TSymError error = DecodeUtf16Text(Text ? std::u16string_view(Text) : std::u16string_view(), text, FnLanguage);
    Clear();
    FnFormatVersion = 0x300;
    FfFormatVersionSet = false;
    if (error) {
      error.nLength = 1;  // the character that is none
      FParseError->SetError(std::move(error));
      return S_OK;
    }
    *Result = ParseSymbolText(*this, text) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

// A missing or empty path gives S_OK with a false result. The compare-exchange lets only one open
// run. A second call during a load returns false. A true result means the load started, not that
// it succeeded.
HRESULT TSymbols::StartOpen(const OLECHAR* sFile, const OLECHAR* sPassphrase, bool encrypted, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  return Guarded([&] {
    std::string path, passphrase;
    if (!InText(sFile, path) || !InText(sPassphrase, passphrase)) return E_INVALIDARG;
    if (path.empty() || !platform::FileExists(path)) return S_OK;
    // One open at a time: the first must have set the opened flag.
    bool idle = false;
    if (!FfLoading.compare_exchange_strong(idle, true)) return S_OK;
    FfOpened = false;
    FfEncrypted = encrypted;
    // The thread holds a reference, so the object outlives it even when the client lets go.
    AddRef();
    try {
      std::thread([this, path, passphrase, encrypted] {
        try {
          LoadSymbolFile(*this, path, encrypted, passphrase);
        } catch (const std::exception& ex) {
          // A load failure is reported through the parse error and the open result, never thrown
          // out of the thread.
          FParseError->SetError(sym::TSymError{peUnexpected, 0, 0, -1, ex.what()});
          FfOpenResult = false;
        } catch (...) {
          FParseError->SetError(sym::TSymError{peUnexpected, 0, 0, -1, "unexpected failure"});
          FfOpenResult = false;
        }
        FfLoading = false;
        // The opened flag is stored with release ordering after all content has been written. A
        // reader that sees it with acquire ordering also sees that content.
        FfOpened.store(true, std::memory_order_release);  // last: all content is in place
        Release();
      }).detach();
    } catch (...) {
      FfLoading = false;
      Release();
      throw;
    }
    *Result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT TSymbols::Open(const OLECHAR* sFile, VARIANT_BOOL* Result) { return StartOpen(sFile, nullptr, false, Result); }

HRESULT TSymbols::OpenEncrypted(const OLECHAR* sFile, const OLECHAR* sPassphrase, VARIANT_BOOL* Result) {
  return StartOpen(sFile, sPassphrase, true, Result);
}

// A model flagged as enciphered is not saved as plain text. In that case the result stays false
// with S_OK.
HRESULT TSymbols::Save(const OLECHAR* sFile, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  return Guarded([&] {
    if (FfLoading) return E_UNEXPECTED;
    std::string path;
    if (!InText(sFile, path)) return E_INVALIDARG;
    if (FfEncrypted) return S_OK;  // an enciphered file that did not open is not written plain
    *Result = SaveSymbolFile(*this, path, false, {}) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

// An empty passphrase is refused with a false result, not with an error.
HRESULT TSymbols::SaveEncrypted(const OLECHAR* sFile, const OLECHAR* sPassphrase, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  return Guarded([&] {
    if (FfLoading) return E_UNEXPECTED;
    std::string path, passphrase;
    if (!InText(sFile, path) || !InText(sPassphrase, passphrase)) return E_INVALIDARG;
    if (passphrase.empty()) return S_OK;
    *Result = SaveSymbolFile(*this, path, true, passphrase) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

// When no version was set explicitly, this sets it to 6.0 before building the text. That change
// stays in the object.
HRESULT TSymbols::get_AsString(BSTR* Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  return Guarded([&] {
    if (FfLoading) return E_UNEXPECTED;
    if (!FfFormatVersionSet) FnFormatVersion = kFormat60;
    return OutText(Value, BuildSymbolText(*this));
  });
}

HRESULT TSymbols::get_MuxChar(BSTR* Value) { return Guarded([&] { return OutText(Value, FsMuxChar); }); }

// Only the first character of the text is kept. It is copied into every symbol and every
// multiplexer so that all markers stay the same.
HRESULT TSymbols::put_MuxChar(const OLECHAR* Value) {
  return Guarded([&] {
    std::string text;
    const HRESULT hr = TakeText(Value, text, this);
    if (hr != S_OK) return hr;
    if (text.empty()) return S_FALSE;
    const std::string first = CutChars(text, 1);
    if (first == " " || first == "-") return S_FALSE;  // blanks separate picture groups, "-" is an unused bit
    FsMuxChar = first;
    for (auto& s : FSymbols) s->FsMarkerChar = first;
    ForEachMultiplexer([&](TMultiplexer& m) { m.FsMarkerChar = first; });
    return S_OK;
  });
}

HRESULT TSymbols::get_ParseError(IParseError** Value) { return OutObject(Value, FParseError.Get()); }

HRESULT TSymbols::get_Title(BSTR* Value) { return Guarded([&] { return OutText(Value, FsTitle); }); }

// An empty title is replaced by the localized untitled text for the current language.
HRESULT TSymbols::put_Title(const OLECHAR* Value) {
  return Guarded([&] {
    std::string text;
    const HRESULT hr = TakeText(Value, text, this);
    if (hr != S_OK) return hr;
    FsTitle = text.empty() ? LexicaText("SSymbols_Untitled", FnLanguage) : text;
    return S_OK;
  });
}

HRESULT TSymbols::get_DecimalSeparator(BSTR* Value) {
  return Guarded([&] { return OutText(Value, std::string(1, LibraryDecimalSeparator())); });
}

// Only "." or "," is accepted. The separator is kept through library-level accessors, not in a
// field of this object, and Clear resets it.
HRESULT TSymbols::put_DecimalSeparator(const OLECHAR* Value) {
  return Guarded([&] {
    std::string text;
    const HRESULT hr = TakeText(Value, text, this);
    if (hr != S_OK) return hr;
    if (text.empty() || (text[0] != '.' && text[0] != ',')) return S_FALSE;
    SetLibraryDecimalSeparator(text[0]);
    return S_OK;
  });
}

HRESULT TSymbols::get_PathName(BSTR* Value) { return Guarded([&] { return OutText(Value, FsPathName); }); }

// Keys 2 to 12 map to slots 0 to 10. Macro keys exist only below format 5.0. Otherwise the text is
// empty.
HRESULT TSymbols::get_MacroKeys(int32_t Key, BSTR* Value) {
  return Guarded([&] {
    if (Key < 2 || Key > 12 || FnFormatVersion >= kFormat50) return OutText(Value, {});
    return OutText(Value, FMacroKeys[static_cast<size_t>(Key - 2)]);
  });
}

// Drops content only: symbols, global signals, virtual variables, enumerations and both key
// tables. Settings are left unchanged.
void TSymbols::ClearContent() {
  FSymbols.DetachAll();
  FSignals->Clear();
  FVirtualVariables->Clear();
  FEnums->Clear();
  FMessageKeys = {};
  FMacroKeys = {};
}

// Resets the content and most settings. The language, the default bit rate switching, the
// identifier mask and the path name are left as they are.
HRESULT TSymbols::Clear() {
  return Guarded([&] {
    ClearContent();
    FnFormatVersion = kFormat60;
    FfFormatVersionSet = false;
    FfUniqueVariables = false;
    FsMuxChar = "*";
    FsTitle.clear();
    FsComment.clear();
    FnFloatDecimalPlaces = -1;
    FfEncrypted = false;
    FfOldStyleDefaultValues = false;
    FParseError->Clear();
    ResetLibraryDecimalSeparator();
    return S_OK;
  });
}

TSymbol* TSymbols::AddSymbol() {
  TComPtr<TSymbol> s(new TSymbol(this));
  FSymbols.push_back(s);
  return s.Get();
}

HRESULT TSymbols::Add(ISymbol** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  return Guarded([&] { return OutObject(Result, AddSymbol()); });
}

HRESULT TSymbols::Item(int32_t Index, ISymbol** Result) { return OutItemAt(FSymbols, Index, Result); }

// Both outputs are zeroed first, so every refusal reads as a false result with an empty frame.
// Keys 2 to 12 map to slots 0 to 10. These keys exist only below format 5.0, and an unassigned
// slot also gives false.
HRESULT TSymbols::get_MessageKeys(int32_t Index, TCANMessage* Msg, VARIANT_BOOL* Result) {
  if (!Msg || !Result) return E_POINTER;
  *Msg = {};
  *Result = VARIANT_FALSE;
  if (Index < 2 || Index > 12 || FnFormatVersion >= kFormat50) return S_OK;
  const auto& key = FMessageKeys[static_cast<size_t>(Index - 2)];
  if (!key.fAssigned) return S_OK;
  *Msg = MessageOfFrame(key.Frame);
  *Result = VARIANT_TRUE;
  return S_OK;
}

// Whether the frame is allowed depends on the current format version, as judged by
// SymMessageKeyAllowed. On refusal the slot keeps its earlier frame.
HRESULT TSymbols::SetMessageKey(int32_t Index, const TCANMessage* Msg, VARIANT_BOOL* Result) {
  if (!Msg || !Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  const sym::TSymFrame frame = FrameOfMessage(*Msg);
  if (Index < 2 || Index > 12 || !sym::SymMessageKeyAllowed(frame, FnFormatVersion)) return S_OK;
  FMessageKeys[static_cast<size_t>(Index - 2)] = {true, frame};
  *Result = VARIANT_TRUE;
  return S_OK;
}

// Keys 2 to 12 map to slots 0 to 10. These keys exist only below format 5.0. An empty text is
// stored as given.
HRESULT TSymbols::SetMacroKey(int32_t Index, const OLECHAR* bstrMacro, VARIANT_BOOL* Result) {
  if (!Result) return E_POINTER;
  *Result = VARIANT_FALSE;
  return Guarded([&] {
    if (Index < 2 || Index > 12 || FnFormatVersion >= kFormat50) return S_OK;
    std::string text;
    const HRESULT hr = TakeText(bstrMacro, text, this);
    if (hr != S_OK) return hr;
    FMacroKeys[static_cast<size_t>(Index - 2)] = text;
    *Result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT TSymbols::get__NewEnum(IUnknown** Value) {
  return NewEnumOf<ISymbol>(FSymbols, Value);
}

HRESULT TSymbols::get_Enums(IEnums** Value) { return OutObject(Value, static_cast<IEnums*>(FEnums.Get())); }
HRESULT TSymbols::get_Signals(ISignals** Value) { return OutObject(Value, FSignals.Get()); }
HRESULT TSymbols::get_VirtualVariables(IVariables** Value) { return OutObject(Value, FVirtualVariables.Get()); }

// Only turning the flag on is checked. Every pair of variable names across all multiplexers is
// compared with SameText, and empty names are ignored. Virtual variables are not included in the
// check. Turning the flag off is always accepted.
HRESULT TSymbols::put_UniqueVariables(VARIANT_BOOL Value) {
  return Guarded([&] {
    if (Value && !FfUniqueVariables) {
      // Refused while two variables of the file share a name.
      std::vector<std::string> names;
      ForEachVariable([&](TVariable& v) { names.push_back(v.FsName); });
      for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j)
          if (!names[i].empty() && SameText(names[i], names[j])) return S_FALSE;
    }
    FfUniqueVariables = Value != 0;
    return S_OK;
  });
}

HRESULT TSymbols::put_FloatDecimalPlaces(int32_t Value) {
  // SetIf stores the value only when DecimalPlacesAllowed accepts it.
  return SetIf(FnFloatDecimalPlaces, Value, DecimalPlacesAllowed(Value));
}

// A valid version is also marked as set, so get_AsString will not replace it with 6.0.
HRESULT TSymbols::put_FormatVersion(int32_t Value) {
  if (!ValidFormatVersion(Value)) return S_FALSE;
  FnFormatVersion = Value;
  FfFormatVersionSet = true;
  return S_OK;
}

HRESULT TSymbols::put_Language(int32_t Value) {
  // Only these two language values are accepted; any other gives S_FALSE.
  if (Value != 7 && Value != 9) return S_FALSE;
  FnLanguage = Value;
  return S_OK;
}

HRESULT TSymbols::put_CanIdMask(int32_t Value) {
  // Negative values become large unsigned numbers and are clamped. For example, -1 becomes
  // 0xFFFFFFFF and then kCanIdMax.
  FdwCanIdMask = std::min(static_cast<uint32_t>(Value), kCanIdMax);
  return S_OK;
}

HRESULT TSymbols::Find(const OLECHAR* Value, ISymbol** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  return Guarded([&] {
    std::string name;
    if (!InText(Value, name)) return E_INVALIDARG;
    return OutObject(Result, FindSymbol(name));
  });
}

HRESULT TSymbols::get_Comment(BSTR* Value) { return Guarded([&] { return OutText(Value, FsComment); }); }
HRESULT TSymbols::put_Comment(const OLECHAR* Value) {
  return Guarded([&] { return PutItemComment(Value, FsComment, this); });
}

HRESULT TSymbols::put_BRS(VARIANT_BOOL Value) {
  FfBRS = Value != 0;
  return S_OK;
}

TEnum* TSymbols::FindEnum(std::string_view name) const { return FEnums->FindByName(name); }
TSignal* TSymbols::FindSignal(std::string_view name) const { return FSignals->FindByName(name); }

// Returns the first symbol whose name matches by SameText. If none matches, it returns null.
TSymbol* TSymbols::FindSymbol(std::string_view name) const {
  for (auto& s : FSymbols)
    if (SameText(s->FsName, name)) return s.Get();
  return nullptr;
}

// Visits multiplexers in symbol order, and within each symbol in collection order.
void TSymbols::ForEachMultiplexer(const std::function<void(TMultiplexer&)>& fn) const {
  for (auto& s : FSymbols)
    for (auto& m : s->Multiplexers()->Items()) fn(*m);
}

void TSymbols::ForEachVariable(const std::function<void(TVariable&)>& fn) const {
  ForEachMultiplexer([&](TMultiplexer& m) {
    for (auto& v : m.Variables()->Items()) fn(*v);
  });
}

// Clears every reference to the table: in each multiplexer variable, in each virtual variable, in
// each global signal, and in each multiplexer's own enumeration.
void TSymbols::DropEnumReferences(const TEnum* table) {
  auto drop = [&](TValueDef& def) {
    if (def.Enum.Get() == table) def.Enum.Reset();
  };
  ForEachVariable([&](TVariable& v) { drop(v.FDef); });
  for (auto& v : FVirtualVariables->Items()) drop(v->FDef);
  for (auto& s : FSignals->Items()) drop(s->FDef);
  ForEachMultiplexer([&](TMultiplexer& m) {
    if (m.FEnum.Get() == table) m.FEnum.Reset();
  });
}

// Removes every placement of the signal from every multiplexer.
void TSymbols::DropSignalReferences(const TSignal* signal) {
  ForEachMultiplexer([&](TMultiplexer& m) { m.MessageSignals()->RemoveSignal(signal); });
}

template <>
TDispTable<ISymbols> DispTableOf<ISymbols>() {
  static const TDispEntry<ISymbols> kEntries[] = {
      LX_METHOD(ISymbols, 1, Parse),
      LX_PROP(ISymbols, 2, MuxChar),
      LX_METHOD(ISymbols, 3, Open),
      LX_GET(ISymbols, 4, IsOpened),
      LX_GET(ISymbols, 5, ParseError),
      LX_PROP(ISymbols, 6, Title),
      LX_METHOD(ISymbols, 7, Save),
      LX_PROP(ISymbols, 8, DecimalSeparator),
      LX_GET(ISymbols, 9, PathName),
      LX_GET(ISymbols, 10, MacroKeys),
      LX_GET(ISymbols, 11, Count),
      LX_METHOD(ISymbols, 12, Clear),
      LX_METHOD(ISymbols, 13, Add),
      LX_METHOD(ISymbols, 14, Item),
      LX_GET(ISymbols, 15, MessageKeys),
      LX_NEWENUM(ISymbols),
      LX_GET(ISymbols, 16, Enums),
      LX_GET(ISymbols, 17, Signals),
      LX_PROP(ISymbols, 18, UniqueVariables),
      LX_METHOD(ISymbols, 19, SetMessageKey),
      LX_METHOD(ISymbols, 20, SetMacroKey),
      LX_PROP(ISymbols, 21, FloatDecimalPlaces),
      LX_PROP(ISymbols, 22, FormatVersion),
      LX_GET(ISymbols, 23, VirtualVariables),
      LX_METHOD(ISymbols, 24, OpenEncrypted),
      LX_METHOD(ISymbols, 25, SaveEncrypted),
      LX_PROP(ISymbols, 26, Language),
      LX_PROP(ISymbols, 27, CanIdMask),
      LX_METHOD(ISymbols, 28, Find),
      LX_PROP(ISymbols, 29, Comment),
      LX_PROP(ISymbols, 30, BRS),
      LX_GET(ISymbols, 31, AsString),
  };
  return {kEntries, std::size(kEntries)};
}

// ---- The class factory ----

namespace {

class TSymbolsFactory final : public TComObject, public IClassFactory {
 public:
  LX_IUNKNOWN_MEMBERS

  HRESULT CreateInstance(IUnknown* pUnkOuter, const IID& riid, void** ppvObject) override {
    // Aggregation is refused. Each request makes a new object. The local TComPtr releases its
    // reference after QueryInterface, so the object is destroyed when the interface is not
    // supported.
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return Guarded([&] {
      TComPtr<TSymbols> object(new TSymbols());  // every request makes a new object
      return object->QueryInterface(riid, ppvObject);
    });
  }
  // Unlocking never drops the count below zero. The compare-exchange loop retries when another
  // thread changed the count, and it stops at zero.
  HRESULT LockServer(int32_t fLock) override {
    if (fLock) {
      ++LockCount();
    } else {
      long n = LockCount().load();
      while (n > 0 && !LockCount().compare_exchange_weak(n, n - 1)) {
      }
    }
    return S_OK;
  }

 private:
  ~TSymbolsFactory() = default;
  void* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) return static_cast<IClassFactory*>(this);
    return nullptr;
  }
};

}  // namespace

// A new factory is made on each call. The local TComPtr releases its reference after
// QueryInterface, so the factory lives only as long as the returned interface.
HRESULT CreateSymbolsFactory(const IID& riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return Guarded([&] {
    TComPtr<TSymbolsFactory> factory(new TSymbolsFactory());
    return factory->QueryInterface(riid, ppv);
  });
}

}  // namespace kelo::lexica
