// The module configuration text: the two built-in defaults, verification and the reader's rules.
#include <gtest/gtest.h>

#include <string>

#include "Config.Text.h"
#include "ConfigResource.h"
#include "Digest.h"
#include "NumberText.h"
#include "Project.Classes.h"

using namespace kelo::model;

namespace {

std::string Bytes(std::span<const unsigned char> s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

class ConfigTextTest : public ::testing::Test {
 protected:
  void SetUp() override { kelo::platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }
};

TEST_F(ConfigTextTest, DefaultTextsRoundTrip) {
  for (auto text : {Bytes(ConfigResource_CONFIG_DEFAULT()), Bytes(ConfigResource_CONFIG_DEFAULT_FD())}) {
    TProject p;
    ASSERT_TRUE(p.LoadFromConfigStream(text, &TBoardTypes::Instance(), true));
    for (int i = 0; i < p.LastErrors().Count(); ++i) ADD_FAILURE() << p.LastErrors().Item(i)->Text();
    std::string out;
    ASSERT_TRUE(p.SaveAsConfigStream(out));
    std::string expected = text;
    expected.replace(expected.find("app_version=0.0.0.000"), 21, "app_version=" + ConfigAppVersionText());
    ASSERT_EQ(out.substr(0, 3), std::string(kUtf8Bom));
    const auto body = [](std::string t) {
      t = t.substr(t.find("[global]"));
      return t.substr(0, t.find("checksum_sha256="));
    };
    EXPECT_EQ(body(out), body(expected));
  }
}

}  // namespace
