// TDllLoader: loads the module communication library from the program folder after checking it
// against the integrity manifest, and binds its exports by name.
#pragma once

#include <string>

#include "DynLib.h"
#include "Linkora.h"

namespace kelo::communication {

using TInitZORPEx = decltype(&::InitZORPEx);
using TDeinitZORP = decltype(&::DeinitZORP);
using TReadConfig = decltype(&::ReadConfig);
using TReadFailureCode = decltype(&::ReadfailureCode);
using TReadFirmwareInfo = decltype(&::ReadFirmwareInfo);
using TReadBaseboardInfo = decltype(&::ReadBaseboardInfo);
using TSendConfig = decltype(&::SendConfig);
using TGetStatus = decltype(&::GetStatus);
using TGetResultData = decltype(&::GetResultData);
using TDetectModues = decltype(&::DetectModules);
using TGetStatusReason = decltype(&::GetStatusReason);

// The library's file name on this platform (the Windows build names it Linkora.dll).
inline constexpr const char* kLinkoraLibraryName = "libLinkora.so";

class TDllLoader {
 public:
  enum class TLoadState { lsLoaded, lsMissing, lsInvalidSignature, lsLoadFailed, lsIncomplete };

  // Loads application_path/library_name when the file exists and passes the integrity check.
  // A library that lacks one of the exports is not kept: every entry is bound, or none.
  TDllLoader(const std::string& application_path, const std::string& library_name);
  ~TDllLoader() = default;
  TDllLoader(const TDllLoader&) = delete;
  TDllLoader& operator=(const TDllLoader&) = delete;

  bool IsDllLoaded() const { return FhModule.Loaded(); }
  TLoadState State() const { return FeState; }
  // Why the library is not available (localized); empty when it is loaded.
  std::string GetLastError() const;
  // The technical detail of the failure (the path, the loader's message), for logs.
  const std::string& Detail() const { return FsDetail; }
  const std::string& Path() const { return FsPath; }

  TInitZORPEx FInitZORPEx = nullptr;
  TDeinitZORP FDeinitZORP = nullptr;
  TReadConfig FReadConfig = nullptr;
  TReadFailureCode FReadFailureCode = nullptr;
  TReadFirmwareInfo FReadFirmwareInfo = nullptr;
  TReadBaseboardInfo FReadBaseboardInfo = nullptr;
  TSendConfig FSendConfig = nullptr;
  TGetStatus FGetStatus = nullptr;
  TGetResultData FGetResultData = nullptr;
  TDetectModues FDetectModues = nullptr;
  // Optional (null when the library lacks it): why the last operation ended as it did.
  TGetStatusReason FGetStatusReason = nullptr;
  int32_t StatusReason() const { return FGetStatusReason ? FGetStatusReason() : 0; }

 private:
  void Unbind();

  platform::TDynLib FhModule;
  std::string FsPath;
  std::string FsLibraryName;
  std::string FsMissingExport;
  std::string FsDetail;
  TLoadState FeState = TLoadState::lsMissing;
};

}  // namespace kelo::communication
