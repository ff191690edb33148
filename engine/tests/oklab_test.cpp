#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "detail.hpp"
#include "vemra/engine.hpp"

namespace detail = vemra::detail;

namespace {

// Distance in ulps of the double nearest to the exact value.
double ulps(double got, long double exact) {
  const double near = static_cast<double>(exact);
  // The spacing is taken upwards from the magnitude, so an exact 0 still gives a divisor, 5e-324.
  // The subtraction below stays in long double to keep fractions of an ulp.
  const double ulp = std::nextafter(std::fabs(near), INFINITY) - std::fabs(near);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

// With 64 digits the reference has 11 bits more than a double's 53, enough to judge errors below
// one ulp. Otherwise the accuracy tests are skipped.
constexpr bool wideLongDouble = std::numeric_limits<long double>::digits >= 64;

TEST(Lab, WhiteIsLightAndNeutral) {
  const auto white = vemra::lab(255, 255, 255);
  EXPECT_NEAR(white[0], 1.0, 1e-6);
  EXPECT_NEAR(white[1], 0.0, 1e-6);
  EXPECT_NEAR(white[2], 0.0, 1e-6);
}

TEST(Lab, KnownColours) {
  const std::pair<std::array<double, 3>, std::array<double, 3>> cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{255, 0, 0}, {0.627955, 0.224863, 0.125846}},
      {{0, 255, 0}, {0.866440, -0.233888, 0.179498}},
      {{0, 0, 255}, {0.452014, -0.032457, -0.311528}},
      {{128, 128, 128}, {0.599871, 0, 0}},
  };
  for (const auto& [rgb, expected] : cases) {
    const auto got = vemra::lab(rgb[0], rgb[1], rgb[2]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], expected[k], 2e-6) << rgb[0] << " " << rgb[1] << " " << rgb[2];
  }
}

TEST(Lab, WholeAndFractionalChannelsDecodeAlike) {
  // Whole channel values come from a table; it must hold what the curve
  // gives for any value.
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(vemra::lab(v, v, v),
              detail::labOfLinear(detail::linearLight(v), detail::linearLight(v),
                                  detail::linearLight(v)));
  // The two pieces of the curve meet (within the standard's own gap), and
  // it keeps going past the range.
  EXPECT_NEAR(detail::linearLight(0.04045 * 255), detail::linearLight(0.04045 * 255 + 1e-9), 1e-8);
  EXPECT_GT(detail::linearLight(300), 1);
  EXPECT_LT(detail::linearLight(-5), 0);
}

TEST(Lab, EstimateLiesWithinItsRadius) {
  // The nearest search trusts the cheaper Oklab to lie within its radius of
  // the exact one for any channels in range: values as diffusion leaves
  // them (32-bit floats), any doubles, whole values, the ends, the curve's
  // bend near 10.31, where its table starts (11), and dark colours, where
  // cube roots are steep.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> any(0, 255);
  const double special[] = {0,    1e-300, 1e-9,   0.5,     10, 10.314, 10.31475, 10.32,
                            10.9, 11,     11.001, 11.9999, 12, 127.5,  254.9999, 255};
  std::vector<double> values(std::begin(special), std::end(special));
  for (int k = 0; k < 400; ++k) values.push_back(static_cast<float>(any(rng)));
  for (int k = 0; k < 100; ++k) values.push_back(std::nextafter(double(1 + rng() % 254), 0.0));
  double worst = 0;
  const auto check = [&](double r, double g, double b) {
    const auto exact = detail::labOfChannels(r, g, b);
    const auto estimate = detail::estimateLab(r, g, b);
    const double apart = std::sqrt(detail::distance(exact, estimate.lab));
    worst = std::max(worst, apart / estimate.radius);
    ASSERT_LE(apart, estimate.radius) << r << " " << g << " " << b;
  };
  for (int k = 0; k < 300000; ++k) {
    const auto pick = [&] { return rng() % 3 ? any(rng) : values[rng() % values.size()]; };
    check(pick(), pick(), pick());
    if (testing::Test::HasFatalFailure()) return;
  }
  for (const double v : special) check(v, v, v);
  RecordProperty("worst", std::to_string(worst));
}

TEST(Lab, TwoEstimatesAtOnceAreEachEstimateToTheBit) {
  // Diffused rows are estimated in pairs; every grid rests on a pair being
  // the two single estimates, whichever of the two falls outside the
  // curve's table or has a cone response of zero.
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> any(0, 255);
  const double special[] = {0, 1e-300, 0.5, 10.31475, 10.9, 11, 11.001, 254.9999, 255};
  const auto pick = [&] {
    return rng() % 4 ? static_cast<double>(static_cast<float>(any(rng))) : special[rng() % 9];
  };
  const auto same = [](const detail::LabEstimate& x, const detail::LabEstimate& y) {
    return std::memcmp(x.lab.data(), y.lab.data(), sizeof x.lab) == 0 &&
           std::memcmp(&x.radius, &y.radius, sizeof x.radius) == 0;
  };
  for (int k = 0; k < 100000; ++k) {
    const double a[3] = {pick(), pick(), pick()}, b[3] = {pick(), pick(), pick()};
    const auto both = detail::estimateLabs(a, b);
    ASSERT_TRUE(same(both[0], detail::estimateLab(a[0], a[1], a[2])))
        << a[0] << " " << a[1] << " " << a[2];
    ASSERT_TRUE(same(both[1], detail::estimateLab(b[0], b[1], b[2])))
        << b[0] << " " << b[1] << " " << b[2];
  }
}

TEST(Lab, CubeRootWithinOneUlp) {
  if (!wideLongDouble) GTEST_SKIP() << "needs a long double wider than double";
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> mantissa(0.5, 1);
  double worst = 0;
  for (int k = 0; k < 200000; ++k) {
    // The exponent runs from -150 to 49, so values span 2^-151 to just under 2^49.
    const double v = std::ldexp(mantissa(rng), static_cast<int>(rng() % 200) - 150);
    worst = std::max(worst, ulps(detail::cubeRoot(v), cbrtl(v)));
  }
  EXPECT_LT(worst, 1.0);
  // 1e-310 and 5e-324 are subnormal, where a double has fewer significant bits.
  const double specials[] = {0.0, 1.0, 8.0, 27.0, 1e-310, 5e-324, 1e300};
  for (const double v : specials) {
    EXPECT_LT(ulps(detail::cubeRoot(v), cbrtl(v)), 1.0) << v;
    EXPECT_EQ(detail::cubeRoot(-v), -detail::cubeRoot(v));
  }
  EXPECT_TRUE(std::isnan(detail::cubeRoot(NAN)));
  EXPECT_EQ(detail::cubeRoot(INFINITY), INFINITY);
}

TEST(Lab, Power24WithinOneUlp) {
  if (!wideLongDouble) GTEST_SKIP() << "needs a long double wider than double";
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> t(0.05, 1.3);
  double worst = 0;
  for (int k = 0; k < 200000; ++k) {
    const double v = t(rng);
    worst = std::max(worst, ulps(detail::power24(v), powl(v, 2.4L)));
  }
  EXPECT_LT(worst, 1.0);
  EXPECT_EQ(detail::power24(1.0), 1.0);
  EXPECT_EQ(detail::power24(0.0), 0.0);
  // The results, near 1e-240 and 1e240, still fit a double, so no step may underflow or overflow.
  EXPECT_LT(ulps(detail::power24(1e-100), powl(1e-100L, 2.4L)), 1.0);
  EXPECT_LT(ulps(detail::power24(1e100), powl(1e100L, 2.4L)), 1.0);
}

}  // namespace
