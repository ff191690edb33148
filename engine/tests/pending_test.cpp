// Steps not built yet answer with their name and no grid. Drop a case here
// when its step lands.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

TEST(Pending, TheEasyBranchWithProtectionNamesItsMissingStep) {
  auto in = fixture::picture({"..", "#r"});
  in.method = vemra::Method::cartoon;
  in.anime = true;
  in.difficulty = vemra::Difficulty::easy;
  in.protect = true;
  const auto out = vemra::convert(in);
  EXPECT_FALSE(out.ok());
  EXPECT_NE(out.error.find("paperInk"), std::string::npos) << out.error;
  EXPECT_TRUE(out.grid.empty());
}

}  // namespace
