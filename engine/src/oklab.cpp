// sRGB to Oklab. The two libcs behind the native and the wasm builds round
// pow and cbrt differently, and every grid depends on these bits, so the
// transfer curve and the cube root are built here from +, -, *, / alone
// (IEEE-exact in every build), each finished by one Newton step in
// double-double arithmetic: within about half an ulp of the true value.
#include <cmath>

#include "detail.hpp"

namespace vemra {

namespace detail {

namespace {

// An unevaluated sum hi + lo carrying about 106 bits.
struct Twin {
  double hi, lo;
};

Twin split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// a * b exactly (Dekker).
Twin product(double a, double b) {
  const double p = a * b;
  const Twin x = split(a), y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Twin times(Twin a, Twin b) {
  Twin p = product(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  const double s = p.hi + p.lo;
  return {s, p.lo - (s - p.hi)};
}

// (a - b) rounded to a double, for a and b close to each other.
double minus(Twin a, Twin b) { return (a.hi - b.hi) + (a.lo - b.lo); }

}  // namespace

// Real cube root.
double cubeRoot(double v) {
  if (v == 0 || !std::isfinite(v)) return v;
  const bool negative = v < 0;
  int e = 0;
  double m = std::frexp(negative ? -v : v, &e);
  const int r = ((e % 3) + 3) % 3;
  const int q = (e - r) / 3;
  m = std::ldexp(m, r);  // [0.5, 4)
  double y = 0.54 + m * (0.52 - m * 0.048);
  for (int k = 0; k < 5; ++k) y = (2 * y + m / (y * y)) / 3;
  const Twin cube = times(product(y, y), Twin{y, 0});
  y -= minus(cube, Twin{m, 0}) / (3 * y * y);
  return std::ldexp(negative ? -y : y, q);
}

// t to the power 2.4 = 12 / 5, for t > 0: y with y^5 = t^12.
double power24(double t) {
  if (!std::isfinite(t)) return t;
  int e = 0;
  double m = std::frexp(t, &e);
  const int r = ((e % 5) + 5) % 5;
  const int q = (e - r) / 5;
  m = std::ldexp(m, r);  // [0.5, 16)
  double z = 0.83 + m * (0.085 - m * 0.0027);  // near m^(1/5)
  for (int k = 0; k < 6; ++k) {
    const double z2 = z * z;
    z = (4 * z + m / (z2 * z2)) / 5;
  }
  const double z4 = (z * z) * (z * z);
  double y = (z4 * z4) * z4;
  const Twin m2 = product(m, m), m4 = times(m2, m2), m12 = times(times(m4, m4), m4);
  const Twin y2 = product(y, y), y5 = times(times(y2, y2), Twin{y, 0});
  const double y4 = (y * y) * (y * y);
  y -= minus(y5, m12) / (5 * y4);
  return std::ldexp(y, 12 * q);
}

double linearLight(double channel) {
  const double x = channel / 255;
  return x <= 0.04045 ? x / 12.92 : power24((x + 0.055) / 1.055);
}

Lab labOfLinear(double lr, double lg, double lb) {
  const double l = cubeRoot(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const double m = cubeRoot(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const double s = cubeRoot(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  return {0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s};
}

}  // namespace detail

std::array<double, 3> lab(double r, double g, double b) {
  using namespace detail;
  return labOfLinear(linearLight(r), linearLight(g), linearLight(b));
}

}  // namespace vemra
