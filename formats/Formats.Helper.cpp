/*
 * Turns a project's transmit symbols into two export models and writes them. BuildDbcModel fills
 * the CANdb object that SaveToDBC gives the DBC writer, and BuildSymModel fills Lexica's model
 * that SaveToSYM passes to WriteSymFile. Both saves make the backup first, then check the project,
 * and turn every failure, thrown ones included, into a TFormatError of their own kind.
 */
#include "Formats.Helper.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "CANdb.Files.h"
#include "CodePage.h"
#include "Files.h"
#include "Interfaces.Helper.h"
#include "Kelo.Localization.Helpers.h"
#include "NameIndex.h"
#include "sym/SymIO.h"
#include "sym/SymRules.h"
#include "Version.h"

namespace kelo::formats {

namespace {

// Error reasons show the absolute path; when it cannot be formed, the given text stands.
std::string FullPath(const std::string& file) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(file, ec);
  return ec ? file : p.string();
}

// With `backup`, an existing target is copied to its numbered backup first; the target itself
// stays until the new file replaces it. The error of `kind` when the copy fails (nothing is
// written then).
TFormatError BackupTarget(const std::string& file, bool backup, TFormatErrorKind kind) {
  // No error and no copy without the option, or when no file exists at the target yet.
  if (!backup || !platform::FileExists(file)) return {};
  std::string error;
  if (platform::MakeBackupCopy(file, &error)) return {};
  // The reason is the full path, followed by the platform's error text when MakeBackupCopy gave
  // one.
  return {kind, FullPath(file) + (error.empty() ? std::string() : ": " + error)};
}

// The start bit both exports write: Motorola signals pass through candb::MirrorInByte, Intel ones
// keep their own.
int32_t Mirrored(const model::TVariable& v) { return v.MotFrmt() ? candb::MirrorInByte(v.BitStart()) : v.BitStart(); }

}  // namespace

// fekNone, and any kind without a case, gives an empty text; only the two save failures show
// sReason.
std::string TFormatError::Text() const {
  using localization::TLocalizerHelper;
  namespace names = localization::names;
  switch (eKind) {
    case TFormatErrorKind::fekSymInterfaceFailed: return TLocalizerHelper::GetText(names::SFileFormat_SymInterfaceFailed);
    case TFormatErrorKind::fekDbcNotSaved: return TLocalizerHelper::Format(names::SFileFormat_DbcNotSavedFrmt, sReason);
    case TFormatErrorKind::fekSymNotSaved: return TLocalizerHelper::Format(names::SFileFormat_SymNotSavedFrmt, sReason);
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
  // Every message is bidirectional, selected and unmultiplexed; the bus type and default bit-rate
  // switch follow IsFD alone.
  TSymObject obj;
  obj.Protocol = {TProtocolType::ptCAN, false};
  obj.Bus.Type = IsFD ? TBusType::btCANFD : TBusType::btCAN;
  obj.Bus.DefaultBRS = IsFD;
  const model::TSymbols& symbols = Project.Symbols();
  const int count = symbols.XmtCount();
  obj.GlSyms.reserve(static_cast<size_t>(count));
  // The three value-table texts are kept once and shared by every signal's enum link.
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
      // Each signal gets its own enum link, tied to its name and its message identifier, with one
      // value: 32767 when signed, 65535 when unsigned.
      c.sEnumName = c.fSigned ? err_signed : err_unsigned;
      obj.Enums.push_back(TEnumLink{c.sEnumName, c.sName, m.nCanID,
                                    {TEnumValue{c.fSigned ? 32767 : 65535, not_available}}});
    }
  }
  return obj;
}

// A failed backup returns before the project is checked; an exception ends as fekDbcNotSaved with
// its text, or with the target's full path when it carries none.
TFormatError TFormatHelper::SaveToDBC(const std::string& FileName, const std::string& FileComment,
                                      bool BackupExistingFile, bool IsFD, const model::TProject* Project) {
  constexpr TFormatErrorKind kNotSaved = TFormatErrorKind::fekDbcNotSaved;
  try {
    if (TFormatError error = BackupTarget(FileName, BackupExistingFile, kNotSaved)) return error;
    if (!Project) return {kNotSaved, "no project"};
    candb::TDBCFile file;
    file.SetSymbolObjects(BuildDbcModel(*Project, IsFD));
    if (file.SaveToFile(FileName, FileComment)) return {};
    // The writer's own error text is the reason when it has one, otherwise the target's full path.
    return {kNotSaved, file.Error().sText.empty() ? FullPath(FileName) : file.Error().sText};
  } catch (const std::exception& e) {
    return {kNotSaved, e.what()};
  } catch (...) {
    return {kNotSaved, FullPath(FileName)};
  }
}

// ---- Symbol file ----

lexica::sym::TSymFile TFormatHelper::BuildSymModel(const model::TProject& project, const std::string& comment) {
  namespace sym = lexica::sym;
  using namespace kelo::lexica;
  // The version is also marked as set; unit texts below are converted for this same version.
  sym::TSymFile f;
  f.nFormatVersion = 0x600;
  f.fFormatVersionSet = true;
  const model::TSymbols& symbols = project.Symbols();
  const int count = symbols.XmtCount();
  // A first pass finds which data types occur so only the tables in use are added: an all-unsigned
  // project gets errUnsigned alone.
  bool any_signed = false, any_unsigned = false;
  for (int i = 0; i < count; ++i) {
    const model::TVariables& vars = symbols.GetXmtSymbol(i)->Variables();
    for (int k = 0; k < vars.Count(); ++k)
      (vars.Items(k)->DataType() == model::TSignalDataType::sdtSigned ? any_signed : any_unsigned) = true;
  }
  if (any_signed) f.ValueTables.push_back({"errSigned", {}, false, {{32767, 32767, "Not Available", {}}}});
  if (any_unsigned) f.ValueTables.push_back({"errUnsigned", {}, false, {{65535, 65535, "Not Available", {}}}});

  // A name the file cannot hold, or one a sibling has (without regard to case), leaves the item's
  // name empty, as the library's setter refuses it.
  auto name_of = [](const std::string& text, platform::TNameSet& taken) {
    // A text the file cannot hold is refused before conversion; the converted name must then pass
    // SymNameAllowed and be new in its set.
    if (!sym::SymTextAllowed(text)) return std::string();
    std::string name = sym::SymName(text);
    if (!sym::SymNameAllowed(name) || !taken.Insert(name, 0)) return std::string();
    return name;
  };
  // Symbol names must differ across the whole file; each symbol below has its own set for its
  // variables.
  platform::TNameSet symbol_names;
  // Keyed so one number can be used once as standard and once as extended: extended 0x100 is
  // 0x100000100, standard 0x100 is 0x100.
  std::unordered_set<uint64_t> used_ids;  // extended << 32 | identifier
  f.Symbols.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const model::TSymbol& s = *symbols.GetXmtSymbol(i);
    sym::TSymSymbol& out = f.Symbols.emplace_back();
    out.sName = name_of(s.Name(), symbol_names);
    sym::TSymFrameType type = sym::stStandard;
    switch (s.SymFormat()) {
      case model::TSymbolFormat::sfStandard: type = sym::stStandard; break;
      case model::TSymbolFormat::sfExtended: type = sym::stExtended; break;
      case model::TSymbolFormat::sfStandardFD: type = sym::stFDStandard; break;
      case model::TSymbolFormat::sfExtendedFD: type = sym::stFDExtended; break;
    }
    // The identifier, then the frame kind, each refused as the library refuses it: one beyond 29
    // bits, one that another (receiving) symbol has with the same extension, a standard kind for an
    // identifier from 2048 on. A refused identifier stays unset, a refused kind as it was.
    const auto id = static_cast<uint32_t>(s.CanId());
    auto taken = [&](bool extended) { return used_ids.count((uint64_t{extended} << 32) | id) != 0; };
    // An identifier above 0x1FFFFFFF stays unset; otherwise it is set, with the kind SymTypeForId
    // picks starting from standard, only when still free under that kind's extension.
    if (id <= 0x1FFFFFFF) {
      const sym::TSymFrameType with_id = sym::SymTypeForId(sym::stStandard, id);
      if (!taken(with_id != sym::stStandard)) {
        out.nCanId = out.nCanIdHi = id;
        out.eType = with_id;
      }
    }
    const bool standard_id = type == sym::stStandard || type == sym::stFDStandard;
    // The symbol's own kind then replaces it, unless that kind is standard while the identifier is
    // 2048 or more, or the identifier is taken under the new kind's extension; a standard symbol
    // with identifier 3000 keeps the kind chosen above.
    if (type != out.eType && !(standard_id && out.HasCanId() && out.nCanId >= 2048) &&
        !(out.HasCanId() && taken(!standard_id)))
      out.eType = type;
    // Recorded only now, under the extension the final kind gives, so the symbols that follow see
    // it.
    if (out.HasCanId()) used_ids.insert((uint64_t{out.Extended()} << 32) | out.nCanId);
    out.fBRS = out.FD() ? s.BRS() : true;
    sym::TSymMultiplexer& mux = out.Multiplexers.emplace_back();
    mux.sName = "<Empty>";
    const int length = s.DataLength();
    // A negative code means the length has no DLC for the final kind; DLC and data length then
    // stay at their defaults.
    if (const int dlc = sym::SymDataLengthCode(out.eType, length); dlc >= 0) {
      mux.nDLC = dlc;
      mux.nDataLength = length;
    }
    const auto cycle = static_cast<int32_t>(s.CycleTime(true));
    if (cycle >= 0) mux.nCycleTime = cycle;
    // The bit room of the final kind's largest frame, e.g. 64 for an 8-byte maximum.
    const int frame_bits = 8 * sym::SymMaxDataLength(out.eType);
    platform::TNameSet variable_names;
    mux.Variables.reserve(static_cast<size_t>(s.Variables().Count()));
    for (int k = 0; k < s.Variables().Count(); ++k) {
      const model::TVariable& v = *s.Variables().Items(k);
      const bool is_signed = v.DataType() == model::TSignalDataType::sdtSigned;
      sym::TSymVariable& var = mux.Variables.emplace_back();
      var.sName = name_of(v.SourceName(), variable_names);
      if (sym::SymTextAllowed(v.SourceUnit())) var.Field.sUnit = sym::SymUnit(v.SourceUnit(), f.nFormatVersion);
      const int start = Mirrored(v), bits = v.BitLen();
      // A start bit outside 0 to frame_bits - 1 keeps its default.
      if (start >= 0 && start + 1 <= frame_bits) var.nBitStart = start;
      // The length must be positive and end inside the frame, counted from nBitStart as it now
      // stands: with 64 frame bits, start 56 plus 16 bits is 72, so the count keeps its default.
      if (bits >= 1 && var.nBitStart + bits <= frame_bits) var.Field.nBitCount = bits;
      var.Field.fMotorola = v.MotFrmt();
      // Signed values take 2 to 64 bits, unsigned ones 1 to 64.
      const int least = is_signed ? 2 : 1, count = var.Field.nBitCount;
      // A count of zero still gets its type, while a signed 1-bit variable is left without one.
      if (count == 0 || (count >= least && count <= 64))
        var.Field.eDataType = is_signed ? sym::dtSigned : sym::dtUnsigned;
      if (var.Field.eDataType != sym::dtNone) var.Field.sValueTable = is_signed ? "errSigned" : "errUnsigned";
      // A zero or non-finite factor, and a non-finite offset, stay at their defaults.
      if (std::isfinite(v.Factor()) && v.Factor() != 0) var.Field.dFactor = v.Factor();
      if (std::isfinite(v.Offset())) var.Field.dOffset = v.Offset();
    }
  }
  if (sym::SymTextAllowed(comment, true)) f.sComment = sym::SymComment(comment);
  return f;
}

// Like SaveToDBC, but the delivered library must also pass its check before anything is written;
// that failure returns the helper's fekSymInterfaceFailed error, not a not-saved one.
TFormatError TFormatHelper::SaveToSYM(const std::string& FileName, const std::string& FileComment,
                                      bool BackupExistingFile, bool /*IsFD*/, const model::TProject* Project,
                                      TIInterfaceHelper& lib) {
  constexpr TFormatErrorKind kNotSaved = TFormatErrorKind::fekSymNotSaved;
  try {
    if (TFormatError error = BackupTarget(FileName, BackupExistingFile, kNotSaved)) return error;
    if (!Project) return {kNotSaved, "no project"};
    if (!lib.CheckLibrary()) return lib.LoadError();
    const lexica::sym::TSymError error = lexica::sym::WriteSymFile(BuildSymModel(*Project, FileComment), FileName);
    if (!error) return {};
    const std::string description = error.Description();
    // Lexica's description is the reason when present, otherwise the target's full path.
    return {kNotSaved, description.empty() ? FullPath(FileName) : description};
  } catch (const std::exception& e) {
    return {kNotSaved, e.what()};
  } catch (...) {
    return {kNotSaved, FullPath(FileName)};
  }
}

}  // namespace kelo::formats
