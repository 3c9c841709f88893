/*
 * Finds, verifies and loads the symbol-file library, and makes Symbols objects from it.
 * CheckLibrary confirms the file exists and matches the integrity manifest; Load runs that check,
 * opens the module and resolves its two entry points; GetISymbolsObject loads on demand and goes
 * through the library's class factory. Each failure goes through Fail and each success clears
 * FError, so LoadError reflects the last attempt.
 */
#include "Interfaces.Helper.h"

#include "CodePage.h"
#include "Files.h"
#include "Manifest.h"
#include "Paths.h"

namespace kelo::formats {

using namespace kelo::lexica;

TIInterfaceHelper::TIInterfaceHelper() { Init(false); }

void TIInterfaceHelper::Fail(std::string reason) { FError = {TFormatErrorKind::fekSymInterfaceFailed, std::move(reason)}; }

// The library is unloaded with FhModule; every object it made must be released by then.
TIInterfaceHelper::~TIInterfaceHelper() = default;

void TIInterfaceHelper::Init(bool can_load_registered) {
  FfCanLoadRegistered = can_load_registered;
  // A library already loaded keeps its load type; otherwise the type is reset to none.
  if (!Loaded()) FeLoadType = TISymbolsLoadType::isltNone;
}

bool TIInterfaceHelper::CheckLibrary() {
  // A pass is remembered in FfChecked, so the digest runs once until SetLibraryFolder clears the
  // flag.
  if (Loaded() || FfChecked) return true;
  const std::string folder = FsFolder.empty() ? platform::SuiteLibraryDir() : FsFolder;
  const std::string path = folder + "/" + kLexicaLibraryName;
  if (!platform::FileExists(path)) {
    Fail(path + " does not exist");
    return false;
  }
  const auto check = platform::VerifyFileIntegrity(path);
  if (check != platform::TManifestCheck::mcValid) {
    Fail(path + ": " + platform::ManifestCheckText(check));
    return false;
  }
  FError = {};
  FfChecked = true;
  return true;
}

bool TIInterfaceHelper::Load() {
  if (Loaded()) return true;
  if (!CheckLibrary()) return false;
  const std::string path = (FsFolder.empty() ? platform::SuiteLibraryDir() : FsFolder) + "/" + kLexicaLibraryName;
  if (!FhModule.Load(path)) {
    Fail(FhModule.Error());
    return false;
  }
  FGetClassObject = FhModule.Function<TDllGetClassObject>("DllGetClassObject");
  FFreeString = FhModule.Function<TLexicaFreeString>("LexicaFreeString");
  // Both entry points are required; otherwise they are cleared and the module unloaded, and the
  // load type is left as it was, so Loaded() stays false.
  if (!FGetClassObject || !FFreeString) {
    Fail(path + " lacks the entry points of the symbol-file library");
    FGetClassObject = nullptr;
    FFreeString = nullptr;
    FhModule.Unload();
    return false;
  }
  FError = {};
  FeLoadType = TISymbolsLoadType::isltDynamic;
  return true;
}

bool TIInterfaceHelper::GetISymbolsObject(ISymbols*& obj) {
  obj = nullptr;
  if (!Load()) return false;
  IClassFactory* factory = nullptr;
  if (FAILED(FGetClassObject(&CLSID_Symbols, &IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory) {
    Fail("the symbol-file library offers no class factory for Symbols");
    return false;
  }
  const HRESULT hr = factory->CreateInstance(nullptr, IID_ISymbols, reinterpret_cast<void**>(&obj));
  // The factory is released whatever CreateInstance returned; the caller owns the new object's
  // reference.
  factory->Release();
  if (FAILED(hr) || !obj) {
    obj = nullptr;
    Fail("the symbol-file library made no Symbols object");
    return false;
  }
  return true;
}

std::string TIInterfaceHelper::Take(BSTR s) const {
  std::string out = s ? platform::Utf16ToUtf8(std::u16string_view(s, LexicaStringLength(s))) : std::string();
  // A null text gives an empty string; a text is freed only once the library's free function is
  // resolved.
  if (s && FFreeString) FFreeString(s);
  return out;
}

}  // namespace kelo::formats
