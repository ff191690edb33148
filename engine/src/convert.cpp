// The conversion entry: checks the input, prepares the working values, runs
// the shared preparation and then the fit path or the direct path.
#include <cmath>
#include <string>
#include <vector>

#include "detail.hpp"

namespace vemra {

namespace detail {

// The fit path needs no diffusion, some candidates and a method or level
// that asks for a fitted palette.
bool takesFitPath(const ConvertInput& in) {
  // With no candidates even a photo goes to the direct path, where nearestColours returns a grid
  // of -1 only.
  if (in.dither != Dither::none || in.allow.empty()) return false;
  const bool levelled = in.difficulty != Difficulty::middle;
  // Photo qualifies at every level and raw at none. A plain cartoon at the middle level without
  // anime or a colour cap stays direct, while maxColors = 8 alone moves it here.
  return in.method == Method::photo ||
         (in.method == Method::cartoon && (in.anime || in.maxColors > 0 || levelled)) ||
         (levelled && in.method != Method::raw);
}

}  // namespace detail

// Accepts exactly "#" and six hex digits in either case; short forms such as "#1af" give nullopt.
std::optional<Rgb> parseColour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int v[6];
  for (int k = 0; k < 6; ++k)
    if ((v[k] = digit(text[k + 1])) < 0) return std::nullopt;
  // Each pair is high digit first: "1a" gives 1 * 16 + 10 = 26.
  return Rgb{static_cast<std::uint8_t>(v[0] * 16 + v[1]),
             static_cast<std::uint8_t>(v[2] * 16 + v[3]),
             static_cast<std::uint8_t>(v[4] * 16 + v[5])};
}

// Returns the message of the first rule broken, or an empty string when the input is usable. The
// order matters: later checks rely on the sizes and indices that earlier ones have settled.
std::string validate(const ConvertInput& in) {
  using std::to_string;
  if (in.w < 1 || in.w > maxSide || in.h < 1 || in.h > maxSide)
    return "convert: w and h must be whole numbers from 1 to " + to_string(maxSide) + ", not " +
           to_string(in.w) + " and " + to_string(in.h);
  // Widened before multiplying, so the product is not formed in int; the range check above has
  // already ruled out negative sides.
  const std::size_t n = static_cast<std::size_t>(in.w) * in.h;
  if (in.data.size() != 4 * n)
    return "convert: data holds " + to_string(in.data.size()) + " bytes, w × h × 4 is " +
           to_string(4 * n);
  if (in.palette.size() > maxPalette)
    return "convert: the palette has " + to_string(in.palette.size()) + " colours, at most " +
           to_string(maxPalette) + " are allowed";
  for (const int s : in.allow)
    if (s < 0 || static_cast<std::size_t>(s) >= in.palette.size())
      return "convert: allow names swatch " + to_string(s) + ", the palette has " +
             to_string(in.palette.size());
  // Repeats would only multiply the work (a list of 29,100 asked the direct
  // path for 13 GB).
  if (in.allow.size() > in.palette.size())
    return "convert: allow lists " + to_string(in.allow.size()) + " swatches, the palette has " +
           to_string(in.palette.size());
  // Indexing by s is in bounds only because the loop over allow above has rejected swatches
  // outside the palette.
  std::vector<bool> listed(in.palette.size(), false);
  for (const int s : in.allow) {
    if (listed[s]) return "convert: allow lists swatch " + to_string(s) + " twice";
    listed[s] = true;
  }
  if (in.maxColors < 0)
    return "convert: maxColors must be 0 (no cap) or more, not " + to_string(in.maxColors);
  // An empty mask is valid and means no cell is a stroke.
  if (!in.strokes.empty() && in.strokes.size() != n)
    return "convert: strokes holds " + to_string(in.strokes.size()) + " bytes, w × h is " +
           to_string(n);
  if (!in.coverage.empty() && in.coverage.size() != 4 * n)
    return "convert: coverage holds " + to_string(in.coverage.size()) + " bytes, w × h × 4 is " +
           to_string(4 * n);
  const std::pair<const char*, double> numbers[] = {{"strength", in.strength},
                                                    {"tolerance", in.tolerance},
                                                    {"contrast", in.contrast},
                                                    {"bright", in.bright}};
  // Infinities are refused as well as NaN: an infinite contrast would turn the channel value 128
  // into 0 times infinity in Adj.
  for (const auto& [name, value] : numbers)
    if (!std::isfinite(value)) return std::string("convert: ") + name + " must be a number";
  return {};
}

namespace detail {

Working prepare(const ConvertInput& in) {
  Working work;
  work.w = in.w;
  work.h = in.h;
  work.n = in.w * in.h;
  work.each = Each{in.w, in.h};
  work.adj = Adj(in.contrast, in.bright);
  // Needs adj set first. With contrast 50 and bright 10, entry 200 becomes 72 * 1.5 + 128 + 10 =
  // 246.
  for (int v = 0; v < 256; ++v) work.toned[v] = work.adj(v);
  work.rgb = in.palette;
  work.labs.reserve(in.palette.size());
  for (const Rgb& c : in.palette) work.labs.push_back(labOf(c));
  // The copy holds unadjusted values, so steps reading it apply adj themselves, unlike tone, which
  // looks up toned.
  work.buffer.assign(in.data.begin(), in.data.end());
  work.allow = in.allow;
  work.data = in.data;
  work.source = in.coverage.empty() ? Bytes(in.data) : Bytes(in.coverage);
  work.strokes = in.strokes;
  return work;
}

}  // namespace detail

Converted convert(const ConvertInput& in) {
  using namespace detail;
  if (auto trouble = validate(in); !trouble.empty()) return {{}, std::move(trouble)};

  Working work = prepare(in);
  // The flood runs before the filter because it zeroes alpha in the buffer, and filterProfile
  // skips such cells both as targets and as neighbours.
  if (in.remove) floodBackdrop(work, in.tolerance);
  if (in.profile != Profile::none) filterProfile(work, in.profile);

  return {takesFitPath(in) ? fitPath(work, in) : directPath(work, in), {}};
}

}  // namespace vemra
