// The bit-rate value: every form it is read from and written to, both ways, from one table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Bitrate.h"

namespace kelo::bitrates {
namespace {

struct TForm {
  const char* text;     // what an option says
  bool fd;              // the option --fd
  const char* rates;    // RateText
  const char* display;  // AsString
  int classic_index;    // the module's classic index, -1 none
  int set_index;        // the module's CAN FD set, -1 none
  int btr;              // the register word, -1 none
};

// Rates the tables hold, in each of the text forms a user types.
const TForm kForms[] = {
    {"500k", false, "500k", "500 kbit/s", 1, -1, 0x001C},
    {"500000", false, "500k", "500 kbit/s", 1, -1, 0x001C},
    {"500", false, "500k", "500 kbit/s", 1, -1, 0x001C},
    {"1M", false, "1M", "1 Mbit/s", 0, -1, 0x0014},
    {"250K", false, "250k", "250 kbit/s", 2, -1, 0x011C},
    {"125k", false, "125k", "125 kbit/s", 3, -1, 0x031C},
    {"10k", false, "10k", "10 kbit/s", 7, -1, 0x672F},
    {"500k/2M", true, "500k/2M", "500 kbit/s / 2 Mbit/s", -1, 0, -1},
    {"500k", true, "500k/2M", "500 kbit/s / 2 Mbit/s", -1, 0, -1},
    {"500k/5M", false, "500k/5M", "500 kbit/s / 5 Mbit/s", -1, 1, -1},
    {"500k/8M", true, "500k/8M", "500 kbit/s / 8 Mbit/s", -1, 2, -1},
    {"500k/10M", true, "500k/10M", "500 kbit/s / 10 Mbit/s", -1, 3, -1},
    {"1M/4M", true, "1M/4M", "1 Mbit/s / 4 Mbit/s", -1, -1, -1},
};

TEST(BitrateValue, EveryFormReadsAndWritesBackToTheSameBitRate) {
  for (const TForm& f : kForms) {
    SCOPED_TRACE(std::string(f.text) + (f.fd ? " --fd" : ""));
    std::string error;
    const auto b = TBitrate::Parse(f.text, f.fd, "--bitrate", &error);
    ASSERT_TRUE(b) << error;
    EXPECT_TRUE(b->IsValid());
    EXPECT_EQ(b->RateText(), f.rates);
    EXPECT_EQ(b->AsString(), f.display);
    EXPECT_EQ(b->ClassicIndex(), f.classic_index);
    EXPECT_EQ(b->FdSetIndex(), f.set_index);
    EXPECT_EQ(b->Btr() ? int{*b->Btr()} : -1, f.btr);

    // The rate text reads back to the same value.
    const auto again = TBitrate::Parse(b->RateText(), f.fd, "--bitrate", &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->RateText(), f.rates);
    EXPECT_EQ(again->ParameterText(), b->ParameterText());

    // The parameter text reads back to the same timings.
    const auto params = TBitrate::Parse(b->ParameterText(), f.fd, "--bitrate", &error);
    ASSERT_TRUE(params) << error;
    EXPECT_EQ(params->RateText(), f.rates);
    EXPECT_EQ(params->NominalTiming(), b->NominalTiming());
    EXPECT_EQ(params->DataTiming(), b->DataTiming());

    // What a connection hands over reads back: the register word, or the parameter text.
    const bool fd_bus = b->HasDataBitrate() && !b->m_isSJA1000;
    const auto connected = TBitrate::ParseConnected(b->ConnectedText(), fd_bus);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->RateText(), f.rates);
    if (f.btr >= 0) {
      EXPECT_EQ(b->ConnectedText().substr(0, 2), "0x");
    }

    // Register words, timings and table entries lead back to the same rates.
    if (f.btr >= 0) {
      EXPECT_EQ(TBitrate::OfBtr(static_cast<uint16_t>(f.btr)).RateText(), f.rates);
    }
    if (f.classic_index >= 0) {
      const auto row = TBitrate::OfClassicIndex(f.classic_index);
      ASSERT_TRUE(row);
      EXPECT_EQ(row->RateText(), f.rates);
    }
    if (f.set_index >= 0) {
      const auto set = TBitrate::OfFdSet(f.set_index);
      ASSERT_TRUE(set);
      EXPECT_EQ(set->RateText(), f.rates);
    }
    if (fd_bus) {
      const TBitrate timed = TBitrate::OfTimings(b->NominalTiming(), b->DataTiming(), true);
      EXPECT_EQ(timed.RateText(), f.rates);
      EXPECT_EQ(timed.NominalRate(), b->NominalRate());
      EXPECT_EQ(timed.DataRate(), b->DataRate());
    } else {
      EXPECT_EQ(b->NominalTiming().Bitrate(), b->NominalRate());
      EXPECT_EQ(b->DataRate(), b->NominalRate());
    }
  }
}

TEST(BitrateValue, TextsThatAreNoBitRateAreRefusedWithTheOptionNamed) {
  struct TCase {
    const char* text;
    bool fd;
    const char* error;
  } const kCases[] = {
      {"abc", false, "--bitrate: 'abc' is not a classic bit rate (e.g. 500k, 250k, 1M, 500000)"},
      {"2000", false, "--bitrate: '2000' is not a classic bit rate (e.g. 500k, 250k, 1M, 500000)"},
      {"11M", false, "--bitrate: '11M' is not a classic bit rate (e.g. 500k, 250k, 1M, 500000)"},
      {"-500k", false, "--bitrate: '-500k' is not a classic bit rate (e.g. 500k, 250k, 1M, 500000)"},
      {"500k/3.3M", false, "--bitrate: '500k/3.3M' is not a CAN FD bit rate (e.g. 500k/2M, 1M/4M)"},
      {"500k/", true, "--bitrate: '500k/' is not a CAN FD bit rate (e.g. 500k/2M, 1M/4M)"},
      {"f_clock=80000000,nom_brp", true, "--bitrate: the field 'nom_brp' has no value (key=value) in 'f_clock=80000000,nom_brp'"},
      {"f_clock=80000000,,nom_brp=2", true, "--bitrate: an empty field in 'f_clock=80000000,,nom_brp=2'"},
      {"f_clock=80000000,speed=2", true, "--bitrate: unknown field 'speed' in 'f_clock=80000000,speed=2'"},
      {"brp=1,brp=2", false, "--bitrate: the field 'brp' is given twice in 'brp=1,brp=2'"},
      {"brp=0x10", false, "--bitrate: the field 'brp' has no decimal value ('0x10')"},
      {"f_clock=80000000,nom_brp=2,nom_tseg1=0,nom_tseg2=16,nom_sjw=16", true,
       "--bitrate: the timing 'f_clock=80000000,nom_brp=2,nom_tseg1=0,nom_tseg2=16,nom_sjw=16' is not valid (clock, "
       "prescaler, segments or sample point)"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(TBitrate::Parse(c.text, c.fd, "--bitrate", &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
  // What a connection hands over: a register word fits 16 bits; other words are no bit rate.
  EXPECT_FALSE(TBitrate::ParseConnected("0x10000", false));
  EXPECT_FALSE(TBitrate::ParseConnected("fast", false));
  EXPECT_EQ(TBitrate::ParseConnected("$1C", false)->Btr(), 0x001C);
  EXPECT_EQ(TBitrate::ParseConnected("28", false)->Btr(), 0x001C);
}

TEST(BitrateValue, TheModuleTablesAndNetReportsMapBothWays) {
  // Rates the module has no entry for.
  EXPECT_EQ(TBitrate::ClassicIndexOfRate(300000), -1);
  EXPECT_FALSE(TBitrate::OfClassicIndex(99));
  EXPECT_FALSE(TBitrate::OfFdSet(99));
  EXPECT_EQ(TBitrate::FdSetIndexOfRates(500000, 2000000), 0);
  EXPECT_EQ(TBitrate::FdSetIndexOfRates(500000, 3000000), -1);
  EXPECT_EQ(TBitrate::FdSetIndexOfRates(1000000, 4000000), -1);

  // A net's report: a classic register word, a classic rate, a CAN FD pair.
  TBitrate b = TBitrate::DefaultFd();
  b.TakeNetRates(false, 0x011C, 250000, 0);
  EXPECT_EQ(b.RateText(), "250k");
  EXPECT_EQ(b.Btr(), 0x011C);
  b.TakeNetRates(true, 0, 1000000, 4000000);
  EXPECT_EQ(b.RateText(), "1M/4M");
  const std::string params = b.ParameterText();
  b.TakeNetRates(true, 0, 1000000, 4000000);  // the same rates keep their timing
  EXPECT_EQ(b.ParameterText(), params);
  b.TakeNetRates(false, 0, 125000, 0);
  EXPECT_EQ(b.RateText(), "125k");

  // The defaults a bus starts at.
  EXPECT_EQ(TBitrate::DefaultClassic().RateText(), "500k");
  EXPECT_EQ(TBitrate::DefaultFd().RateText(), "500k/2M");
  EXPECT_EQ(TBitrate::DefaultFd().FdSetIndex(), 0);
}

}  // namespace
}  // namespace kelo::bitrates
