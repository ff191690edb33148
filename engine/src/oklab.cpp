// sRGB to Oklab. The two libcs behind the native and the wasm builds round
// pow and cbrt differently, and every grid depends on these bits, so the
// transfer curve's power and the cube root are built here from +, -, *, /
// and bit operations alone, which IEEE arithmetic makes exact in every
// build. Each starts from a table of exact-to-106-bit values at anchors
// (made at start-up by Newton steps in double-double) and finishes with a
// short series; both stay within about half an ulp of the true value.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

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

// v = m * 2^(k * e) with m in [1, 2^k): the exponent field split into a
// multiple of k, and the rest moved into m. Exact; v positive and normal.
struct Scaled {
  double m;   // in [1, 2^k)
  int rest;   // log2 of m's leading power of two, 0 to k - 1
  int whole;  // e
};

// The biased exponent E = exponent + 1023 is at least 1, so with E shifted
// up to a multiple of k past the bias, one unsigned division by the
// constant k gives both parts.
template <unsigned k>
Scaled scaled(double v) {
  constexpr unsigned shift = (k - 1023 % k) % k, base = (1023 + shift) / k;
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const unsigned biased = static_cast<unsigned>(bits >> 52) + shift;
  const unsigned quotient = biased / k;
  const int rest = static_cast<int>(biased - quotient * k);
  const auto fraction = bits & ((std::uint64_t(1) << 52) - 1);
  return {std::bit_cast<double>(fraction | std::uint64_t(1023 + rest) << 52), rest,
          static_cast<int>(quotient) - static_cast<int>(base)};
}

// 2^e for e from -1022 to 1023.
double powerOfTwo(int e) { return std::bit_cast<double>(std::uint64_t(1023 + e) << 52); }

// y * 2^e in steps that stay within range.
double scale(double y, int e) {
  for (; e > 1000; e -= 1000) y *= powerOfTwo(1000);
  for (; e < -1000; e += 1000) y *= powerOfTwo(-1000);
  return y * powerOfTwo(e);
}

// The mantissa of m in [1, 2): m with its leading power of two taken out.
double unit(double m, int rest) { return m * powerOfTwo(-rest); }

constexpr double smallest = 2.2250738585072014e-308;  // least normal double

// Whether v is positive, normal and finite, by one comparison of its bits:
// the common case of both functions below.
inline bool positiveNormal(double v) {
  constexpr auto least = std::bit_cast<std::uint64_t>(smallest);
  constexpr auto infinite = std::bit_cast<std::uint64_t>(HUGE_VAL);
  return std::bit_cast<std::uint64_t>(v) - least < infinite - least;
}

// f(a) at 256 anchors a in each binade of [1, 2^binades): the anchors are
// the values whose fraction is zero after its top eight bits.
template <int binades, Twin (*f)(double)>
struct Anchors {
  static constexpr int perBinade = 256;
  static constexpr int low = 52 - 8;    // the bits of m below its anchor's
  double inverse[binades * perBinade];  // 1 / a, times the unit of m's last bit
  Twin value[binades * perBinade];
  Anchors() {
    for (int r = 0; r < binades; ++r)
      for (int k = 0; k < perBinade; ++k) {
        const double a = (1 + k / double(perBinade)) * powerOfTwo(r);
        inverse[r * perBinade + k] = 1 / a * powerOfTwo(r - 52);
        value[r * perBinade + k] = f(a);
      }
  }

  // For s.m and the anchor a just below it: f(a), and d = (m - a) / a,
  // below 2^-8. m - a is m's bits below a's, in units of its last bit, so
  // (m - a) / a is those bits as a whole number times inverse: the same
  // product, rounded once, without making m or a.
  struct Near {
    const Twin& value;
    double d;
  };
  Near near(const Scaled& s) const {
    const auto bits = std::bit_cast<std::uint64_t>(s.m);
    const int at = s.rest * perBinade + static_cast<int>(bits >> low & 255);
    const auto below = static_cast<std::int64_t>(bits & ((std::uint64_t{1} << low) - 1));
    return {value[at], static_cast<double>(below) * inverse[at]};
  }
};

// m^(1/3) for m in [1, 8) as hi + lo, to about 106 bits: a cubic guess
// of m^(-1/3), two Newton steps for the reciprocal root (no division), one
// for the root, then one with the residual in double-double for the low
// part.
Twin anchorRoot(double m) {
  const Scaled s = scaled<3>(m);
  static constexpr double step[3] = {1, 0.7937005259840998, 0.6299605249474366};  // 2^(-r/3)
  const double u = unit(s.m, s.rest);
  double r = (1.53776 + u * (-0.801275 + u * (0.311847 + u * -0.0486331))) * step[s.rest];
  constexpr double third = 1.0 / 3;
  for (int k = 0; k < 2; ++k) r = r * (4 - s.m * (r * r * r)) * third;
  double y = m * (r * r);
  y -= (y * y * y - m) * (r * r * third);
  const Twin cube = times(product(y, y), Twin{y, 0});
  return {y, -minus(cube, Twin{m, 0}) / (3 * (y * y))};
}

const Anchors<3, anchorRoot> rootAnchors;

// Real cube root. With |v| = m * 2^(3e), m in [1, 8), and a the anchor
// just below m: cbrt(v) = cbrt(a) (1 + d)^(1/3) 2^e with d = (m - a) / a
// below 2^-8, where seven terms of the binomial series reach below a
// hundredth of an ulp. Within about half an ulp.
inline double root3(double v) {
  if (!positiveNormal(v)) [[unlikely]] {
    if (v == 0 || !std::isfinite(v)) return v;
    if (v < 0) return -root3(-v);
    return root3(v * 0x1p162) * 0x1p-54;  // below the least normal
  }
  const Scaled s = scaled<3>(v);
  const auto [c, d] = rootAnchors.near(s);
  const double q =
      d *
      (1.0 / 3 +
       d * (-1.0 / 9 +
            d * (5.0 / 81 + d * (-10.0 / 243 +
                                 d * (22.0 / 729 + d * (-154.0 / 6561 + d * (2618.0 / 137781)))))));
  return (c.hi + (c.hi * q + c.lo)) * powerOfTwo(s.whole);
}

// m^(12/5) for m in [1, 32) as hi + lo, to about 106 bits: a guess of
// m^(-1/5), two Newton steps, then two steps for y^5 = m^12 with the
// residual in double-double; the second gives the low part.
Twin anchorPower(double m) {
  const Scaled s = scaled<5>(m);
  static constexpr double step[5] = {1, 0.8705505632961241, 0.757858283255199, 0.6597539553864471,
                                     0.5743491774985174};  // 2^(-r/5)
  const double u = unit(s.m, s.rest);
  double f = (1.31244 + u * (-0.456168 + u * (0.169557 + u * -0.0259837))) * step[s.rest];
  for (int k = 0; k < 2; ++k) {
    const double f2 = f * f;
    f = f * (6 - s.m * (f2 * f2 * f)) * 0.2;
  }
  const double mf = s.m * f;
  const Twin m2 = product(m, m), m4 = times(m2, m2), m12 = times(times(m4, m4), m4);
  auto correction = [&](double y) {
    const Twin y2 = product(y, y), y5 = times(times(y2, y2), Twin{y, 0});
    return -minus(y5, m12) / (5 * (y2.hi * y2.hi));
  };
  double y = mf * mf * mf;
  y += correction(y);
  return {y, correction(y)};
}

const Anchors<5, anchorPower> powerAnchors;

// t to the power 2.4 = 12 / 5 for t > 0. With t = m * 2^(5e), m in
// [1, 32), and a the anchor just below m: t^2.4 = a^2.4 (1 + d)^2.4 2^(12e)
// with d = (m - a) / a below 2^-8, where six terms of the binomial series
// reach below a hundredth of an ulp. Within about half an ulp.
inline double pow24(double t) {
  if (!positiveNormal(t)) [[unlikely]] {
    if (!std::isfinite(t) || t <= 0) return t > 0 ? t : 0;
    return 0;  // below the least normal: below 2^-2553 after the power
  }
  const Scaled s = scaled<5>(t);
  const auto [p, d] = powerAnchors.near(s);
  const double q =
      d * (2.4 + d * (1.68 + d * (0.224 + d * (-0.0336 + d * (0.010752 + d * -0.0046592)))));
  return scale(p.hi + (p.hi * q + p.lo), 12 * s.whole);
}

}  // namespace

double cubeRoot(double v) { return root3(v); }
double power24(double t) { return pow24(t); }

namespace {

inline double decode(double channel) {
  const double x = channel / 255;
  return x <= 0.04045 ? x / 12.92 : pow24((x + 0.055) / 1.055);
}

// Two doubles side by side, for two colours at once: each operation on a
// pair rounds each of them as the same operation on one double does.
using Pair = double __attribute__((vector_size(16)));

// Linear light to Oklab in its two steps: the cube roots of the three cone
// responses, with the exact root or estimateLab's, and their mix; V is a
// double or a Pair.
template <auto root, class V>
inline std::array<V, 3> conesOf(V lr, V lg, V lb) {
  return {root(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb),
          root(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb),
          root(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb)};
}

template <class V>
inline std::array<V, 3> mixed(const std::array<V, 3>& c) {
  const auto [l, m, s] = c;
  return {0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s};
}

inline Lab fromLinear(double lr, double lg, double lb) { return mixed(conesOf<root3>(lr, lg, lb)); }

// Decodings of the whole channel values, the common case, made by the same
// function as any other value.
struct Decoder {
  double table[256];
  Decoder() {
    for (int k = 0; k < 256; ++k) table[k] = decode(k);
  }
  double operator()(double x) const {
    if (x >= 0 && x <= 255) {
      const int k = static_cast<int>(x);
      if (k == x) return table[k];
    }
    return decode(x);
  }
};

const Decoder decoder;

// For estimateLab: the cube root with three terms of the series instead of
// seven, within 1e-11 of the value (relative).
inline double rootEstimate(double v) {
  if (!positiveNormal(v)) [[unlikely]]
    return root3(v);
  const Scaled s = scaled<3>(v);
  const auto [c, d] = rootAnchors.near(s);
  return c.hi * (1 + d * (1.0 / 3 + d * (-1.0 / 9 + d * (5.0 / 81)))) * powerOfTwo(s.whole);
}

// For estimateLab: the decoding of a channel value in [11, 255] from the
// cubic Taylor polynomial of the curve at its whole part k. The next term
// bounds what is left out: 0.0336 A^4 g(k)^-1.6 for A = 1 / (255 * 1.055)
// and g(k) = A k + 0.055 / 1.055, relative to g(k)^2.4 at most 8.6e-8 (at
// k = 11; less above). Below 11 the curve is linear or bends at 10.3, and
// those values are decoded as they are.
struct Curve {
  double term[256][4];
  Curve() {
    constexpr double A = 1 / (255 * 1.055);
    for (int k = 11; k < 256; ++k) {
      const double g = (k / 255.0 + 0.055) / 1.055, f = decode(k);
      term[k][0] = f;
      term[k][1] = 2.4 * A * f / g;
      term[k][2] = 1.68 * A * A * f / (g * g);
      term[k][3] = 0.224 * A * A * A * f / (g * g * g);
    }
  }
  double operator()(double x) const {
    if (!(x >= 11 && x <= 255)) return decoder(x);
    const int k = static_cast<int>(x);
    const double t = x - k, *c = term[k];
    return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
  }
};

const Curve curve;

// Each decoding is within 1e-7 of its value (relative, all positive), so
// each of l, m and s within 1e-7 too, their cube roots within 3.4e-8, and
// the three Oklab values, whose rows of weights sum to 1.01, 4.86 and 1.62
// in absolute value, within 5.22 * 3.4e-8 of the largest root in Euclidean
// distance; a little more covers the rounding of both forms.
inline double radiusOf(double l, double m, double s) {
  return 2e-7 * std::max({std::abs(l), std::abs(m), std::abs(s)}) + 1e-14;
}

inline LabEstimate estimated(double r, double g, double b) {
  const auto c = conesOf<rootEstimate>(curve(r), curve(g), curve(b));
  return {mixed(c), radiusOf(c[0], c[1], c[2])};
}

// The curve and the root of two values at once; a pair with a value the
// tables do not cover takes both one at a time.
inline Pair curves(double x0, double x1) {
  if (!(x0 >= 11 && x0 <= 255 && x1 >= 11 && x1 <= 255)) return Pair{curve(x0), curve(x1)};
  const int k0 = static_cast<int>(x0), k1 = static_cast<int>(x1);
  const double *c0 = curve.term[k0], *c1 = curve.term[k1];
  const Pair t = {x0 - k0, x1 - k1};
  return Pair{c0[0], c1[0]} +
         t * (Pair{c0[1], c1[1]} + t * (Pair{c0[2], c1[2]} + t * Pair{c0[3], c1[3]}));
}

inline Pair rootEstimates(Pair v) {
  if (!(positiveNormal(v[0]) && positiveNormal(v[1])))
    return Pair{rootEstimate(v[0]), rootEstimate(v[1])};
  const Scaled s0 = scaled<3>(v[0]), s1 = scaled<3>(v[1]);
  const auto [c0, d0] = rootAnchors.near(s0);
  const auto [c1, d1] = rootAnchors.near(s1);
  const Pair d = {d0, d1};
  return Pair{c0.hi, c1.hi} * (1 + d * (1.0 / 3 + d * (-1.0 / 9 + d * (5.0 / 81)))) *
         Pair{powerOfTwo(s0.whole), powerOfTwo(s1.whole)};
}

}  // namespace

double linearLight(double channel) { return decode(channel); }

LabEstimate estimateLab(double r, double g, double b) { return estimated(r, g, b); }

std::array<LabEstimate, 2> estimateLabs(const double a[3], const double b[3]) {
  const auto c = conesOf<rootEstimates>(curves(a[0], b[0]), curves(a[1], b[1]), curves(a[2], b[2]));
  const auto lab = mixed(c);
  return {LabEstimate{{lab[0][0], lab[1][0], lab[2][0]}, radiusOf(c[0][0], c[1][0], c[2][0])},
          LabEstimate{{lab[0][1], lab[1][1], lab[2][1]}, radiusOf(c[0][1], c[1][1], c[2][1])}};
}

Lab labOfLinear(double lr, double lg, double lb) { return fromLinear(lr, lg, lb); }

Lab labOfChannels(double r, double g, double b) {
  return fromLinear(decoder(r), decoder(g), decoder(b));
}

}  // namespace detail

std::array<double, 3> lab(double r, double g, double b) { return detail::labOfChannels(r, g, b); }

}  // namespace vemra
