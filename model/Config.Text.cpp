/*
 * Turns a project into an INI-style configuration text and back: TConfigIni parses, queries and
 * rebuilds sections of key=value lines, TConfigWriter fills one from a TProject, and TConfigReader
 * fills a cleared TProject from one. The writer adds sections in a fixed order and ends with a
 * SHA-256 of the whole text, taken while the checksum key holds "0"; Verify repeats exactly that
 * step before any reading starts. Cross-references are list positions: signals by their index in
 * the project's signal list, curves by definition index, variables by message number and
 * direction. For that reason the reader fills signals first, then messages, definitions and
 * curves, then services. TProject's text, stream and file methods wrap both sides, catch
 * exceptions and record failures in FLastErrors.
 */
#include "Config.Text.h"
#include "TextHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "Digest.h"
#include "Files.h"
#include "NumberText.h"
#include "Project.Classes.h"
#include "Version.h"

namespace kelo::model {

namespace names = localization::names;

// ---------------------------------------------------------------------------------------------
// TConfigIni

namespace {

// Every byte up to and including the space counts as blank, control characters and NUL too; the
// unsigned cast keeps UTF-8 bytes (0x80 and up) from being treated as blanks.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result views the caller's buffer, so it is only valid while that buffer lives; Parse and
// WriteString copy it into a std::string right away.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// N of a name `prefix` + N (ASCII case ignored), N decimal without sign or leading zeros.
std::optional<int64_t> NumberAfter(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix, which means at least one digit follows it.
  if (name.size() <= prefix.size() || !SameTextAscii(name.substr(0, prefix.size()), prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  // At most 18 digits keeps n * 10 + 9 inside int64_t; a single "0" is allowed and only longer
  // runs with a leading zero are refused.
  if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Lines end at CR, LF or CRLF and are trimmed; empty lines and lines starting with ';' are
// dropped, and so are key lines that come before the first section header. A repeated header, in
// any ASCII case, continues the earlier section.
TConfigIni TConfigIni::Parse(std::string_view text) {
  TConfigIni ini;
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  TSection* current = nullptr;
  size_t pos = 0;
  // The text is cut into lines in place; the break at the bottom, or pos moving past the end after
  // a skipped last line, ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimView(text.substr(pos, end - pos));
    pos = end + 1;
    // CRLF counts as one line end. "\n\r" gives an empty line in between, and the check above
    // drops it.
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // The brackets must be the first and last characters of the trimmed line; "[]" opens a
      // section with an empty name.
      current = &ini.AddSection(line.substr(1, line.size() - 2));
      continue;
    }
    // Lines before the first header belong to no section and are lost.
    if (!current) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      // A line without '=' is kept as a key-only line: Find never matches it, and Text writes it
      // back as it was.
      current->Lines.push_back({std::string(line), {}, false});
    } else {
      // The line is split at the first '=' only, so "a = b=c" gives key "a" and value "b=c".
      current->Lines.push_back({std::string(TrimView(line.substr(0, eq))), std::string(TrimView(line.substr(eq + 1))), true});
    }
    if (end >= text.size()) break;
  }
  return ini;
}

// The lookup uses the ASCII-lowercased name, so "Global" and "global" find the same section.
const TConfigIni::TSection* TConfigIni::FindSection(std::string_view section) const {
  const auto it = FIndex.find(platform::AsciiLower(section));
  return it == FIndex.end() ? nullptr : &FSections[it->second];
}

// FIndex maps each lowercased name to a position in FSections, which stays correct as the list
// grows. A new section keeps its first spelling and goes to the end, which sets its place in Text.
TConfigIni::TSection& TConfigIni::AddSection(std::string_view section) {
  const std::string key = platform::AsciiLower(section);
  if (const auto it = FIndex.find(key); it != FIndex.end()) return FSections[it->second];
  FIndex.emplace(key, FSections.size());
  FSections.push_back({std::string(section), {}});
  return FSections.back();
}

// Only the first matching key line counts; later duplicates in the same section are never read.
std::optional<std::string> TConfigIni::Find(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  if (!s) return std::nullopt;
  for (const auto& l : s->Lines)
    if (l.HasValue && SameTextAscii(l.Key, key)) return l.Value;
  return std::nullopt;
}

std::string TConfigIni::ReadString(std::string_view section, std::string_view key, const std::string& default_value) const {
  auto v = Find(section, key);
  return v ? *v : default_value;
}

// A missing key or a value TryStrToInt64 does not accept ("abc") gives the default.
int64_t TConfigIni::ReadInteger(std::string_view section, std::string_view key, int64_t default_value) const {
  int64_t v = 0;
  const auto text = Find(section, key);
  return text && TryStrToInt64(*text, v) ? v : default_value;
}

// Only the exact text "1" is true: a key that is present with "true" or "yes" gives false, not the
// default.
bool TConfigIni::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  const auto text = Find(section, key);
  return text ? *text == "1" : default_value;
}

void TConfigIni::WriteString(std::string_view section, std::string_view key, const std::string& raw_value) {
  // The value as Parse gives it back: a control character (a line break would start a line of its
  // own) becomes a blank, blanks at both ends go. Anything else would not verify after reading.
  std::string value = raw_value;
  for (char& c : value)
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
  value = std::string(TrimView(value));
  // The section is created at the end when it is missing, which is how the writer's call order
  // becomes the file's section order.
  TSection& s = AddSection(section);
  // An existing key is overwritten where it stands, so the line order does not change; Write and
  // Verify depend on this when they swap the checksum value.
  for (auto& l : s.Lines)
    if (l.HasValue && SameTextAscii(l.Key, key)) {
      l.Value = value;
      return;
    }
  s.Lines.push_back({std::string(key), value, true});
}

// The result is sorted by number, so section order in the file does not matter and numbers may
// have gaps; because names are unique by lowercase and NumberAfter refuses leading zeros, each
// number appears at most once. A count of 0 or less gives an empty list.
std::vector<std::pair<int64_t, const TConfigIni::TSection*>> TConfigIni::Numbered(std::string_view prefix, int64_t count) const {
  std::vector<std::pair<int64_t, const TSection*>> r;
  for (const auto& s : FSections)
    if (const auto n = NumberAfter(s.Name, prefix); n && *n < count) r.emplace_back(*n, &s);
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return r;
}

// The std::map keeps the first line of each number (emplace does not overwrite) and returns the
// pairs in ascending order, e.g. sig_2 before sig_10.
std::vector<std::pair<int64_t, std::string>> TConfigIni::NumberedKeys(std::string_view section, std::string_view prefix,
                                                                      int64_t count) const {
  std::map<int64_t, std::string> found;  // the first line of each key
  if (const TSection* s = FindSection(section))
    for (const auto& l : s->Lines)
      if (const auto n = l.HasValue ? NumberAfter(l.Key, prefix) : std::nullopt; n && *n < count) found.emplace(*n, l.Value);
  return {found.begin(), found.end()};
}

// Sections are written in list order with CRLF line ends and a blank line after each. The checksum
// is taken over this text, so a parsed file hashes the same only when its sections, keys and
// values come back unchanged; comments and extra blanks are not part of the hash.
std::string TConfigIni::Text(bool with_bom) const {
  std::string t;
  if (with_bom) t += kUtf8Bom;
  for (const auto& s : FSections) {
    t += '[';
    t += s.Name;
    t += "]\r\n";
    for (const auto& l : s.Lines) {
      t += l.Key;
      if (l.HasValue) {
        t += '=';
        t += l.Value;
      }
      t += "\r\n";
    }
    t += "\r\n";
  }
  return t;
}

// True as soon as 64 lowercase hex characters follow one another, the length of a SHA-256 hex
// digest; uppercase hex and the placeholder "0" do not count.
bool ContainsDigest(std::string_view text) {
  int run = 0;
  for (const char c : text) {
    run = ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) ? run + 1 : 0;
    if (run >= 64) return true;
  }
  return false;
}

std::string ConfigAppVersionText() {
  const auto v = platform::ProgramVersion();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%.3d", v.nMajor, v.nMinor, v.nRelease, v.nBuild);
  return buf;
}

// Empty fields are kept and the count is always separators + 1: "a;;b" split at ';' gives "a", ""
// and "b", and an empty text gives one empty field.
std::vector<std::string> SplitList(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    const size_t next = text.find(separator, pos);
    parts.emplace_back(text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) return parts;
    pos = next + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

constexpr std::string_view kGlobal = "global";
constexpr std::string_view kEnd = "end";
// The checksum is the only key of the last section, "end"; Write and Verify both find it under
// this name.
constexpr std::string_view kChecksum = "checksum_sha256";

// One writer per call: it fills its own empty TConfigIni from the project and never changes the
// project.
class TConfigWriter {
 public:
  TConfigWriter(const TProject& project, bool save_all) : P(project), FfSaveAll(save_all) {}

  // Each Write step adds its sections after those before it, which fixes the section order of the
  // file.
  std::string Write() {
    WriteGlobal();
    WriteSymbols();
    WriteVariables();
    WriteSignals();
    WriteServices();
    // The key goes in as "0" first so that it already sits at its final place when the text is
    // hashed; Verify puts "0" back in the same place before it recomputes.
    Ini.WriteString(kEnd, kChecksum, "0");
    Ini.WriteString(kEnd, kChecksum, platform::Sha256Hex(Ini.Text(true)));
    return Ini.Text(true);
  }

 private:
  static std::string N(std::string_view prefix, int n) { return std::string(prefix) + std::to_string(n); }
  // A signal that is missing from the project's list is written as "none", the same as a null
  // pointer.
  std::string Ref(const TSignal* s) const {
    const int i = s ? P.Signals().IndexOf(s) : -1;
    return i < 0 ? std::string("none") : std::to_string(i);
  }
  // Three fields joined by ';': for example factor 0.5, offset -40 and signal 3 give "0.5;-40;3"
  // when FloatToFileString writes them that way.
  std::string Scaled(const TScaledSignal& s) const {
    return platform::FloatToFileString(s.Factor()) + ";" + platform::FloatToFileString(s.Offset()) + ";" + Ref(s.Source());
  }
  // A disabled item is left out unless save_all is set; the reader treats a missing section as a
  // disabled item.
  bool Skip(const TActivatableItem& item) const { return !FfSaveAll && !item.Enabled(); }

  void WriteGlobal() {
    const auto& bus = P.BusData();
    const auto& s = kGlobal;
    Ini.WriteInteger(s, "format", 1);
    Ini.WriteString(s, "app_version", ConfigAppVersionText());
    Ini.WriteInteger(s, "boardtype", P.BoardTypeNo());
    Ini.WriteInteger(s, "confignumber", P.ModuleID());
    const bool fd = bus.CanProtocol() == TCanProtocol::cpCanFD;
    Ini.WriteInteger(s, "canprotocol", fd ? 1 : 0);
    // CAN 2.0 stores a table index under "bitrate"; CAN FD stores either a set index or clock plus
    // nominal and data timing. The key that is present tells the reader which kind to restore.
    if (!fd) {
      // A custom timing cannot be written for CAN 2.0 (validation reports it): the table index of
      // its bit rate when there is one, rather than an index left from before.
      int index = bus.FnBitrate;
      // If a custom nominal bit rate has a table entry, its index is written; otherwise the stored
      // FnBitrate is written.
      if (bus.BitrateKind() == TBitrateFdKind::bfkCustom && bus.CustomNominal()) {
        const int custom = bitrates::THardwareBitrates::Tables().IndexOfBitrate(bus.CustomNominal()->Bitrate());
        if (custom >= 0) index = custom;
      }
      Ini.WriteInteger(s, "bitrate", index);
    } else if (bus.BitrateKind() == TBitrateFdKind::bfkSet) {
      Ini.WriteInteger(s, "bitrateset", bus.FnBitrateSet);
    } else if (bus.BitrateKind() == TBitrateFdKind::bfkCustom) {
      Ini.WriteInteger(s, "bitrate_clock", bus.GetClock(true));
      Ini.WriteString(s, "bitrate_nom", bus.CustomNominalAsString());
      Ini.WriteString(s, "bitrate_data", bus.CustomDataAsString());
    }
    Ini.WriteInteger(s, "hl_protocol", 0);
    Ini.WriteInteger(s, "vendorid", 373);
    Ini.WriteInteger(s, "nodeid", 1);
    Ini.WriteInteger(s, "nodeid_relative", 0);
    Ini.WriteInteger(s, "co_default_brs", 0);
    // The reader uses these counts as upper bounds on section numbers, so they must be at least
    // the highest number written.
    Ini.WriteInteger(s, "messages_t", P.Symbols().XmtCount());
    Ini.WriteInteger(s, "messages_r", P.Symbols().RcvCount());
    Ini.WriteInteger(s, "cansignals", P.Symbols().VarCount());
    Ini.WriteInteger(s, "signals", P.Signals().Count());
    Ini.WriteInteger(s, "curvedefs", P.Definitions().Count());
    Ini.WriteInteger(s, "curves", P.Curves().Count());
  }

  // Transmit and receive messages are numbered separately, each from 0 in list order. Messages are
  // written whether or not they are enabled, so their numbers stay dense.
  void WriteSymbols() {
    for (const bool transmit : {true, false}) {
      int n = 0;
      for (const auto& sym : P.Symbols()) {
        if (sym->IsTransmit() != transmit) continue;
        const std::string s = N(transmit ? "message_t_" : "message_r_", n++);
        char id[16];
        // The CAN ID is written as uppercase hex with a "0x" prefix, e.g. 0x1A5; the reader parses
        // it back through platform::ReadNumber.
        std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(sym->CanId()));
        Ini.WriteBool(s, "enable", sym->Enabled());
        Ini.WriteString(s, "name", sym->Name());
        Ini.WriteString(s, "id", id);
        Ini.WriteBool(s, "format", sym->IsExtended());
        Ini.WriteBool(s, "proto", sym->IsFD());
        Ini.WriteInteger(s, "channel", 0);
        Ini.WriteInteger(s, "type", 0);
        if (transmit) {
          Ini.WriteInteger(s, "cycletime", sym->CycleTime());
          Ini.WriteInteger(s, "inhibit", sym->Inhibit());
          Ini.WriteBool(s, "brs", sym->BRS());
        } else {
          Ini.WriteInteger(s, "timeout", sym->Timeout());
        }
        Ini.WriteInteger(s, "len", sym->DataLength());
        if (transmit) Ini.WriteInteger(s, "tx_rtr", 0);
        Ini.WriteInteger(s, "num_cansig", sym->Variables().Count());
      }
    }
  }

  // One numbering runs across the variables of all messages in list order; msgid_idx and direction
  // are what the reader uses to give each variable back to its message.
  void WriteVariables() {
    int n = 0;
    for (const auto& sym : P.Symbols())
      for (const auto& v : sym->Variables()) {
        const std::string s = N("cansignal_", n++);
        Ini.WriteBool(s, "enable", v->Enabled());
        Ini.WriteInteger(s, "msgid_idx", P.Symbols().IndexOfDirection(sym.get()));
        Ini.WriteString(s, "name", v->Name());
        Ini.WriteInteger(s, "bitpos", v->BitStartAsSequence());
        Ini.WriteInteger(s, "bitlen", v->BitLen());
        Ini.WriteBool(s, "bitorder", v->MotFrmt());
        Ini.WriteInteger(s, "muxtype", 0);
        Ini.WriteInteger(s, "muxval", 0);
        Ini.WriteInteger(s, "datatype", static_cast<int>(v->DataType()));
        Ini.WriteInteger(s, "direction", sym->IsTransmit() ? 0 : 1);
        Ini.WriteInteger(s, "num_signals", 1);
        Ini.WriteString(s, "sig_0", Scaled(*v));
      }
  }

  // Every signal is written, enabled or not, because other sections refer to signals by list
  // position and the reader rebuilds that list in numbered order.
  void WriteSignals() {
    int n = 0;
    for (const auto& sig : P.Signals()) {
      const std::string s = N("signal_", n++);
      Ini.WriteBool(s, "enable", sig->Enabled());
      Ini.WriteString(s, "name", sig->Name());
      Ini.WriteString(s, "unit", sig->Unit_());
      Ini.WriteString(s, "startup", sig->StartupAsString());
      // A signal without a timeout is written as "none".
      Ini.WriteString(s, "timeout", sig->Timeout() ? sig->TimeoutAsString() : std::string("none"));
    }
  }

  // Service section numbers come from each item's Index(), so a skipped item leaves a gap; the
  // reader walks every slot and leaves unmatched slots disabled.
  void WriteServices() {
    for (const auto& d : P.Definitions()) {
      if (Skip(*d)) continue;
      const std::string s = N("curvedef_", d->Index());
      Ini.WriteBool(s, "enable", d->Enabled());
      Ini.WriteString(s, "name", d->Name());
      Ini.WriteInteger(s, "datapoints", d->CurvePoints());
      for (int k = 0; k < d->CurvePoints(); ++k)
        Ini.WriteString(s, N("point_", k), d->GetDefPoint(k)->StringX() + ";" + d->GetDefPoint(k)->StringY());
      const auto& sc = d->Scale();
      // An axis is "min;max;solution;description"; the description may contain ';', which the
      // reader joins back together.
      Ini.WriteString(s, "xaxis", sc.StringMinX() + ";" + sc.StringMaxX() + ";" + std::to_string(sc.FnSolutionX) + ";" + sc.FsDescriptionX);
      Ini.WriteString(s, "yaxis", sc.StringMinY() + ";" + sc.StringMaxY() + ";" + std::to_string(sc.FnSolutionY) + ";" + sc.FsDescriptionY);
    }
    for (const auto& c : P.Curves()) {
      if (Skip(*c)) continue;
      const std::string s = N("curve_", c->Index());
      // curve_idx is the definition's list position, or "none" when the curve has none.
      const int def = c->FDefinition ? P.Definitions().IndexOf(c->FDefinition) : -1;
      Ini.WriteBool(s, "enable", c->Enabled());
      Ini.WriteString(s, "curve_idx", def < 0 ? std::string("none") : std::to_string(def));
      Ini.WriteString(s, "input", Ref(c->FInputSignal));
      Ini.WriteString(s, "output", Ref(c->FOutputSignal));
    }
    for (const auto& d : P.DigitalInputs()) {
      if (Skip(*d)) continue;
      const std::string s = N("digital_in_", d->Index());
      Ini.WriteBool(s, "enable", d->Enabled());
      Ini.WriteBool(s, "invert", d->FfInverted);
      Ini.WriteBool(s, "pullup", d->FePullKind == TPullKind::pullUp);
      Ini.WriteBool(s, "pulldown", d->FePullKind == TPullKind::pullDown);
      Ini.WriteInteger(s, "cantrigger", static_cast<int>(d->FeTrigger));
      auto has = [&d](TDigitalInputType t) {
        return std::any_of(d->FSignals.begin(), d->FSignals.end(), [t](const auto& x) { return x->FeType == t; });
      };
      // Polarity and minimum frequency appear only when a signal of the matching type exists;
      // otherwise the reader falls back to polarity 1 and frequency "1".
      if (has(TDigitalInputType::ditStatic)) Ini.WriteInteger(s, "polarity", static_cast<int>(d->FePolarity));
      if (has(TDigitalInputType::ditFrequency)) Ini.WriteString(s, "minfreq", platform::FloatToFileString(d->FdMinFrequency));
      Ini.WriteInteger(s, "num_signals", static_cast<int64_t>(d->FSignals.size()));
      for (size_t k = 0; k < d->FSignals.size(); ++k)
        Ini.WriteString(s, N("sig_", static_cast<int>(k)), Scaled(*d->FSignals[k]) + ";" + std::to_string(static_cast<int>(d->FSignals[k]->FeType)));
    }
    for (const auto& d : P.DigitalOutputs()) {
      if (Skip(*d)) continue;
      const std::string s = N("digital_out_", d->Index());
      Ini.WriteBool(s, "enable", d->Enabled());
      Ini.WriteBool(s, "type", d->FeType == TDigitalOutputType::dotPWM);
      Ini.WriteBool(s, "invert", d->FfInverted);
      Ini.WriteString(s, "frequency", platform::FloatToFileString(d->FdFrequency));
      Ini.WriteBool(s, "open_load_detection", d->FfOpenLoadDetect);
      Ini.WriteString(s, "sig_0", Scaled(d->FSignal));
    }
    for (const auto& d : P.DigitalFunctions()) {
      // Digital functions are skipped by an empty input mask, not by an enable flag, and their
      // sections carry no enable key.
      if (d->FdwInputMask == 0 && !FfSaveAll) continue;
      const std::string s = N("digitalfunc_", d->Index());
      Ini.WriteInteger(s, "input_enable_mask", d->FdwInputMask);
      Ini.WriteInteger(s, "input_inv_mask", d->FdwInvertMask);
      Ini.WriteBool(s, "output_enable", d->FfOutputActive);
      Ini.WriteBool(s, "can_enable", d->FfSignalActive);
      Ini.WriteInteger(s, "operation", static_cast<int>(d->FeType));
      Ini.WriteInteger(s, "cycletime", d->FnCycleTime);
      Ini.WriteInteger(s, "cantrigger", static_cast<int>(d->FeTrigger));
      Ini.WriteInteger(s, "num_signals", 1);
      Ini.WriteString(s, "sig_0", Scaled(d->FSignal));
    }
    int n12 = 0, n16 = 0;
    for (const auto& a : P.AnalogInputs()) {
      const bool is16 = a->FeType == TAnalogInputType::aii16Bit;
      // The number is taken before Skip, so a skipped input still uses its number; 12-bit and
      // 16-bit inputs are counted apart, each from 0.
      const int n = is16 ? n16++ : n12++;
      if (Skip(*a)) continue;
      const std::string s = N(is16 ? "analog16_in_" : "analog12_in_", n);
      Ini.WriteBool(s, "enable", a->Enabled());
      Ini.WriteInteger(s, "tau", a->FnLowPass);
      if (is16) Ini.WriteInteger(s, "range", a->FnRange);
      Ini.WriteInteger(s, "num_signals", static_cast<int64_t>(a->FSignals.size()));
      for (size_t k = 0; k < a->FSignals.size(); ++k) Ini.WriteString(s, N("sig_", static_cast<int>(k)), Scaled(*a->FSignals[k]));
    }
    for (const auto& a : P.AnalogOutputs()) {
      if (Skip(*a)) continue;
      const std::string s = N("analog12_out_", a->Index());
      Ini.WriteBool(s, "enable", a->Enabled());
      Ini.WriteInteger(s, "range", a->FnRange);
      Ini.WriteString(s, "sig_0", Scaled(a->FSignal));
    }
    for (const auto& f : P.FrequencyOutputs()) {
      if (Skip(*f)) continue;
      const std::string s = N("frequency_out_", f->Index());
      Ini.WriteBool(s, "enable", f->Enabled());
      Ini.WriteString(s, "sig_0", Scaled(f->FFrequencyValue));
      Ini.WriteString(s, "sig_1", Scaled(f->FDutycycleValue));
    }
    for (const auto& st : P.Statistics()) {
      if (Skip(*st)) continue;
      const std::string s = N("statistic_", st->Index());
      Ini.WriteBool(s, "enable", st->Enabled());
      Ini.WriteInteger(s, "type", st->TypeAsOrdinal());
      Ini.WriteInteger(s, "num_signals", 1);
      // Statistics and encoders always write factor 1 and offset 0; the reader takes only the
      // signal field back.
      Ini.WriteString(s, "sig_0", "1;0;" + Ref(st->FSignal));
    }
    for (const auto& r : P.RotaryEncoders()) {
      if (Skip(*r)) continue;
      const std::string s = N("ud_counter_", r->Index());
      Ini.WriteBool(s, "enable", r->Enabled());
      Ini.WriteInteger(s, "output_mode", static_cast<int>(r->FeOutputMode));
      Ini.WriteInteger(s, "count_mode", static_cast<int>(r->FeCountMode));
      Ini.WriteInteger(s, "minlimit", r->FnMinLimit);
      Ini.WriteInteger(s, "maxlimit", r->FnMaxLimit);
      Ini.WriteString(s, "sig_0", "1;0;" + Ref(r->FSignal));
    }
    for (const auto& f : P.Functions()) {
      if (Skip(*f)) continue;
      const std::string s = N("function_", f->Index());
      Ini.WriteBool(s, "enable", f->Enabled());
      Ini.WriteInteger(s, "code", f->CodeAsFileNumber());
      Ini.WriteInteger(s, "cycletime", f->FnCycleTime);
      Ini.WriteInteger(s, "num_signals_in", static_cast<int64_t>(f->FInputSignals.size()));
      Ini.WriteInteger(s, "num_signals_out", static_cast<int64_t>(f->FOutputSignals.size()));
      for (size_t k = 0; k < f->FInputSignals.size(); ++k) Ini.WriteString(s, N("sig_in_", static_cast<int>(k)), Ref(f->FInputSignals[k]));
      for (size_t k = 0; k < f->FOutputSignals.size(); ++k) Ini.WriteString(s, N("sig_out_", static_cast<int>(k)), Ref(f->FOutputSignals[k]));
      for (int k = 0; k < f->ParamCount(); ++k) Ini.WriteString(s, N("param_", k), f->Param(k));
      // The info key is written only when there is text; the reader reads a missing key as empty.
      if (!f->FsInfoText.empty()) Ini.WriteString(s, "info", f->FsInfoText);
    }
    for (const auto& k : P.KoTcSensors()) {
      if (Skip(*k)) continue;
      const std::string s = N("ko_sensor_", k->Index());
      Ini.WriteBool(s, "enable", k->Enabled());
      for (int c = 0; c < TKoTcSensor::kChannelCount; ++c) Ini.WriteString(s, N("sig_", c), Scaled(k->Channel(c)));
    }
  }

  const TProject& P;
  bool FfSaveAll;
  TConfigIni Ini;
};

// ---------------------------------------------------------------------------------------------
// Verification

enum class TVerifyResult { vrVerified, vrFailed };

// The stored checksum is set aside, the key is set to "0" as at writing, the text is hashed, and
// the stored value is put back so that later reads see the file as it was. A file without a valid
// stored digest gets the "missing" warning and then, since a computed digest cannot equal it, the
// "inconsistent" error.
TVerifyResult Verify(TConfigIni& ini, TCustomErrorList& errors) {
  const std::string stored = ini.ReadString(kEnd, kChecksum, "");
  const bool storedIsDigest = ContainsDigest(stored);
  if (!storedIsDigest) errors.AddWarningRes(names::SLocalize_FileDataChecksumMissing);
  ini.WriteString(kEnd, kChecksum, "0");
  const std::string computed = platform::Sha256Hex(ini.Text(true));
  ini.WriteString(kEnd, kChecksum, stored);
  // Normally the computed digest is valid; the branches below handle a computed value that is not
  // a digest.
  if (ContainsDigest(computed)) {
    if (computed == stored) return TVerifyResult::vrVerified;
    errors.AddErrorRes(names::SLocalize_FileDataInconsistent);
    return TVerifyResult::vrFailed;
  }
  // A valid stored digest that cannot be checked fails; with neither side valid the file only gets
  // a warning and goes on being read.
  if (storedIsDigest) {
    errors.AddErrorRes(names::SLocalize_FileDataChecksumFailed);
    return TVerifyResult::vrFailed;
  }
  errors.AddWarningRes(names::SLocalize_FileDataChecksumFailed);
  return TVerifyResult::vrVerified;
}

// ---------------------------------------------------------------------------------------------
// Reading

// A failure that ends the reading; its text goes to the message list as an error.
struct TReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads one parsed text into one project. Ini is held by reference and must outlive the reader;
// any TReadFailure or other exception ends the reading with the project filled only partly.
class TConfigReader {
 public:
  TConfigReader(TProject& project, const TConfigIni& ini, const TBoardTypes* board_types)
      : P(project), Ini(ini), FBoardTypes(board_types) {}

  // The project is cleared first and set up for the file's board type before anything else is
  // read; P.Change at the end applies board type and module ID once more after all lists are
  // filled.
  void Read() {
    P.Clear();
    const auto& g = kGlobal;
    // A missing "format" key counts as format 1; any other value ends the reading.
    const int64_t format = Ini.ReadInteger(g, "format", 1);
    if (format != 1) throw TReadFailure(localization::TLocalizerHelper::Format(names::SLocalize_FileFormatFailed, format));
    const int64_t boardType = Ini.ReadInteger(g, "boardtype", -1);
    if (boardType < 0) throw TReadFailure(localization::TLocalizerHelper::GetText(names::SLocalize_FileBoardTypeMissing));
    if (!FBoardTypes) throw TReadFailure(localization::TLocalizerHelper::GetText(names::SLocalize_FileBoardTypeNotInitialized));
    // A board type number above INT32_MAX cannot be looked up and is reported as unsupported.
    FBoardType = boardType <= INT32_MAX ? FBoardTypes->Find(static_cast<int>(boardType)) : nullptr;
    if (!FBoardType)
      throw TReadFailure(localization::TLocalizerHelper::Format(names::SLocalize_FileBoardTypeNotSupported, boardType));
    FnModuleId = ToInt(Ini.ReadInteger(g, "confignumber", P.ModuleID()), P.ModuleID());
    P.Init(FBoardType, FnModuleId, nullptr, false);

    // The order matters: signals first, since messages, curves and services refer to signals by
    // list position; definitions before curves, since curve_idx indexes definitions.
    ReadBitrate();
    ReadSignals();
    ReadSymbols();
    ReadDefinitionsAndCurves();
    ReadServices();
    P.Change(FBoardType, FnModuleId, nullptr, true);
  }

 private:
  // A value outside int's range gives the fallback: 3000000000 with fallback 5 gives 5.
  static int ToInt(int64_t v, int fallback) { return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : fallback; }
  static std::string N(std::string_view prefix, int64_t n) { return std::string(prefix) + std::to_string(n); }

  // A signal reference: "none" or no integer gives none; an index outside the list gives none
  // unless `strict`, where it ends the reading.
  TSignal* Ref(const std::string& text, bool strict) const {
    // Trimmed "none", text that is not an integer and negative numbers all give null. With 5
    // signals, "7" gives null when not strict and ends the reading when strict.
    int64_t i = 0;
    const std::string t = TrimText(text);
    if (SameTextAscii(t, "none") || !TryStrToInt64(t, i) || i < 0) return nullptr;
    if (i >= P.Signals().Count()) {
      if (strict) throw TReadFailure("List index out of bounds (" + std::to_string(i) + ")");
      return nullptr;
    }
    return P.Signals().Items(static_cast<int>(i));
  }
  // "factor;offset;signal" into a scaled signal; other field counts are skipped.
  void ReadScaled(const std::string& section, const std::string& key, TScaledSignal& target) const {
    // A missing key leaves the target untouched, as does a value without exactly three fields.
    const auto text = Ini.Find(section, key);
    if (!text) return;
    const auto parts = SplitList(*text);
    if (parts.size() != 3) return;
    target.SetFactorAsString(parts[0]);
    target.SetOffsetAsString(parts[1]);
    target.SetSource(Ref(parts[2], true));
  }
  // Only the signal field is used; the factor and offset in the text are ignored.
  TSignal* ReadSignalOf(const std::string& section, const std::string& key) const {
    const auto text = Ini.Find(section, key);
    if (!text) return nullptr;
    const auto parts = SplitList(*text);
    return parts.size() == 3 ? Ref(parts[2], true) : nullptr;
  }
  // Missing sections leave the item disabled, whatever the read default of its enable key.
  void ReadEnable(TActivatableItem& item, const std::string& section, bool default_value) const {
    item.SetEnabled(Ini.SectionExists(section) && Ini.ReadBool(section, "enable", default_value));
  }

  // The kind comes from which key exists: "bitrate" gives a table rate, otherwise "bitrateset"
  // gives a set, and otherwise a custom timing is assumed.
  void ReadBitrate() {
    const auto& g = kGlobal;
    auto& bus = P.BusData();
    if (Ini.ValueExists(g, "bitrate")) {
      bus.SetBitrateKind(TBitrateFdKind::bfkNone);
      bus.FnBitrate = ToInt(Ini.ReadInteger(g, "bitrate", bus.FnBitrate), bus.FnBitrate);
    } else if (Ini.ValueExists(g, "bitrateset")) {
      bus.SetBitrateKind(TBitrateFdKind::bfkSet);
      bus.FnBitrateSet = ToInt(Ini.ReadInteger(g, "bitrateset", bus.FnBitrateSet), bus.FnBitrateSet);
    } else {
      bus.SetBitrateKind(TBitrateFdKind::bfkCustom);
      const int64_t clock = Ini.ReadInteger(g, "bitrate_clock", bus.GetClock(true));
      // The clock is taken only between 1 and 1000; anything else keeps the bus's current clock.
      if (clock > 0 && clock <= 1000) bus.SetClock(true, static_cast<uint32_t>(clock));
      // The timing text is applied, then read back; when the read-back text differs (ASCII case
      // ignored), e.g. because the text could not be used, a warning names the parameters.
      auto apply = [&](std::string_view key, bool nominal, std::string_view warning) {
        const auto text = Ini.Find(g, key);
        if (!text) return;
        if (nominal)
          bus.SetCustomNominalAsString(*text);
        else
          bus.SetCustomDataAsString(*text);
        const std::string back = nominal ? bus.CustomNominalAsString() : bus.CustomDataAsString();
        if (!SameTextAscii(back, *text))
          P.LastErrors().AddWarningFmt(warning, bitrates::TCustomBitrate::TranslateParams(bus.GetClock(false), *text, "unknown"));
      };
      apply("bitrate_nom", true, names::SLocalize_FileCustomNomBitrateFailed);
      apply("bitrate_data", false, names::SLocalize_FileCustomDataBitrateFailed);
    }
    // A missing or invalid canprotocol is derived: a table bit rate means CAN 2.0, a set or custom
    // timing means CAN FD.
    const int64_t protocol = Ini.ReadInteger(g, "canprotocol", -1);
    if (protocol == 0 || protocol == 1)
      bus.SetCanProtocol(protocol == 1 ? TCanProtocol::cpCanFD : TCanProtocol::cpCanClassic);
    else
      bus.SetCanProtocol(bus.BitrateKind() == TBitrateFdKind::bfkNone ? TCanProtocol::cpCanClassic : TCanProtocol::cpCanFD);
    // For CAN 2.0 a bit-rate set is only reported, and a custom nominal timing whose rate is in
    // the table becomes that table index, the same conversion the writer makes.
    if (bus.CanProtocol() == TCanProtocol::cpCanClassic) {
      if (bus.BitrateKind() == TBitrateFdKind::bfkSet) {
        P.LastErrors().AddWarningRes(names::SLocalize_FileCanProtocolBitrateConflict);
      } else if (bus.BitrateKind() == TBitrateFdKind::bfkCustom && bus.CustomNominal()) {
        const int index = bitrates::THardwareBitrates::Tables().IndexOfBitrate(bus.CustomNominal()->Bitrate());
        if (index >= 0) {
          bus.FnBitrate = index;
          bus.SetBitrateKind(TBitrateFdKind::bfkNone);
        }
      }
    }
  }

  void ReadSignals() {
    // Signals are appended in ascending section number with no regard to gaps, so list position
    // follows order and not number; without a "signals" count, numbers up to 99 are read.
    for (const auto& [n, section] : Ini.Numbered("signal_", Ini.ReadInteger(kGlobal, "signals", 100))) {
      const std::string& s = section->Name;
      TSignal* sig = P.AddSignal();
      sig->SetEnabled(Ini.ReadBool(s, "enable", true));
      if (auto name = Ini.Find(s, "name")) sig->SetName(*name);
      sig->SetUnit(Ini.ReadString(s, "unit", sig->Unit_()));
      if (auto v = Ini.Find(s, "startup")) sig->SetStartupAsString(*v);
      if (auto v = Ini.Find(s, "timeout")) sig->SetTimeoutAsString(*v);
    }
  }

  // One cansignal section waiting for its message, together with the message number and direction
  // it named.
  struct TLoadingVariable {
    std::string Section;
    int64_t MessageIndex;
    int64_t Direction;
  };

  // Variables are gathered first, queued per (direction, message number) in ascending section
  // number. Direction 0 is transmit and 1 is receive, as the writer sets it, so message_t_2 with
  // num_cansig=2 takes the first two queued sections with direction 0 and msgid_idx 2.
  void ReadSymbols() {
    // Remembered variable sections by (direction, message index), in section order.
    std::map<std::pair<int64_t, int64_t>, std::deque<TLoadingVariable>> pending;
    for (const auto& [n, section] : Ini.Numbered("cansignal_", Ini.ReadInteger(kGlobal, "cansignals", 100))) {
      const int64_t msg = Ini.ReadInteger(section->Name, "msgid_idx", -1);
      const int64_t dir = Ini.ReadInteger(section->Name, "direction", -1);
      // A section without a usable msgid_idx or direction is dropped.
      if (msg < 0 || dir < 0) continue;
      pending[{dir, msg}].push_back({section->Name, msg, dir});
    }
    for (const bool transmit : {true, false}) {
      // Without a message count, message numbers up to 19 are read.
      const auto count = Ini.ReadInteger(kGlobal, transmit ? "messages_t" : "messages_r", 20);
      for (const auto& [n, section] : Ini.Numbered(transmit ? "message_t_" : "message_r_", count)) {
        TSymbol* sym = transmit ? P.AddTransmitSymbol() : P.AddReceiveSymbol();
        ReadSymbol(*sym, section->Name, transmit);
        const int64_t variables = Ini.ReadInteger(section->Name, "num_cansig", 0);
        auto it = pending.find({transmit ? 0 : 1, n});
        // A message takes at most num_cansig variables and fewer when its queue runs out; leftover
        // queued sections are never read.
        for (int64_t k = 0; k < variables && it != pending.end() && !it->second.empty(); ++k) {
          ReadVariable(*sym, it->second.front().Section);
          it->second.pop_front();
        }
      }
    }
  }

  void ReadSymbol(TSymbol& sym, const std::string& s, bool transmit) {
    sym.SetEnabled(Ini.ReadBool(s, "enable", true));
    if (auto name = Ini.Find(s, "name")) sym.SetName(*name);
    const bool extended = Ini.ReadBool(s, "format", false), fd = Ini.ReadBool(s, "proto", false);
    sym.SetSymFormat(fd ? (extended ? TSymbolFormat::sfExtendedFD : TSymbolFormat::sfStandardFD)
                        : (extended ? TSymbolFormat::sfExtended : TSymbolFormat::sfStandard));
    // An ID is taken only from 0 to kMaxExtendedId; an out-of-range or unreadable ID keeps the
    // symbol's default.
    if (auto id = Ini.Find(s, "id"))
      if (auto v = platform::ReadNumber(TrimText(*id)); v && *v >= 0 && *v <= kMaxExtendedId)
        sym.SetCanId(static_cast<int64_t>(*v));
    if (transmit) {
      // "cycletime" is preferred; "period" is read only when cycletime is absent.
      const auto cycle = Ini.ValueExists(s, "cycletime") ? Ini.ReadInteger(s, "cycletime", sym.CycleTime())
                                                         : Ini.ReadInteger(s, "period", sym.CycleTime());
      sym.SetCycleTime(cycle);
      sym.SetInhibit(Ini.ReadInteger(s, "inhibit", sym.Inhibit()));
      sym.SetBRS(Ini.ReadBool(s, "brs", false));
    } else {
      sym.SetTimeout(Ini.ReadInteger(s, "timeout", sym.Timeout()));
    }
    sym.SetDataLength(ToInt(Ini.ReadInteger(s, "len", sym.DataLength()), sym.DataLength()));
  }

  // Each usable sig_k adds one variable: the first fills v, and each further one becomes a copy of
  // v with its own source, so a variable with two signals turns into two variables with the same
  // bit layout.
  void ReadVariable(TSymbol& sym, const std::string& s) {
    TVariable* v = sym.Variables().AddVariable(nullptr);
    v->SetEnabled(Ini.ReadBool(s, "enable", true));
    if (auto name = Ini.Find(s, "name")) v->SetName(*name);
    const bool motorola = Ini.ReadBool(s, "bitorder", false);
    const int64_t pos = Ini.ReadInteger(s, "bitpos", v->BitStartAsSequence());
    const int64_t len = Ini.ReadInteger(s, "bitlen", v->BitLen());
    // Position 0..4096 and length 1..4096 are required together; otherwise the new variable keeps
    // its default layout.
    if (pos >= 0 && pos <= 4096 && len >= 1 && len <= 4096) v->Initialize(static_cast<int>(pos), static_cast<int>(len), motorola);
    const int64_t type = Ini.ReadInteger(s, "datatype", static_cast<int>(v->DataType()));
    // Data types 0 to 3 are accepted; other values keep the default.
    if (type >= 0 && type <= 3) v->SetDataType(static_cast<TSignalDataType>(type));
    for (const auto& [k, text] : Ini.NumberedKeys(s, "sig_", Ini.ReadInteger(s, "num_signals", 1))) {
      const auto parts = SplitList(text);
      if (parts.size() != 3) continue;
      // A reference that cannot be used skips this entry here instead of ending the reading.
      TSignal* signal = Ref(parts[2], false);
      if (!signal) continue;
      TVariable* target = v;
      if (v->Source()) {
        target = sym.Variables().AddVariable(nullptr);
        // The copy takes v's settings, then gets back the name it was given when added, and starts
        // from factor 1 and offset 0 before the file's values.
        const std::string generated = target->Name();
        target->Assign(*v, false);
        target->SetName(generated);
        target->SetFactor(1.0);
        target->SetOffset(0.0);
      }
      target->SetFactorAsString(parts[0]);
      target->SetOffsetAsString(parts[1]);
      target->SetSource(signal);
    }
  }

  // Fewer than two fields changes nothing; the solution is read only when it parses and fits an
  // int.
  void ReadAxis(const std::string& s, std::string_view key, TCurveDefinition& d, bool x) {
    const auto text = Ini.Find(s, key);
    if (!text) return;
    const auto parts = SplitList(*text);
    if (parts.size() < 2) return;
    auto& sc = d.Scale();
    if (x) {
      sc.SetStringMinX(parts[0]);
      sc.SetStringMaxX(parts[1]);
    } else {
      sc.SetStringMinY(parts[0]);
      sc.SetStringMaxY(parts[1]);
    }
    int64_t solution = 0;
    if (parts.size() >= 3 && TryStrToInt64(parts[2], solution) && solution >= INT32_MIN && solution <= INT32_MAX)
      (x ? sc.FnSolutionX : sc.FnSolutionY) = static_cast<int>(solution);
    if (parts.size() >= 4) {
      // The description is the rest of the value: it may hold ";" itself.
      std::string description = parts[3];
      for (size_t k = 4; k < parts.size(); ++k) description += ";" + parts[k];
      (x ? sc.FsDescriptionX : sc.FsDescriptionY) = description;
    }
  }

  // Every definition slot and every curve slot is created, with or without a section; a slot
  // without a section stays disabled with defaults. Adding stops when a list returns null.
  void ReadDefinitionsAndCurves() {
    for (int n = 0; n < kMaxCurveDefinitions; ++n) {
      TCurveDefinition* d = P.Definitions().AddDefinition();
      if (!d) break;
      const std::string s = N("curvedef_", n);
      ReadEnable(*d, s, false);
      if (!Ini.SectionExists(s)) continue;
      if (auto name = Ini.Find(s, "name")) d->SetName(*name);
      const int64_t points = Ini.ReadInteger(s, "datapoints", d->CurvePoints());
      // A point count outside 0..kMaxPoints keeps the definition's current count.
      if (points >= 0 && points <= TCurveDefinition::kMaxPoints) d->SetCurvePoints(static_cast<int>(points));
      for (int k = 0; k < d->CurvePoints(); ++k) {
        const auto text = Ini.Find(s, N("point_", k));
        if (!text) continue;
        const auto parts = SplitList(*text);
        // A point needs exactly two fields "x;y"; other points keep their defaults.
        if (parts.size() != 2) continue;
        d->GetDefPoint(k)->SetStringX(parts[0]);
        d->GetDefPoint(k)->SetStringY(parts[1]);
      }
      ReadAxis(s, "xaxis", *d, true);
      ReadAxis(s, "yaxis", *d, false);
      // The scale is recalculated only after the points and both axes are read, so it reflects the
      // final values.
      d->Scale().CalculateFromValues(d->Definition());
    }
    for (int n = 0; n < kMaxCurves; ++n) {
      const std::string s = N("curve_", n);
      TCurveDefinition* def = nullptr;
      if (auto text = Ini.Find(s, "curve_idx")) {
        int64_t i = 0;
        // "none" or a negative index gives a curve without definition; an index at or beyond the
        // definition count ends the reading.
        if (TryStrToInt64(*text, i) && i >= 0) {
          if (i >= P.Definitions().Count()) throw TReadFailure("List index out of bounds (" + std::to_string(i) + ")");
          def = P.Definitions().Items(static_cast<int>(i));
        }
      }
      TCurve* c = P.Curves().AddCurve(def);
      if (!c) break;
      ReadEnable(*c, s, false);
      if (!Ini.SectionExists(s)) continue;
      if (auto t = Ini.Find(s, "input")) c->FInputSignal = Ref(*t, true);
      if (auto t = Ini.Find(s, "output")) c->FOutputSignal = Ref(*t, true);
    }
  }

  // The current value is the default, so a missing key or a number outside 0..last leaves the
  // field as it was.
  template <class Enum>
  static void ReadEnum(const TConfigIni& ini, const std::string& s, std::string_view key, Enum& field, int last) {
    const int64_t v = ini.ReadInteger(s, key, static_cast<int>(field));
    if (v >= 0 && v <= last) field = static_cast<Enum>(v);
  }

  // Each list's Add returns null once its slots are full, which ends that loop; every slot is
  // created and read from the section with its own index.
  void ReadServices() {
    while (TDigitalInput* d = P.DigitalInputs().AddInput()) {
      const std::string s = N("digital_in_", d->Index());
      ReadEnable(*d, s, false);
      if (!Ini.SectionExists(s)) continue;
      d->FfInverted = Ini.ReadBool(s, "invert", false);
      // When both pullup and pulldown are set, pull-up wins.
      d->FePullKind = Ini.ReadBool(s, "pullup", false)     ? TPullKind::pullUp
                      : Ini.ReadBool(s, "pulldown", false) ? TPullKind::pullDown
                                                           : TPullKind::pullNone;
      ReadEnum(Ini, s, "cantrigger", d->FeTrigger, 3);
      // Only 0 gives LowHigh; a missing key reads as 1 and gives HighLow.
      d->FePolarity = Ini.ReadInteger(s, "polarity", 1) == 0 ? TPolarity::plLowHigh : TPolarity::plHighLow;
      if (auto v = platform::ReadNumber(TrimText(Ini.ReadString(s, "minfreq", "1")))) d->FdMinFrequency = *v;
      for (const auto& [k, text] : Ini.NumberedKeys(s, "sig_", Ini.ReadInteger(s, "num_signals", 0))) {
        const auto parts = SplitList(text);
        // An input signal has four fields, the last its type, taken only from 0 to 2.
        if (parts.size() != 4) continue;
        TDigitalInputSignal* sig = d->AddSignal(nullptr);
        if (!sig) break;
        sig->SetFactorAsString(parts[0]);
        sig->SetOffsetAsString(parts[1]);
        sig->SetSource(Ref(parts[2], true));
        int64_t type = 0;
        if (TryStrToInt64(parts[3], type) && type >= 0 && type <= 2) sig->FeType = static_cast<TDigitalInputType>(type);
      }
    }
    while (TDigitalOutput* d = P.DigitalOutputs().AddOutput()) {
      const std::string s = N("digital_out_", d->Index());
      ReadEnable(*d, s, false);
      if (!Ini.SectionExists(s)) continue;
      d->FeType = Ini.ReadBool(s, "type", false) ? TDigitalOutputType::dotPWM : TDigitalOutputType::dotStatic;
      d->FfInverted = Ini.ReadBool(s, "invert", false);
      if (auto t = Ini.Find(s, "frequency"))
        if (auto v = platform::ReadNumber(TrimText(*t))) d->FdFrequency = *v;
      d->FfOpenLoadDetect = Ini.ReadBool(s, "open_load_detection", false);
      ReadScaled(s, "sig_0", d->FSignal);
    }
    // Digital functions have no enable key: an existing section is read in full, a missing one
    // leaves the slot at its defaults.
    while (TDigitalFunction* d = P.DigitalFunctions().AddFunction()) {
      const std::string s = N("digitalfunc_", d->Index());
      if (!Ini.SectionExists(s)) continue;
      // The cast keeps the low 32 bits of the value that was read.
      d->FdwInputMask = static_cast<uint32_t>(Ini.ReadInteger(s, "input_enable_mask", 0));
      d->FdwInvertMask = static_cast<uint32_t>(Ini.ReadInteger(s, "input_inv_mask", 0));
      d->FfOutputActive = Ini.ReadBool(s, "output_enable", false);
      d->FfSignalActive = Ini.ReadBool(s, "can_enable", false);
      ReadEnum(Ini, s, "operation", d->FeType, 6);
      // Times are clamped into 0..kMaxTime_us, so -5 becomes 0.
      d->FnCycleTime = std::clamp<int64_t>(Ini.ReadInteger(s, "cycletime", 0), 0, kMaxTime_us);
      ReadEnum(Ini, s, "cantrigger", d->FeTrigger, 3);
      ReadScaled(s, "sig_0", d->FSignal);
    }
    for (int i = 0; i < kMaxAnalogInputs; ++i) {
      // The first 8 slots are 12-bit inputs numbered 0 to 7, the rest 16-bit numbered from 0: slot
      // 10 reads analog16_in_2.
      const bool is16 = i >= 8;
      TAnalogInput* a = P.AnalogInputs().AddInput(is16 ? TAnalogInputType::aii16Bit : TAnalogInputType::aii12Bit);
      if (!a) break;
      const std::string s = N(is16 ? "analog16_in_" : "analog12_in_", is16 ? i - 8 : i);
      ReadEnable(*a, s, false);
      if (!Ini.SectionExists(s)) continue;
      a->FnLowPass = std::clamp<int64_t>(Ini.ReadInteger(s, "tau", 0), 0, kMaxTime_us);
      if (is16) a->FnRange = ToInt(Ini.ReadInteger(s, "range", 0), 0);
      for (const auto& [k, text] : Ini.NumberedKeys(s, "sig_", Ini.ReadInteger(s, "num_signals", 0))) {
        const auto parts = SplitList(text);
        if (parts.size() != 3) continue;
        TScaledSignal* sig = a->AddSignal(nullptr);
        if (!sig) break;
        sig->SetFactorAsString(parts[0]);
        sig->SetOffsetAsString(parts[1]);
        sig->SetSource(Ref(parts[2], true));
      }
    }
    while (TAnalogOutput* a = P.AnalogOutputs().AddOutput()) {
      const std::string s = N("analog12_out_", a->Index());
      ReadEnable(*a, s, false);
      if (!Ini.SectionExists(s)) continue;
      a->FnRange = ToInt(Ini.ReadInteger(s, "range", 0), 0);
      ReadScaled(s, "sig_0", a->FSignal);
    }
    while (TFrequencyOutput* f = P.FrequencyOutputs().AddOutput()) {
      const std::string s = N("frequency_out_", f->Index());
      // No section check is needed here: without the section both keys are missing and ReadScaled
      // changes nothing.
      ReadEnable(*f, s, true);
      ReadScaled(s, "sig_0", f->FFrequencyValue);
      ReadScaled(s, "sig_1", f->FDutycycleValue);
    }
    while (TStatistic* st = P.Statistics().AddStatistic()) {
      const std::string s = N("statistic_", st->Index());
      ReadEnable(*st, s, true);
      if (!Ini.SectionExists(s)) continue;
      st->SetTypeAsOrdinal(ToInt(Ini.ReadInteger(s, "type", st->TypeAsOrdinal()), st->TypeAsOrdinal()));
      // As with the encoders below, only the signal of sig_0 is used, matching the fixed "1;0" the
      // writer puts in front of it.
      st->FSignal = ReadSignalOf(s, "sig_0");
    }
    while (TRotaryEncoder* r = P.RotaryEncoders().AddEncoder()) {
      const std::string s = N("ud_counter_", r->Index());
      ReadEnable(*r, s, true);
      if (!Ini.SectionExists(s)) continue;
      ReadEnum(Ini, s, "output_mode", r->FeOutputMode, 1);
      ReadEnum(Ini, s, "count_mode", r->FeCountMode, 1);
      r->FnMinLimit = Ini.ReadInteger(s, "minlimit", r->FnMinLimit);
      r->FnMaxLimit = Ini.ReadInteger(s, "maxlimit", r->FnMaxLimit);
      r->FSignal = ReadSignalOf(s, "sig_0");
    }
    while (TFunction* f = P.Functions().AddFunction()) {
      const std::string s = N("function_", f->Index());
      ReadEnable(*f, s, true);
      if (!Ini.SectionExists(s)) continue;
      f->SetCodeAsFileNumber(ToInt(Ini.ReadInteger(s, "code", 0), 0));
      f->FnCycleTime = std::clamp<int64_t>(Ini.ReadInteger(s, "cycletime", 0), 0, kMaxTime_us);
      // The counts are capped at the function's maximum; a missing sig_in_k or sig_out_k reads as
      // "none" and still adds a null entry, so later positions stay in place.
      const int64_t inputs = std::min<int64_t>(Ini.ReadInteger(s, "num_signals_in", 0), TFunction::kMaxInputs);
      const int64_t outputs = std::min<int64_t>(Ini.ReadInteger(s, "num_signals_out", 0), TFunction::kMaxOutputs);
      for (int64_t k = 0; k < inputs; ++k) f->AddInputSignal(Ref(Ini.ReadString(s, N("sig_in_", k), "none"), true));
      for (int64_t k = 0; k < outputs; ++k) f->AddOutputSignal(Ref(Ini.ReadString(s, N("sig_out_", k), "none"), true));
      for (int k = 0; k < f->ParamCount(); ++k)
        if (auto t = Ini.Find(s, N("param_", k))) f->SetParam(k, *t);
      f->FsInfoText = Ini.ReadString(s, "info", "");
    }
    while (TKoTcSensor* k = P.KoTcSensors().AddSensor()) {
      const std::string s = N("ko_sensor_", k->Index());
      ReadEnable(*k, s, true);
      if (!Ini.SectionExists(s)) continue;
      for (int c = 0; c < TKoTcSensor::kChannelCount; ++c) ReadScaled(s, N("sig_", c), k->Channel(c));
    }
  }

  // The reader holds the project and the parsed text by reference; it owns neither.
  TProject& P;
  const TConfigIni& Ini;
  const TBoardTypes* FBoardTypes;
  const TBoardType* FBoardType = nullptr;
  int FnModuleId = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TProject: the configuration text

bool TProject::WriteConfigText(std::string& text, bool save_all_data) {
  // Any exception from the writer is recorded as an error, and an empty result counts as failure
  // too; either way the caller gets an empty text.
  try {
    text = TConfigWriter(*this, save_all_data).Write();
    return !text.empty();
  } catch (const std::exception& e) {
    FLastErrors.AddError(e.what());
  }
  text.clear();
  return false;
}

// The third parameter is not used.
bool TProject::SaveAsConfigStream(std::string& stream, bool save_all_data, bool /*can_use_protocol_settings*/) {
  stream.clear();
  return WriteConfigText(stream, save_all_data);
}

// The error list is reset first, so after a call it holds only this save's messages.
bool TProject::SaveAsConfigFile(const std::string& file_name, bool save_all_data) {
  FLastErrors.Reset();
  const std::string shortName = std::filesystem::path(file_name).filename().string();
  // The old file stays in place until the new one is complete: backup copy first, then the text
  // goes to a temporary file that is renamed over the target.
  if (platform::FileExists(file_name) && !platform::MakeBackupCopy(file_name)) {
    FLastErrors.AddErrorFmt(names::SLocalize_FailedSaving, shortName);
    return false;
  }
  // Validation runs before the text is built and does not stop the save.
  ValidateProject(TValidateSettings::All());
  std::string text;
  if (!WriteConfigText(text, save_all_data)) return false;
  std::string error;
  // The failure message names only the file name; an existing target stays unchanged.
  if (!platform::WriteFileAtomic(file_name, text, &error)) {
    FLastErrors.AddErrorFmt(names::SLocalize_FailedSaving, shortName);
    return false;
  }
  return true;
}

// The checksum is checked before anything is read, so a text that fails it leaves the project as
// it was; a failure during reading leaves the project cleared and filled in part.
bool TProject::ReadConfigText(std::string_view text, const TBoardTypes* board_types) {
  try {
    TConfigIni ini = TConfigIni::Parse(text);
    if (Verify(ini, FLastErrors) != TVerifyResult::vrVerified) return false;
    const TReplacing replacing(*this);  // the reader clears the project first
    TConfigReader(*this, ini, board_types).Read();
    return true;
  } catch (const std::exception& e) {
    FLastErrors.AddError(e.what());
  }
  return false;
}

// An empty stream returns false without a message in the error list.
bool TProject::LoadFromConfigStream(std::string_view stream, const TBoardTypes* board_types, bool verify_after_loading) {
  FLastErrors.Reset();
  if (stream.empty()) return false;
  if (!ReadConfigText(stream, board_types)) return false;
  if (verify_after_loading) ValidateProject({TValidateSetting::vsValidate, TValidateSetting::vsCheckBoardType}, board_types);
  return true;
}

// Reading and validation run only after the file is found and read whole; an unreadable file
// records the system's error text.
bool TProject::LoadFromConfigFile(const std::string& file_name, const TBoardTypes* board_types) {
  FLastErrors.Reset();
  const std::string shortName = std::filesystem::path(file_name).filename().string();
  if (!platform::FileExists(file_name)) {
    FLastErrors.AddErrorFmt(names::SLocalize_FileNotFound, shortName);
    return false;
  }
  // The save date becomes "now" and is then replaced by the file's modification time when that can
  // be read; it is set before the text is read, so it changes even when reading fails.
  FdtSaveDate = std::chrono::system_clock::now();
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file_name, ec);
  if (!ec) FdtSaveDate = std::chrono::file_clock::to_sys(written);
  std::string error;
  const auto text = platform::ReadWholeFile(file_name, &error);
  if (!text) {
    FLastErrors.AddError(error);
    return false;
  }
  if (!ReadConfigText(*text, board_types)) return false;
  // Unlike the stream variant, the loaded file is always validated against the board types.
  ValidateProject({TValidateSetting::vsValidate, TValidateSetting::vsCheckBoardType}, board_types);
  return true;
}

}  // namespace kelo::model
