// The exports of libLexica.so: the class object, the unload test, registration in the registry
// store, and the function that frees the library's texts. Nothing else is exported (Lexica.map).
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "Lexica.Objects.h"
#include "Registry.h"

using namespace kelo::lexica;

namespace {

// The classes root of the current user's hive: registrations of the library's classes go there.
constexpr const char* kClassesRoot = "Software\\Classes\\";
// These texts are written as the default values of the class, ProgID and type library keys.
constexpr const char* kDescription = "Symbols Object";
constexpr const char* kProgId = "DROXSymbols6.Symbols";
constexpr const char* kTypeLibHelp = "Drox Symbols Library";

// Gives the braced, upper-case registry form: 38 characters plus the terminator, which fits in 40.
std::string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

struct TInterfaceName {
  const IID* pIid;
  const char* sName;
};
// Each interface listed here gets an Interface key with a marshaller and its type library, and
// unregistration deletes the same keys.
constexpr TInterfaceName kInterfaces[] = {
    {&IID_ISymItem, "ISymItem"},           {&IID_ISymbols, "ISymbols"},         {&IID_IParseError, "IParseError"},
    {&IID_ISymbol, "ISymbol"},             {&IID_IJ1939Symbol, "IJ1939Symbol"}, {&IID_IMultiplexers, "IMultiplexers"},
    {&IID_IMultiplexer, "IMultiplexer"},   {&IID__Multiplexer, "_Multiplexer"}, {&IID_IVariables, "IVariables"},
    {&IID_IVariable, "IVariable"},         {&IID_IJ1939Variable, "IJ1939Variable"}, {&IID_ISignals, "ISignals"},
    {&IID_ISignal, "ISignal"},             {&IID_IJ1939Signal, "IJ1939Signal"}, {&IID_IMessageSignals, "IMessageSignals"},
    {&IID_IMessageSignal, "IMessageSignal"}, {&IID_IEnums, "IEnums"},           {&IID__Enums, "_Enums"},
    {&IID_IEnum, "IEnum"},
};
// The marshaller of dual interfaces, named by their registration.
constexpr GUID kAutomationProxy{0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// dladdr on a function inside this library returns the path of the shared object that holds it.
// canonical resolves links, falls back to the raw path on error, and an empty path makes
// registration fail.
std::string LibraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&GuidText), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const auto p = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : p.string();
}

// The key is created if it is missing, and an empty name writes the key's default value. The
// result is false if either the open or the write fails.
bool WriteKey(kelo::platform::TRegistry& reg, const std::string& key, const std::string& name, const std::string& value) {
  return reg.OpenKey(kClassesRoot + key, true) && reg.WriteString(name, value);
}

}  // namespace

extern "C" {

// *ppv is cleared before the other checks, so every failure leaves it null. Only CLSID_Symbols is
// served, and the factory decides which riid it accepts.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* rclsid, const IID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!rclsid || !riid) return E_INVALIDARG;
  if (!(*rclsid == CLSID_Symbols)) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateSymbolsFactory(*riid, ppv);
}

// Unloading is allowed only when no object is alive and no server lock is held.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return ObjectCount().load() == 0 && LockCount().load() == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return Guarded([] {
    const std::string path = LibraryPath();
    if (path.empty()) return SELFREG_E_CLASS;
    const std::string clsid = GuidText(CLSID_Symbols);
    const std::string libid = GuidText(LIBID_DROXSymbols6);
    kelo::platform::TRegistry reg;
    // The && chain stops at the first failed write, and nothing after that point is written.
    bool ok = WriteKey(reg, "CLSID\\" + clsid, "", kDescription) &&
              WriteKey(reg, "CLSID\\" + clsid + "\\InprocServer32", "", path) &&
              WriteKey(reg, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel", "Apartment") &&
              WriteKey(reg, "CLSID\\" + clsid + "\\ProgID", "", kProgId) &&
              WriteKey(reg, std::string(kProgId), "", kDescription) &&
              WriteKey(reg, std::string(kProgId) + "\\Clsid", "", clsid) &&
              WriteKey(reg, "TypeLib\\" + libid + "\\1.0", "", kTypeLibHelp) &&
              WriteKey(reg, "TypeLib\\" + libid + "\\1.0\\409\\linux64", "", path) &&
              WriteKey(reg, "TypeLib\\" + libid + "\\1.0\\FLAGS", "", "0") &&
              WriteKey(reg, "TypeLib\\" + libid + "\\1.0\\HELPDIR", "", std::filesystem::path(path).parent_path().string());
    for (const auto& i : kInterfaces) {
      const std::string key = "Interface\\" + GuidText(*i.pIid);
      // Once ok is false, short-circuiting skips the writes of every remaining interface.
      ok = ok && WriteKey(reg, key, "", i.sName) && WriteKey(reg, key + "\\ProxyStubClsid32", "", GuidText(kAutomationProxy)) &&
           WriteKey(reg, key + "\\TypeLib", "", libid) && WriteKey(reg, key + "\\TypeLib", "Version", "1.0");
    }
    return ok ? S_OK : SELFREG_E_CLASS;
  });
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return Guarded([] {
    kelo::platform::TRegistry reg;
    std::vector<std::string> keys = {"CLSID\\" + GuidText(CLSID_Symbols), kProgId, "TypeLib\\" + GuidText(LIBID_DROXSymbols6)};
    for (const auto& i : kInterfaces) keys.push_back("Interface\\" + GuidText(*i.pIid));
    bool ok = true;
    for (const auto& k : keys)
      if (reg.KeyExists(kClassesRoot + k)) ok = reg.DeleteKey(kClassesRoot + k) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
  });
}

// Texts the library allocated must be freed with the library's own FreeString, and this export
// gives callers outside it a way to do so.
__attribute__((visibility("default"))) void LexicaFreeString(BSTR s) { FreeString(s); }

}  // extern "C"
