// TIInterfaceHelper: the symbol-file library libLexica.so (Lexica.dll on Windows),
// loaded at run time from the program's folder after its integrity check against the manifest, and
// kept loaded until the helper ends. It hands out new Symbols objects through the library's class
// factory. The wizard's program objects hold one (`app::TProgramObjects`); a kalvo command that
// reads or writes a symbol file makes its own.
#pragma once

#include <string>

#include "DynLib.h"
#include "Formats.Error.h"
#include "Lexica.Ref.h"
#include "Lexica.h"

namespace kelo::formats {

enum class TISymbolsLoadType { isltNone, isltDynamic, isltRegistered };

class TIInterfaceHelper {
 public:
  TIInterfaceHelper();
  ~TIInterfaceHelper();
  TIInterfaceHelper(const TIInterfaceHelper&) = delete;
  TIInterfaceHelper& operator=(const TIInterfaceHelper&) = delete;

  // Whether a registered component may stand in when the library file cannot be loaded. This
  // platform has no component registration to create objects from, so the flag changes nothing.
  void Init(bool can_load_registered);

  // A new Symbols object with one reference for the caller, or false (LoadError() says why).
  bool GetISymbolsObject(lexica::ISymbols*& obj);
  // Loads the library when it is not loaded yet; false with LoadError().
  bool Load();
  // Whether the delivered library is there and intact (its digest in the integrity manifest),
  // without loading it: the symbol export, which writes through Lexica's model, refuses as a load
  // would when it is not. Checked once per TIInterfaceHelper object (the digest of a large file
  // takes a while). False with LoadError().
  bool CheckLibrary();
  bool Loaded() const { return FeLoadType == TISymbolsLoadType::isltDynamic; }
  TISymbolsLoadType LoadType() const { return FeLoadType; }
  // Why the library is not available (fekSymInterfaceFailed and the reason), from the last check,
  // load or object that failed; none after one that succeeded.
  const TFormatError& LoadError() const { return FError; }

  // The folder the library is loaded from: the program's own folder unless set (tests). Takes
  // effect at the next load.
  void SetLibraryFolder(const std::string& folder) {
    FsFolder = folder;
    FfChecked = false;
  }

  // A text the library returned, as UTF-8; the text is freed.
  std::string Take(lexica::BSTR s) const;
  lexica::TLexicaFreeString FreeString() const { return FFreeString; }

 private:
  void Fail(std::string reason);

  bool FfCanLoadRegistered = false;
  bool FfChecked = false;  // CheckLibrary found the library intact
  TISymbolsLoadType FeLoadType = TISymbolsLoadType::isltNone;
  platform::TDynLib FhModule;
  lexica::TDllGetClassObject FGetClassObject = nullptr;
  lexica::TLexicaFreeString FFreeString = nullptr;
  std::string FsFolder;
  TFormatError FError;
};

// An interface reference released at the end of its scope: Lexica's one reference-counting
// pointer, made from a pointer whose reference it takes over (what a member hands out).
template <class I>
class TInterfaceRef : public lexica::TComPtr<I> {
 public:
  TInterfaceRef() = default;
  explicit TInterfaceRef(I* p) : lexica::TComPtr<I>(lexica::TComPtr<I>::Attach(p)) {}  // takes over the reference
};

}  // namespace kelo::formats
