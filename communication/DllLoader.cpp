/*
 * Loads the module communication library in stages: it builds the path, checks that the file
 * exists, checks it against the integrity manifest, loads it, then resolves every required export
 * by name. The first stage that fails records a state and a detail line and returns, so later
 * stages never run on a rejected file. GetLastError turns the state into the user's text, and
 * Unbind clears every entry.
 */
#include "DllLoader.h"

#include "Files.h"
#include "Kelo.Localization.Helpers.h"
#include "Manifest.h"

namespace kelo::communication {

using localization::TLocalizerHelper;
namespace names = localization::names;

TDllLoader::TDllLoader(const std::string& application_path, const std::string& library_name)
    : FsLibraryName(library_name) {
  FsPath = application_path;
  // A slash is added only when the folder is given and lacks one, so "/opt/app" gives
  // "/opt/app/libLinkora.so" and an empty folder gives the bare library name.
  if (!FsPath.empty() && FsPath.back() != '/') FsPath += '/';
  FsPath += library_name;
  if (!platform::FileExists(FsPath)) {
    FeState = TLoadState::lsMissing;
    FsDetail = FsPath + " does not exist";
    return;
  }
  const auto check = platform::VerifyFileIntegrity(FsPath);
  if (check != platform::TManifestCheck::mcValid) {
    // A manifest answer of mcNoFile is reported as a missing library; every other failed check
    // counts as an invalid signature.
    FeState = check == platform::TManifestCheck::mcNoFile ? TLoadState::lsMissing : TLoadState::lsInvalidSignature;
    FsDetail = FsPath + ": " + platform::ManifestCheckText(check);
    return;
  }
  if (!FhModule.Load(FsPath)) {
    FeState = TLoadState::lsLoadFailed;
    // The dynamic loader's own message becomes the detail for logs.
    FsDetail = FhModule.Error();
    return;
  }
  struct TEntry {
    const char* name;
    void** slot;
  };
  // Each export name is paired with the member it fills. The names must match the library's
  // exports exactly, including "ReadfailureCode" and "DetectModules" feeding FDetectModues.
  const TEntry entries[] = {
      {"InitZORPEx", reinterpret_cast<void**>(&FInitZORPEx)},
      {"DeinitZORP", reinterpret_cast<void**>(&FDeinitZORP)},
      {"ReadConfig", reinterpret_cast<void**>(&FReadConfig)},
      {"ReadfailureCode", reinterpret_cast<void**>(&FReadFailureCode)},
      {"ReadFirmwareInfo", reinterpret_cast<void**>(&FReadFirmwareInfo)},
      {"ReadBaseboardInfo", reinterpret_cast<void**>(&FReadBaseboardInfo)},
      {"SendConfig", reinterpret_cast<void**>(&FSendConfig)},
      {"GetStatus", reinterpret_cast<void**>(&FGetStatus)},
      {"GetResultData", reinterpret_cast<void**>(&FGetResultData)},
      {"DetectModules", reinterpret_cast<void**>(&FDetectModues)},
  };
  for (const auto& e : entries) {
    *e.slot = FhModule.Symbol(e.name);
    if (*e.slot == nullptr) {
      // The client calls the entries without testing them: a partial library is not kept.
      FsMissingExport = e.name;
      FsDetail = FsPath + " lacks " + e.name;
      // Entries resolved before the missing one are cleared before the unload, so no pointer into
      // the released library remains.
      Unbind();
      FhModule.Unload();
      FeState = TLoadState::lsIncomplete;
      return;
    }
  }
  // Optional: a library without it reports no reasons, nothing else changes.
  FGetStatusReason = reinterpret_cast<TGetStatusReason>(FhModule.Symbol("GetStatusReason"));
  // Reached only when every required entry is bound.
  FeState = TLoadState::lsLoaded;
}

void TDllLoader::Unbind() {
  FInitZORPEx = nullptr;
  FDeinitZORP = nullptr;
  FReadConfig = nullptr;
  FReadFailureCode = nullptr;
  FReadFirmwareInfo = nullptr;
  FReadBaseboardInfo = nullptr;
  FSendConfig = nullptr;
  FGetStatus = nullptr;
  FGetResultData = nullptr;
  FDetectModues = nullptr;
  FGetStatusReason = nullptr;
}

std::string TDllLoader::GetLastError() const {
  switch (FeState) {
    case TLoadState::lsLoaded: return {};
    case TLoadState::lsInvalidSignature: return TLocalizerHelper::GetText(names::Communication_LibrarySignatureInvalid);
    case TLoadState::lsIncomplete:
      return TLocalizerHelper::Format(names::Communication_LibraryIncomplete, FsLibraryName, FsMissingExport);
    // lsMissing and lsLoadFailed both end here with the missing-library text.
    default: return TLocalizerHelper::GetText(names::Communication_LibraryMissingLinkora);
  }
}

}  // namespace kelo::communication
