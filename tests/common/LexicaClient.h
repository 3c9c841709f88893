// libLexica.so loaded at run time and driven only through its exports and Lexica.h, as a client
// program drives it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "DynLib.h"
#include "Lexica.h"

namespace kelo::testing {

// Loads libLexica.so from KELO_BIN_DIR and binds five of its exports by name, and Load is true
// only when the library opened and all five were found. Lexica() keeps one such set for the whole
// process. TRef holds one counted interface reference and releases it when reset, reassigned or
// destroyed. TText holds a string the library returned and hands it back through the library's
// FreeString. NewSymbols walks from the class factory to a new ISymbols object.
struct TLexicaApi {
  platform::TDynLib lib;
  lexica::TDllGetClassObject GetClassObject = nullptr;
  lexica::TDllCanUnloadNow CanUnloadNow = nullptr;
  lexica::TDllRegisterServer RegisterServer = nullptr;
  lexica::TDllUnregisterServer UnregisterServer = nullptr;
  lexica::TLexicaFreeString FreeString = nullptr;

  bool Load() {
    if (!lib.Load(std::string(KELO_BIN_DIR) + "/" + lexica::kLexicaLibraryName)) return false;
    GetClassObject = lib.Function<lexica::TDllGetClassObject>("DllGetClassObject");
    CanUnloadNow = lib.Function<lexica::TDllCanUnloadNow>("DllCanUnloadNow");
    RegisterServer = lib.Function<lexica::TDllRegisterServer>("DllRegisterServer");
    UnregisterServer = lib.Function<lexica::TDllUnregisterServer>("DllUnregisterServer");
    FreeString = lib.Function<lexica::TLexicaFreeString>("LexicaFreeString");
    return GetClassObject && CanUnloadNow && RegisterServer && UnregisterServer && FreeString;
  }
};

// The library of this process, loaded once.
inline TLexicaApi& Lexica() {
  static TLexicaApi api;
  // The static initialiser runs Load only on the first call, so a failed load stays failed and
  // every later call adds another failed expectation with the loader's error.
  static const bool loaded = api.Load();
  EXPECT_TRUE(loaded) << api.lib.Error();
  return api;
}

// A client's reference to an interface.
template <class I>
class TRef {
 public:
  TRef() = default;
  explicit TRef(I* p) : FP(p) {}  // takes over the reference
  TRef(const TRef& o) : FP(o.FP) {
    if (FP) FP->AddRef();
  }
  TRef(TRef&& o) noexcept : FP(std::exchange(o.FP, nullptr)) {}
  // Taking the argument by value gives copy and move one path: the old pointer ends in `o` and is
  // released when `o` goes.
  TRef& operator=(TRef o) {
    std::swap(FP, o.FP);
    return *this;
  }
  ~TRef() { Reset(); }
  void Reset() {
    if (I* p = std::exchange(FP, nullptr)) p->Release();
  }
  // The held reference is released before the slot is handed out, so a call that writes a new
  // pointer through it does not leak the previous one.
  I** Out() {
    Reset();
    return &FP;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  I* Get() const { return FP; }
  I* operator->() const { return FP; }
  explicit operator bool() const { return FP != nullptr; }
  template <class J>
  TRef<J> As(const lexica::IID& iid) const {
    // Stays empty when this reference holds nothing; otherwise it holds whatever QueryInterface
    // wrote.
    TRef<J> r;
    if (FP) FP->QueryInterface(iid, r.OutVoid());
    return r;
  }

 private:
  I* FP = nullptr;
};

// A text returned by the library, freed by the library.
class TText {
 public:
  TText() = default;
  TText(const TText&) = delete;
  TText& operator=(const TText&) = delete;
  ~TText() { Lexica().FreeString(FS); }
  lexica::BSTR* Out() {
    // The previous text is handed back before the slot is reused, so one TText can take several
    // results in turn.
    Lexica().FreeString(FS);
    FS = nullptr;
    return &FS;
  }
  std::u16string Str() const { return FS ? std::u16string(FS) : std::u16string(); }

 private:
  lexica::BSTR FS = nullptr;
};

// A new Symbols object through the class factory.
inline TRef<lexica::ISymbols> NewSymbols() {
  TRef<lexica::IClassFactory> factory;
  EXPECT_EQ(Lexica().GetClassObject(&lexica::CLSID_Symbols, &lexica::IID_IClassFactory, factory.OutVoid()), lexica::S_OK);
  TRef<lexica::ISymbols> symbols;
  // Without a factory the returned reference stays empty, and the failed expectation above records
  // why.
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, lexica::IID_ISymbols, symbols.OutVoid()), lexica::S_OK);
  }
  return symbols;
}

}  // namespace kelo::testing
