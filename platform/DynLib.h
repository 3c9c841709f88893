// Dynamic loading of the suite's libraries (the Windows LoadLibrary / GetProcAddress pair).
#pragma once

#include <string>

namespace kelo::platform {

class TDynLib {
 public:
  TDynLib() = default;
  ~TDynLib();
  TDynLib(const TDynLib&) = delete;
  TDynLib& operator=(const TDynLib&) = delete;
  TDynLib(TDynLib&& other) noexcept;
  TDynLib& operator=(TDynLib&& other) noexcept;

  // Loads a library by path; a bare file name is looked up in the program's folder first.
  bool Load(const std::string& name_or_path);
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  const std::string& Path() const { return FsPath; }
  const std::string& Error() const { return FsError; }  // dlerror() text of the last failure

  void* Symbol(const char* name) const;
  template <class F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }

 private:
  void* FHandle = nullptr;
  std::string FsPath;
  std::string FsError;
};

}  // namespace kelo::platform
