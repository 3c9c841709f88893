// Detected modules, their information texts and the library loader.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DllLoader.h"
#include "Manifest.h"
#include "Modules.Classes.h"
#include "TempDir.h"

using namespace kelo::communication;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a 14-byte detection record: the id in little-endian order in bytes 0-1, a node word in
// bytes 4-5, then day, month, the year in little-endian order and the version byte. For example,
// Record(5, 44) gives node 44 << 6 | 5 = 2821 = 0x0B05, stored as 0x05, 0x0B.
Bytes Record(uint32_t id, uint8_t type, uint8_t day = 1, uint8_t month = 2, uint16_t year = 2024, uint8_t version = 0x41) {
  // Only the low six bits of the id go into the node word, and the type fills the bits above them.
  const uint32_t node = static_cast<uint32_t>(type) << 6 | (id & 0x3F);
  return Bytes{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0,
               static_cast<uint8_t>(node), static_cast<uint8_t>(node >> 8), 0, 0,
               day, month, static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8), version, 0};
}

// The text is handed over with its size and no terminator. Parse therefore has to stop at the
// buffer end and not at a null.
TModuleInfo Parsed(const std::string& text) {
  TModuleInfo info(1, kDefaultBaseboardType);
  info.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return info;
}

TEST(ModuleInfo, ParsesPositionsAndSkipsWhatDoesNotConvert) {
  // Count 3: baseboard type 16 and 32 transmit symbols; everything else keeps its default.
  const TModuleInfo a = Parsed("3:16|0|32");
  EXPECT_EQ(a.BaseboardType(), 16);
  EXPECT_EQ(a.MaxXmtSymbols(), 32);
  EXPECT_EQ(a.FirmwareMode(), TFirmwareMode::fwKelo);
  EXPECT_EQ(a.NodeID(), 1);
  EXPECT_EQ(a.Clock(), 0u);
  EXPECT_TRUE(a.IsValid());
  // Ten empty values are skipped but counted: position 11 is the firmware mode.
  const TModuleInfo b = Parsed("12:16|||||||||||1");
  EXPECT_EQ(b.FirmwareMode(), TFirmwareMode::fwCANopen);
  EXPECT_EQ(b.FirmwareModeText(), "CANopen");
  EXPECT_FALSE(b.IsValid());
  // Values outside their range are ignored; 60 MHz is no module clock.
  const TModuleInfo c = Parsed("16:16|0|0|0|0|0|0|0|0|0|0|5|3|7|200|60");
  EXPECT_EQ(c.FirmwareMode(), TFirmwareMode::fwKelo);
  EXPECT_EQ(c.ProtocolType(), TProtocolType::prtNone);
  EXPECT_EQ(c.CanParam(), TCanParamOption::cpoNoBRS);
  EXPECT_EQ(c.NodeID(), 1);
  EXPECT_EQ(c.Clock(), 0u);
  // A count that does not convert stops the reading; an empty buffer changes nothing.
  EXPECT_EQ(Parsed("x:16").BaseboardType(), kDefaultBaseboardType);
  EXPECT_EQ(Parsed("").NodeID(), 0);
  // The count may promise more than the text holds: the reading ends with the text.
  EXPECT_EQ(Parsed("40:16|1|2").MaxXmtSymbols(), 2);
}

TEST(ModuleInfo, BitRatesAndVersionsOfAFullText) {
  // With index 15 at 80 MHz and the nominal values 2|63|16|16, the arithmetic is 80,000,000 / (2 ×
  // (1 + 63 + 16)) = 500,000. The data values 2|15|4|4 give 80,000,000 / (2 × 20) = 2,000,000.
  // Indices 27 to 30 hold the firmware version digits.
  const TModuleInfo i =
      Parsed("36:16|3|20|0|20|20|100|12|100|0|40|0|2|1|5|80|2|63|16|16|2|15|4|4|0|2|15|3|4|5|6|-1|-1|-1|-1|1");
  EXPECT_EQ(i.ProtocolType(), TProtocolType::prtCANFD);
  EXPECT_EQ(i.CanParam(), TCanParamOption::cpoUseBRS);
  EXPECT_EQ(i.NodeID(), 5);
  EXPECT_TRUE(i.NodeIDIsRelative());
  EXPECT_EQ(i.Clock(), 80000000u);
  EXPECT_DOUBLE_EQ(i.NomBitrate().bitrate, 500000.0);
  EXPECT_DOUBLE_EQ(i.DataBitrate().bitrate, 2000000.0);
  EXPECT_EQ(i.NomSwitchPos(), 2);
  EXPECT_EQ(i.DataSwitchPos(), 15);
  EXPECT_EQ(i.GetFirmwareVersionString("x"), "3.4.5.6");
  EXPECT_FALSE(i.CANopenVersion().IsValid());
}

TEST(DetectModules, RecordsTypesAndDoubleIds) {
  TDetectModules list;
  // Day 15, month 7 and year 2021 come out as "2021-07-15", and version byte 0x22 reads as "1.2".
  const Bytes a = Record(5, 44, 15, 7, 2021, 0x22);
  const Bytes b = Record(5, 44);
  // Type 63 is a type the list does not know, so AddModule refuses the record.
  const Bytes unknown = Record(6, 63);
  // One byte shorter than the 14 that Record writes, so AddModule refuses it as too short.
  const Bytes shortRecord(13, 0);
  TDetectModule* first = list.AddModule(a.data(), a.size());
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->IsDoubleNo());
  EXPECT_EQ(first->DateText(), "2021-07-15");
  EXPECT_EQ(first->VersionText(), "1.2");
  EXPECT_EQ(first->ModuleTypeText(), "Unknown");  // baseboard type 255 until the information arrives
  EXPECT_EQ(first->BaseboardType(), 255);
  EXPECT_TRUE(first->IsFD());
  // A second record with the same id is still added, and from then on both modules report the
  // double number.
  TDetectModule* second = list.AddModule(b.data(), b.size());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->IsDoubleNo());
  EXPECT_TRUE(second->IsDoubleNo());
  EXPECT_EQ(list.AddModule(unknown.data(), unknown.size()), nullptr);
  EXPECT_EQ(list.AddModule(shortRecord.data(), shortRecord.size()), nullptr);
  EXPECT_EQ(list.Count(), 2);
  // With the id present twice, FindModule returns the module added first.
  EXPECT_EQ(list.FindModule(5), first);
  EXPECT_EQ(list.FindModule(6), nullptr);
  const std::string info = "1:16";
  // The information text for one module sets its baseboard type, which replaces the "Unknown" type
  // text.
  second->ParseParamBuffer(reinterpret_cast<const uint8_t*>(info.data()), info.size());
  EXPECT_EQ(second->BaseboardType(), 16);
  EXPECT_FALSE(second->ModuleTypeText().empty());
  EXPECT_NE(second->ModuleTypeText(), "Unknown");
}

TEST(DetectModules, FirmwareModeTexts) {
  EXPECT_EQ(TModuleInfo::TranslateMode(TFirmwareMode::fwKelo, TProtocolType::prtCANFD), "Kelo Standard");
  EXPECT_EQ(TModuleInfo::TranslateMode(TFirmwareMode::fwCANopen, TProtocolType::prtCANFD), "CANopen FD");
  EXPECT_EQ(TModuleInfo::TranslateMode(TFirmwareMode::fwCANopen, TProtocolType::prtCAN20), "CANopen");
  EXPECT_EQ(TModuleInfo::TranslateMode(TFirmwareMode::fwUndefined, TProtocolType::prtNone), "Unknown");
}

// The loader, on copies of the library in a folder of the test.
class Loader : public ::testing::Test {
 protected:
  // Copies the built library into the test folder and overwrites any earlier copy. The copy stays
  // unlisted until WriteManifest runs.
  std::string Copy() {
    const std::string target = FDir.Path() + "/libLinkora.so";
    std::filesystem::copy_file(std::string(KELO_BIN_DIR) + "/libLinkora.so", target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  // The manifest lists only the given library. An ASSERT inside this helper ends only the helper,
  // not the test that called it.
  void WriteManifest(const std::string& lib) {
    std::string error;
    ASSERT_TRUE(kelo::platform::WriteManifest(FDir.Path() + "/MANIFEST.sha256", {lib}, &error)) << error;
  }
  kelo::testing::TTempDir FDir;
};

TEST_F(Loader, LoadsTheLibraryOfTheProgramFolder) {
  TDllLoader a(KELO_BIN_DIR, kLinkoraLibraryName);
  ASSERT_TRUE(a.IsDllLoaded()) << a.Detail();
  EXPECT_EQ(a.GetLastError(), "");
  EXPECT_NE(a.FInitZORPEx, nullptr);
  EXPECT_NE(a.FDetectModues, nullptr);
  {
    // A second loader loads it again and unloads only its own handle.
    TDllLoader b(std::string(KELO_BIN_DIR) + "/", kLinkoraLibraryName);
    ASSERT_TRUE(b.IsDllLoaded());
  }
  uint32_t progress = 0;
  // The second loader is gone, yet the first one's entry points still work.
  EXPECT_EQ(a.FGetStatus(&progress), -2);  // still callable: no context yet
}

TEST_F(Loader, RefusesMissingAndChangedLibraries) {
  {
    TDllLoader missing(FDir.Path(), kLinkoraLibraryName);
    EXPECT_FALSE(missing.IsDllLoaded());
    // With no file at all, the error names the library itself rather than a signature.
    EXPECT_EQ(missing.GetLastError(), "The library 'libLinkora.so' is missing");
    EXPECT_EQ(missing.FInitZORPEx, nullptr);
  }
  const std::string lib = Copy();
  {
    // A copy that no manifest lists is refused just like a changed file.
    TDllLoader noManifest(FDir.Path(), kLinkoraLibraryName);
    EXPECT_FALSE(noManifest.IsDllLoaded());
    EXPECT_EQ(noManifest.GetLastError(), "The digital signature of a required file is invalid");
  }
  WriteManifest(lib);
  {
    TDllLoader good(FDir.Path(), kLinkoraLibraryName);
    EXPECT_TRUE(good.IsDllLoaded()) << good.Detail();
  }
  // Appending one byte keeps the file loadable but breaks the manifest digest, so the loader
  // refuses it again.
  std::ofstream(lib, std::ios::app | std::ios::binary) << '\0';  // one byte more than the build wrote
  TDllLoader changed(FDir.Path(), kLinkoraLibraryName);
  EXPECT_FALSE(changed.IsDllLoaded());
  EXPECT_EQ(changed.GetLastError(), "The digital signature of a required file is invalid");
  // On a refusal the entry pointers stay null, so a caller must check IsDllLoaded before calling
  // through them.
  EXPECT_EQ(changed.FSendConfig, nullptr);
}

TEST_F(Loader, RefusesALibraryWithoutTheExports) {
  // A valid, listed library that is not the communication library: every entry stays empty.
  const std::string other = FDir.Path() + "/libLinkora.so";
  // This copy is listed in the manifest and passes the check, so only the missing export makes the
  // loader refuse it.
  std::filesystem::copy_file(std::string(KELO_BIN_DIR) + "/libDROXBasic.so", other);
  WriteManifest(other);
  TDllLoader loader(FDir.Path(), kLinkoraLibraryName);
  EXPECT_FALSE(loader.IsDllLoaded());
  // The error names InitZORPEx, which is the export the loader missed.
  EXPECT_EQ(loader.GetLastError(), "The library 'libLinkora.so' lacks the function 'InitZORPEx'");
  EXPECT_EQ(loader.FGetStatus, nullptr);
}

}  // namespace
