// The connection to droxd: own nets, user nets, texts, settings and the loss of the client.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DroxConnection.h"
#include "DroxTestDaemon.h"
#include "NumberText.h"
#include "Registry.h"
#include "TempDir.h"

using namespace kelo;
using namespace kelo::drox;
using kelo::connection::TDroxConnection;

namespace {

class Connection : public ::testing::Test {
 protected:
  // Points the connection at the private droxd and a temporary registry through the environment,
  // so no test touches the system daemon or real settings. A '.' separator makes bit rate texts
  // such as "500 kbit/s" independent of the locale.
  void SetUp() override {
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1);
    platform::SetLocaleDecimalSeparator('.');
    ASSERT_TRUE(FDroxd.Ok());
  }
  void TearDown() override {
    // Passing '\0' resets the separator setting, and the variables are removed so later tests see
    // the environment unchanged.
    platform::SetLocaleDecimalSeparator('\0');
    ::unsetenv("DROX_RUNTIME_DIR");
    ::unsetenv("KELO_REGISTRY_DIR");
  }
  // Bit rate from a BTR0/BTR1 word, the form that SettingsRoundTrip reads back as m_isSJA1000.
  // 0x011C is 250 kbit/s, as in UserNetsAndTheirTexts.
  static bitrates::TBitrate Classic(uint16_t btr) {
    bitrates::TBitrate b;
    b.InitializeBTR0BTR1(btr);
    return b;
  }
  // 80 MHz / (2 × (1 + 63 + 16)) gives 500 kbit/s nominal, and 80 MHz / (2 × (1 + 15 + 4)) gives 2
  // Mbit/s data, which matches the "500 kbit/s / 2 Mbit/s" expected later.
  static bitrates::TBitrate Fd() {
    return bitrates::TBitrate(
        "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=2,data_tseg1=15,data_tseg2=4,"
        "data_sjw=4");
  }
  // Uses EXPECT, not ASSERT, so a failed listing is reported and an empty list is returned.
  std::vector<TNetInfo> Nets() {
    std::vector<TNetInfo> nets;
    EXPECT_EQ(FDroxd.S().ListNets(&nets), drOk);
    return nets;
  }

  drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FRegistry;
};

TEST_F(Connection, HardwareGetsAnOwnNetThatGoesWithTheLastClient) {
  TDroxConnection c("Kalvocfg", "", FDroxd.Dir());
  int connects = 0, disconnects = 0;
  c.OnConnect = [&] { ++connects; };
  c.OnDisconnect = [&] { ++disconnects; };
  EXPECT_EQ(c.GetConnectionInfo(), "Not connected");
  ASSERT_TRUE(c.ConnectToHardware(1, Classic(0x001C)));
  EXPECT_TRUE(c.IsConnected());
  EXPECT_FALSE(c.IsFD());
  EXPECT_FALSE(c.m_isNetConnection);
  EXPECT_EQ(c.m_operationMode, 1);
  // A hardware connection with no assigned net creates a net named after the hardware, and it is
  // not counted as a net connection.
  EXPECT_EQ(c.m_netName, "DROXLight_Virtual_1");
  EXPECT_LE(c.m_netHandle, 32);
  EXPECT_EQ(c.BitrateParameterText(), "0x001C");
  EXPECT_EQ(connects, 1);
  // A second connection to the same hardware reuses the net.
  TDroxConnection second("Other", "", FDroxd.Dir());
  ASSERT_TRUE(second.ConnectToHardware(1, Classic(0x001C)));
  // The second client joins the existing net instead of creating another one.
  EXPECT_EQ(second.m_netHandle, c.m_netHandle);
  EXPECT_FALSE(second.m_isNetConnection);
  second.Disconnect();
  EXPECT_EQ(Nets().size(), 1u);  // its creator still uses it
  // Only the connection that created the net removes it, and only once no other client still uses
  // it. OnDisconnect fires once, for this call.
  c.Disconnect();                // the last client of the net the connection created
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(Nets().empty());
  std::vector<TClientInfo> clients;
  ASSERT_EQ(FDroxd.S().ListClients(&clients), drOk);
  EXPECT_TRUE(clients.empty());
}

TEST_F(Connection, FdThroughTheNewerInterfaceOnly) {
  TDroxConnection c("Kalvocfg", "", FDroxd.Dir());
  // The fourth argument to true selects the newer interface, which places the FD net at
  // kFirstFdNet or above in operation mode 5.
  ASSERT_TRUE(c.Connect(connection::drox_virtual, true, Fd(), connection::bkFdNonIso, 0, 2));
  EXPECT_GE(c.m_netHandle, kFirstFdNet);
  EXPECT_EQ(c.m_operationMode, 5);
  EXPECT_TRUE(c.IsFD());
  EXPECT_EQ(c.m_bitrate.AsString(), "500 kbit/s / 2 Mbit/s");
  // The older interface is never FD, whatever the bit rate of the net.
  TDroxConnection older("Older", "", FDroxd.Dir());
  // The older interface joins the same net but stays classic in mode 1.
  ASSERT_TRUE(older.Connect(connection::drox_virtual, false, Classic(0x001C), connection::bkClassicBtr, 0, 2));
  EXPECT_EQ(older.m_netHandle, c.m_netHandle);  // the hardware's net
  EXPECT_FALSE(older.IsFD());
  EXPECT_EQ(older.m_operationMode, 1);
}

TEST_F(Connection, UserNetsAndTheirTexts) {
  TNetSpec net_spec;
  net_spec.name = "Bench&Test";
  net_spec.hardware = 2;
  net_spec.btr = 0x011C;  // 250 kbit/s
  THandle net = 0;
  ASSERT_EQ(FDroxd.S().RegisterNet(net_spec, &net), drOk);
  TDroxConnection c("Kalvocfg", "", FDroxd.Dir());
  ASSERT_TRUE(c.ConnectToNet("Bench&Test"));
  EXPECT_TRUE(c.m_isNetConnection);
  EXPECT_EQ(c.m_hardwareHandle, 2);
  EXPECT_EQ(c.m_bitrate.AsString(), "250 kbit/s");  // the net's bit rate, not the asked one
  const int channels = c.m_channelCount;
  // The '&' of the net name appears doubled in the info text, and the channel suffix appears only
  // when the hardware has more than one channel.
  EXPECT_EQ(c.GetConnectionInfo(), channels > 1 ? "Connected to net Bench&&Test (DROX Virtual, Channel 2)"
                                                : "Connected to net Bench&&Test (DROX Virtual)");
  c.SetLanguage(7);
  // Language 7 switches the same info text to German.
  EXPECT_EQ(c.GetConnectionInfo(), channels > 1 ? "Verbunden mit Netz Bench&&Test (DROX Virtual, Kanal 2)"
                                                : "Verbunden mit Netz Bench&&Test (DROX Virtual)");
  // Connecting to the hardware now finds the user's net assigned: a net connection.
  TDroxConnection hw("Other", "", FDroxd.Dir());
  // Connecting to hardware that already has a user's net assigned joins that net, so the
  // connection counts as a net connection.
  ASSERT_TRUE(hw.ConnectToHardware(2, Classic(0x001C)));
  EXPECT_EQ(hw.m_netHandle, net);
  EXPECT_TRUE(hw.m_isNetConnection);
  c.Disconnect();
  hw.Disconnect();
  // A registered net survives after all of its clients disconnect.
  EXPECT_EQ(Nets().size(), 1u);  // a user's net stays
  // No such net, no such hardware: refused with the driver's code.
  std::vector<std::pair<int, uint32_t>> errors;
  c.OnConnectError = [&](int kind, uint32_t error) { errors.emplace_back(kind, error); };
  EXPECT_FALSE(c.ConnectToNet("Nowhere"));
  EXPECT_FALSE(c.ConnectToHardware(99, Classic(0x001C)));
  EXPECT_FALSE(c.IsConnected());
  ASSERT_EQ(errors.size(), 2u);
  // Kind 2 reports the unknown net name, and kind 0 reports the missing hardware with a nonzero
  // driver code.
  EXPECT_EQ(errors[0].first, 2);
  EXPECT_EQ(errors[1].first, 0);
  EXPECT_NE(errors[1].second, 0u);
}

TEST_F(Connection, LossOfTheClientIsReported) {
  TDroxConnection c("Kalvocfg", "", FDroxd.Dir());
  ASSERT_TRUE(c.ConnectToHardware(1, Classic(0x001C)));
  EXPECT_TRUE(c.CheckClient());
  std::string title, text;
  c.OnShowMessage = [&](const std::string& t, const std::string& m) {
    title = t;
    text = m;
  };
  // Removing the client through the daemon stands in for another program doing it, and the next
  // CheckClient notices the loss.
  ASSERT_EQ(FDroxd.S().RemoveClient(c.m_clientHandle), drOk);  // another program removes it
  EXPECT_FALSE(c.CheckClient());
  EXPECT_FALSE(c.IsConnected());
  EXPECT_EQ(title, "Connection Terminated");
  // Only the start of the message is compared, because it ends with the time of the loss.
  EXPECT_EQ(text.rfind("The DROX client on which the connection was based was unexpectedly removed by another "
                       "application at ",
                       0),
            0u)
      << text;
  EXPECT_EQ(c.GetConnectionInfo(), "Not connected");
  // A connection that loses its client also loses the net it created itself.
  EXPECT_TRUE(Nets().empty());  // its own net went with it
}

// When droxd itself ends, the message says that the driver went away, not that another program
// removed the client.
TEST_F(Connection, LossOfTheDriverIsSaidAsSuch) {
  TDroxConnection c("Kalvocfg", "", FDroxd.Dir());
  ASSERT_TRUE(c.ConnectToHardware(1, Classic(0x001C)));
  std::string title, text;
  c.OnShowMessage = [&](const std::string& t, const std::string& m) {
    title = t;
    text = m;
  };
  // With the daemon gone, CheckClient reports the driver as the cause, not another application.
  FDroxd.Kill();
  EXPECT_FALSE(c.CheckClient());
  EXPECT_FALSE(c.IsConnected());
  EXPECT_EQ(title, "Connection Terminated");
  EXPECT_EQ(text.rfind("The CAN driver (droxd) on which the connection was based went away at ", 0), 0u) << text;
}

// A net is joined by either spelling of its name: with its space, or with the underscore of its
// socketcand bus.
TEST_F(Connection, ANetIsJoinedByEitherSpellingOfItsName) {
  TNetSpec net_spec;
  net_spec.name = "Sim1 500k";
  net_spec.hardware = 1;
  net_spec.btr = 0x001C;
  THandle net = 0;
  ASSERT_EQ(FDroxd.S().RegisterNet(net_spec, &net), drOk);
  // Both spellings must resolve to the registered name with the space, so m_netName always holds
  // the droxd form.
  for (const char* name : {"Sim1 500k", "Sim1_500k"}) {
    TDroxConnection c("Kalvocfg", "", FDroxd.Dir());
    EXPECT_TRUE(c.ConnectToNet(name)) << name;
    EXPECT_EQ(c.m_netName, "Sim1 500k") << name;
  }
  TDroxConnection none("Kalvocfg", "", FDroxd.Dir());
  // Only the underscore stands in for the space, so a hyphen finds no net.
  EXPECT_FALSE(none.ConnectToNet("Sim1-500k"));
}

TEST_F(Connection, SettingsRoundTrip) {
  {
    TDroxConnection c("Kalvocfg", connection::kDefaultRegistryPath, FDroxd.Dir());
    ASSERT_TRUE(c.ConnectToHardware(2, Classic(0x011C)));
    // The connection is destroyed after writing, so the check below reads only what reached the
    // registry.
    ASSERT_TRUE(c.WriteSettingsToRegistry());
  }
  platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(connection::kDefaultRegistryPath));
  EXPECT_EQ(reg.ReadString("LastDevice"), "drox_virtual");
  EXPECT_EQ(reg.ReadInteger("LastHardware"), 2);
  // A hardware connection writes no net name, so reading the settings back goes to the hardware
  // again.
  EXPECT_FALSE(reg.ValueExists("NetName"));
  TDroxConnection d("Kalvocfg", connection::kDefaultRegistryPath, FDroxd.Dir());
  ASSERT_TRUE(d.ReadSettingsFromRegistry());
  EXPECT_EQ(d.LastHardware(), 2);
  // The read-back bit rate keeps its BTR form and marks both its nominal and its data part valid,
  // even for a classic rate.
  EXPECT_TRUE(d.m_bitrate.m_isSJA1000);
  EXPECT_EQ(d.m_bitrate.AsString(), "250 kbit/s");
  EXPECT_TRUE(d.m_bitrate.m_nominalBitrate.isValid);
  EXPECT_TRUE(d.m_bitrate.m_dataBitrate.isValid);
}

}  // namespace
