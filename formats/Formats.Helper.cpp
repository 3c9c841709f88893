#include "Formats.Helper.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "CANdb.Files.h"
#include "CodePage.h"
#include "Files.h"
#include "Interfaces.Helper.h"
#include "Kelo.Localization.Helpers.h"
#include "Version.h"

namespace kelo::formats {

namespace {

std::mutex g_errorLock;
TFormatError g_error;

std::string FullPath(const std::string& file) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(file, ec);
  return ec ? file : p.string();
}

// With `backup`, an existing target is copied to its numbered backup first; the target itself
// stays until the new file replaces it. False when the copy fails (nothing is written then).
bool BackupTarget(const std::string& file, bool backup, TFormatErrorKind kind) {
  if (!backup || !platform::FileExists(file)) return true;
  std::string error;
  if (platform::MakeBackupCopy(file, &error)) return true;
  SetFormatError(kind, FullPath(file) + (error.empty() ? std::string() : ": " + error));
  return false;
}

int32_t Mirrored(const model::TVariable& v) { return v.MotFrmt() ? candb::MirrorInByte(v.BitStart()) : v.BitStart(); }

}  // namespace

TFormatError GetFormatError() {
  std::lock_guard lock(g_errorLock);
  return g_error;
}

void SetFormatError(TFormatErrorKind kind, const std::string& reason) {
  std::lock_guard lock(g_errorLock);
  g_error = {kind, reason};
}

void ClearFormatError() { SetFormatError(TFormatErrorKind::fekNone, {}); }

std::string GetFormatErrorText() {
  using localization::TLocalizerHelper;
  namespace names = localization::names;
  const TFormatError e = GetFormatError();
  switch (e.eKind) {
    case TFormatErrorKind::fekSymInterfaceFailed: return TLocalizerHelper::GetText(names::SFileFormat_SymInterfaceFailed);
    case TFormatErrorKind::fekDbcNotSaved: return TLocalizerHelper::Format(names::SFileFormat_DbcNotSavedFrmt, e.sReason);
    case TFormatErrorKind::fekSymNotSaved: return TLocalizerHelper::Format(names::SFileFormat_SymNotSavedFrmt, e.sReason);
    default: return {};
  }
}

std::string ExportFileComment(const std::string& config_file_name) {
  return "Created by Kalvo Configuration v" + platform::ProgramVersionText() +
         " - original file: " + std::filesystem::path(config_file_name).filename().string();
}

// ---- CANdb ----

candb::TSymObject TFormatHelper::BuildDbcModel(const model::TProject& Project, bool IsFD) {
  using namespace candb;
  TSymObject obj;
  obj.Protocol = {TProtocolType::ptCAN, false};
  obj.Bus.Type = IsFD ? TBusType::btCANFD : TBusType::btCAN;
  obj.Bus.DefaultBRS = IsFD;
  const model::TSymbols& symbols = Project.Symbols();
  const int count = symbols.XmtCount();
  obj.GlSyms.reserve(static_cast<size_t>(count));
  const TText err_signed = obj.Keep("errSigned"), err_unsigned = obj.Keep("errUnsigned"),
              not_available = obj.Keep("Not Available");
  for (int i = 0; i < count; ++i) {
    const model::TSymbol& s = *symbols.GetXmtSymbol(i);
    TSymbol& m = obj.GlSyms.emplace_back();
    m.sName = obj.Keep(s.Name());
    m.nCanID = s.CanId();
    m.nDLC = s.DataLength();
    switch (s.SymFormat()) {
      case model::TSymbolFormat::sfStandard: m.Type_ = TCanDBFrameType::ftStandardCAN; break;
      case model::TSymbolFormat::sfExtended: m.Type_ = TCanDBFrameType::ftExtendedCAN; break;
      case model::TSymbolFormat::sfStandardFD: m.Type_ = TCanDBFrameType::ftStandardCAN_FD; break;
      case model::TSymbolFormat::sfExtendedFD: m.Type_ = TCanDBFrameType::ftExtendedCAN_FD; break;
    }
    m.fExtended = s.IsExtended();
    m.fBRS = s.BRS();
    m.XferDirection = TDirection::xfBidirectional;
    m.Mux.CycleTime = {static_cast<int32_t>(s.CycleTime(true)), true};
    m.fSelected = true;
    m.Mux.MuxType = TMuxType::mtNone;
    for (int k = 0; k < s.Variables().Count(); ++k) {
      const model::TVariable& v = *s.Variables().Items(k);
      TVariable& c = m.Mux.GlVars.emplace_back();
      c.sName = obj.Keep(v.SourceName());
      c.sUnit = obj.Keep(v.SourceUnit());
      c.nLength = v.BitLen();
      c.fMotorola = v.MotFrmt();
      c.nStart = Mirrored(v);
      c.fSigned = v.DataType() == model::TSignalDataType::sdtSigned;
      c.dFactor = v.Factor();
      c.dOffset = v.Offset();
      c.sEnumName = c.fSigned ? err_signed : err_unsigned;
      obj.Enums.push_back(TEnumLink{c.sEnumName, c.sName, m.nCanID,
                                    {TEnumValue{c.fSigned ? 32767 : 65535, not_available}}});
    }
  }
  return obj;
}

bool TFormatHelper::SaveToDBC(const std::string& FileName, const std::string& FileComment, bool BackupExistingFile,
                              bool IsFD, const model::TProject* Project) {
  try {
    if (!BackupTarget(FileName, BackupExistingFile, TFormatErrorKind::fekDbcNotSaved)) return false;
    ClearFormatError();
    if (!Project) return false;
    candb::TDBCFile file;
    file.SetSymbolObjects(BuildDbcModel(*Project, IsFD));
    if (file.SaveToFile(FileName, FileComment) && platform::FileExists(FileName)) return true;
    SetFormatError(TFormatErrorKind::fekDbcNotSaved, file.LastError().empty() ? FullPath(FileName) : file.LastError());
  } catch (const std::exception& e) {
    SetFormatError(TFormatErrorKind::fekDbcNotSaved, e.what());
  } catch (...) {
    SetFormatError(TFormatErrorKind::fekDbcNotSaved, FullPath(FileName));
  }
  return false;
}

// ---- Symbol file ----

namespace {

using namespace kelo::lexica;

// Member calls on the library's objects: a failure status ends the export with the member's name.
class TSymFiller {
 public:
  bool Check(HRESULT hr, const char* member) {
    if (SUCCEEDED(hr)) return true;
    if (FsFailure.empty()) {
      char code[16];
      std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
      FsFailure = std::string("the symbol-file library refused ") + member + " (error " + code + "h)";
    }
    return false;
  }
  bool Fill(ISymbols* root, const model::TProject& project, const std::string& comment);
  const std::string& Failure() const { return FsFailure; }

 private:
  std::string FsFailure;
};

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

bool TSymFiller::Fill(ISymbols* root, const model::TProject& project, const std::string& comment) {
  const model::TSymbols& symbols = project.Symbols();
  const int count = symbols.XmtCount();
  bool any_signed = false, any_unsigned = false;
  for (int i = 0; i < count; ++i) {
    const model::TVariables& vars = symbols.GetXmtSymbol(i)->Variables();
    for (int k = 0; k < vars.Count(); ++k)
      (vars.Items(k)->DataType() == model::TSignalDataType::sdtSigned ? any_signed : any_unsigned) = true;
  }
  if (!Check(root->put_FormatVersion(0x600), "FormatVersion")) return false;
  TInterfaceRef<IEnums> enums;
  if (!Check(root->get_Enums(enums.Out()), "Enums") || !enums) return Check(E_POINTER, "Enums");
  auto add_table = [&](const char* name, int32_t ordinal) {
    TInterfaceRef<IEnum> table;
    return Check(enums->Add(W(name).c_str(), table.Out()), "Enums.Add") && table &&
           Check(table->Add(ordinal, u"Not Available"), "Enum.Add");
  };
  if (any_signed && !add_table("errSigned", 32767)) return false;
  if (any_unsigned && !add_table("errUnsigned", 65535)) return false;

  for (int i = 0; i < count; ++i) {
    const model::TSymbol& s = *symbols.GetXmtSymbol(i);
    TInterfaceRef<ISymbol> sym;
    if (!Check(root->Add(sym.Out()), "Add") || !sym) return Check(E_POINTER, "Add");
    PsSymbolType type = psSymbolTypeStandard;
    switch (s.SymFormat()) {
      case model::TSymbolFormat::sfStandard: type = psSymbolTypeStandard; break;
      case model::TSymbolFormat::sfExtended: type = psSymbolTypeExtended; break;
      case model::TSymbolFormat::sfStandardFD: type = psSymbolTypeFDStandard; break;
      case model::TSymbolFormat::sfExtendedFD: type = psSymbolTypeFDExtended; break;
    }
    if (!Check(sym->put_Name(W(s.Name()).c_str()), "Symbol.Name") || !Check(sym->put_CanId(s.CanId()), "Symbol.CanId") ||
        !Check(sym->put_Type(type), "Symbol.Type") ||
        !Check(sym->put_BRS(s.BRS() ? VARIANT_TRUE : VARIANT_FALSE), "Symbol.BRS"))
      return false;
    TInterfaceRef<IMultiplexers> muxes;
    TInterfaceRef<IMultiplexer> mux;
    if (!Check(sym->get_Multiplexers(muxes.Out()), "Symbol.Multiplexers") || !muxes ||
        !Check(muxes->Add(mux.Out()), "Multiplexers.Add") || !mux)
      return Check(E_POINTER, "Multiplexers.Add");
    if (!Check(mux->put_DataLength(s.DataLength()), "Multiplexer.DataLength") ||
        !Check(mux->put_CycleTime(static_cast<int32_t>(s.CycleTime(true))), "Multiplexer.CycleTime"))
      return false;
    TInterfaceRef<IVariables> vars;
    if (!Check(mux->get_Variables(vars.Out()), "Multiplexer.Variables") || !vars) return Check(E_POINTER, "Variables");
    for (int k = 0; k < s.Variables().Count(); ++k) {
      const model::TVariable& v = *s.Variables().Items(k);
      const bool is_signed = v.DataType() == model::TSignalDataType::sdtSigned;
      TInterfaceRef<IVariable> var;
      if (!Check(vars->Add(var.Out()), "Variables.Add") || !var) return Check(E_POINTER, "Variables.Add");
      if (!Check(var->put_Name(W(v.SourceName()).c_str()), "Variable.Name") ||
          !Check(var->put_Unit(W(v.SourceUnit()).c_str()), "Variable.Unit") ||
          !Check(var->put_BitStart(Mirrored(v)), "Variable.BitStart") ||
          !Check(var->put_BitCount(v.BitLen()), "Variable.BitCount") ||
          !Check(var->put_IsMotorola(v.MotFrmt() ? VARIANT_TRUE : VARIANT_FALSE), "Variable.IsMotorola") ||
          !Check(var->put_DataType(is_signed ? psDataTypeSigned : psDataTypeUnsigned), "Variable.DataType") ||
          !Check(var->put_EnumName(is_signed ? u"errSigned" : u"errUnsigned"), "Variable.EnumName") ||
          !Check(var->put_Factor(v.Factor()), "Variable.Factor") || !Check(var->put_Offset(v.Offset()), "Variable.Offset"))
        return false;
    }
  }
  return Check(root->put_Comment(W(comment).c_str()), "Comment");
}

}  // namespace

bool TFormatHelper::SaveToSYM(const std::string& FileName, const std::string& FileComment, bool BackupExistingFile,
                              bool /*IsFD*/, const model::TProject* Project) {
  try {
    if (!BackupTarget(FileName, BackupExistingFile, TFormatErrorKind::fekSymNotSaved)) return false;
    ClearFormatError();
    if (!Project) return false;
    TIInterfaceHelper& lib = TIInterfaceHelper::Instance();
    ISymbols* raw = nullptr;
    if (!lib.GetISymbolsObject(raw)) {
      SetFormatError(TFormatErrorKind::fekSymInterfaceFailed, lib.LoadError());
      return false;
    }
    TInterfaceRef<ISymbols> root(raw);
    TSymFiller filler;
    if (!filler.Fill(root.Get(), *Project, FileComment)) {
      SetFormatError(TFormatErrorKind::fekSymNotSaved, filler.Failure());
      return false;
    }
    VARIANT_BOOL saved = VARIANT_FALSE;
    const HRESULT hr = root->Save(W(FileName).c_str(), &saved);
    if (SUCCEEDED(hr) && saved) return true;
    std::string reason;
    TInterfaceRef<IParseError> error;
    if (SUCCEEDED(root->get_ParseError(error.Out())) && error) {
      BSTR text = nullptr;
      error->get_Description(&text);
      reason = lib.Take(text);
    }
    SetFormatError(TFormatErrorKind::fekSymNotSaved, reason.empty() ? FullPath(FileName) : reason);
  } catch (const std::exception& e) {
    SetFormatError(TFormatErrorKind::fekSymNotSaved, e.what());
  } catch (...) {
    SetFormatError(TFormatErrorKind::fekSymNotSaved, FullPath(FileName));
  }
  return false;
}

}  // namespace kelo::formats
