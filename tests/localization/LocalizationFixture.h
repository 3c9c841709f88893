// Shared set-up of the localization tests: the embedded resource as the program's own, a private
// registry folder, and English texts again after every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "KeloLocalization.h"
#include "TempDir.h"
#include "KeloLocalizationResource.h"

class TLocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KELO_REGISTRY_DIR", FTemp.Path().c_str(), 1);
    kelo::localization::TkeloLocalizer::SetProgramResource(KeloLocalizationResource_KELOLOCALIZATION());
  }
  void TearDown() override {
    kelo::localization::TkeloLocalizer::Instance().SetActive(false);
    ::unsetenv("KELO_REGISTRY_DIR");
  }
  static std::string_view ResourceBytes() {
    const auto r = KeloLocalizationResource_KELOLOCALIZATION();
    return {reinterpret_cast<const char*>(r.data()), r.size()};
  }
  kelo::testing::TTempDir FTemp;
};
