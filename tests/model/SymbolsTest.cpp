#include <gtest/gtest.h>

#include "Project.Classes.h"

TEST(Placeholder, Builds) { kelo::model::TProject p; EXPECT_EQ(p.Signals().Count(), 0); }
