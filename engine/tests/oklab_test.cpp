#include <gtest/gtest.h>

#include "vemra/engine.hpp"

TEST(Lab, WhiteIsLightAndNeutral) {
  const auto white = vemra::lab(255, 255, 255);
  EXPECT_NEAR(white[0], 1.0, 1e-6);
  EXPECT_NEAR(white[1], 0.0, 1e-6);
  EXPECT_NEAR(white[2], 0.0, 1e-6);
}
