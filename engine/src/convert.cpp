// The conversion entry: checks the input, prepares the working values, runs
// the shared preparation and then the fit path or the direct path.
#include <cmath>
#include <string>

#include "detail.hpp"

namespace vemra {

namespace detail {

namespace {
// The first step of this conversion that this build lacks. One conversion
// runs on one thread, so a thread-local slot carries it back to convert.
thread_local const char* absent = nullptr;
}  // namespace

void missing(const char* step) {
  if (absent == nullptr) absent = step;
}

namespace {

int spread(int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}); }

}  // namespace

// A grey-scale drawing: every present sample has a channel spread of at most
// 6. Its allowed swatches narrow to the neutral ones when those reach from
// black-like to white-like.
bool narrowToNeutral(Working& work) {
  for (int i = 0; i < work.n; ++i) {
    const auto* s = &work.source[4 * i];
    if (s[3] >= visibleAlpha && spread(s[0], s[1], s[2]) > 6) return false;
  }
  std::vector<int> neutral;
  bool dark = false, light = false;
  for (const int s : work.allow) {
    const Rgb c = work.rgb[s];
    if (spread(c.r, c.g, c.b) > 12) continue;
    neutral.push_back(s);
    dark = dark || std::max({c.r, c.g, c.b}) < 80;
    light = light || std::min({c.r, c.g, c.b}) > 225;
  }
  if (dark && light) work.allow = std::move(neutral);
  return true;
}

namespace {

Grid fitPath(Working& work, const ConvertInput& in) {
  const bool mono =
      in.method == Method::cartoon && in.difficulty == Difficulty::easy && narrowToNeutral(work);
  Grid grid = fitPalette(work.buffer, work.w, work.h, work.rgb, work.labs, work.allow, in.maxColors,
                         in.strength, in.protect, in.clean, work.adj, work.each, in.method,
                         in.anime, in.difficulty);
  if (absent || !((in.anime || mono) && in.difficulty == Difficulty::easy)) return grid;

  const Bytes strokes = in.strokes;
  if (in.protect && in.maxColors != 1 &&
      paperInk(grid, work.w, work.h, work.source, work.adj, strokes, work.rgb, work.allow,
               work.each))
    return grid;
  if (absent) return grid;
  if (mono && denseInk(grid, work.w, work.h, work.source, work.adj, strokes, work.rgb, work.allow,
                       in.maxColors, work.each, in.protect))
    return grid;
  if (absent || !in.anime) return grid;

  joinInk(grid, work.w, work.each, work.rgb, work.source, work.adj, in.protect);
  if (absent) return grid;
  settleIslands(grid, work.w, work.each, work.rgb, work.source, work.adj, in.protect);
  if (absent) return grid;
  trimNeutralShades(grid, work.each, work.rgb, work.source, work.adj);
  if (absent) return grid;
  finishAnime(grid, work.w, work.h, work.each, work.rgb, work.source, work.adj, in.protect,
              strokes);
  if (absent) return grid;
  consolidate(grid, work.rgb, work.source, work.adj, work.each, strokes);
  if (absent) return grid;
  refit(grid, work.rgb, work.allow, work.source, work.adj);
  return grid;
}

}  // namespace

// The fit path needs no diffusion, some candidates and a method or level
// that asks for a fitted palette.
bool takesFitPath(const ConvertInput& in) {
  if (in.dither != Dither::none || in.allow.empty()) return false;
  const bool levelled = in.difficulty != Difficulty::middle;
  return in.method == Method::photo ||
         (in.method == Method::cartoon && (in.anime || in.maxColors > 0 || levelled)) ||
         (levelled && in.method != Method::raw);
}

}  // namespace detail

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
  return Rgb{static_cast<std::uint8_t>(v[0] * 16 + v[1]),
             static_cast<std::uint8_t>(v[2] * 16 + v[3]),
             static_cast<std::uint8_t>(v[4] * 16 + v[5])};
}

Method methodNamed(std::string_view text) {
  if (text.empty()) return Method::none;
  if (text == "cartoon") return Method::cartoon;
  if (text == "photo") return Method::photo;
  if (text == "strong") return Method::strong;
  if (text == "raw") return Method::raw;
  return Method::other;
}

Difficulty difficultyNamed(std::string_view text) {
  if (text.empty()) return Difficulty::middle;
  if (text == "easy") return Difficulty::easy;
  if (text == "detail") return Difficulty::detail;
  return Difficulty::other;
}

Profile profileNamed(std::string_view text) {
  if (text == "face") return Profile::face;
  if (text == "pet") return Profile::pet;
  return Profile::none;
}

Dither ditherNamed(std::string_view text) {
  if (text.empty()) return Dither::none;
  if (text == "fs") return Dither::fs;
  if (text == "at") return Dither::at;
  return Dither::other;
}

std::string validate(const ConvertInput& in) {
  using std::to_string;
  if (in.w < 1 || in.w > maxSide || in.h < 1 || in.h > maxSide)
    return "convert: w and h must be whole numbers from 1 to " + to_string(maxSide) + ", not " +
           to_string(in.w) + " and " + to_string(in.h);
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
  if (in.maxColors < 0)
    return "convert: maxColors must be 0 (no cap) or more, not " + to_string(in.maxColors);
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
  for (const auto& [name, value] : numbers)
    if (!std::isfinite(value)) return std::string("convert: ") + name + " must be a number";
  return {};
}

Converted convert(const ConvertInput& in) {
  using namespace detail;
  if (auto trouble = validate(in); !trouble.empty()) return {{}, std::move(trouble)};
  absent = nullptr;

  Working work;
  work.w = in.w;
  work.h = in.h;
  work.n = in.w * in.h;
  work.each = Each{in.w, in.h};
  work.adj = Adj(in.contrast, in.bright);
  work.rgb = in.palette;
  work.labs.reserve(in.palette.size());
  for (const Rgb& c : in.palette) work.labs.push_back(labOf(c));
  work.buffer.assign(in.data.begin(), in.data.end());
  work.allow = in.allow;
  work.data = in.data;
  work.source = in.coverage.empty() ? Bytes(in.data) : Bytes(in.coverage);

  if (in.remove) floodBackdrop(work.buffer, work.data, work.w, work.h, work.each, in.tolerance);
  if (in.profile != Profile::none)
    filterProfile(work.buffer, work.data, work.n, work.each, in.profile);

  Grid grid = takesFitPath(in) ? fitPath(work, in) : directPath(work, in);
  if (absent) return {{}, std::string("convert: this build of the engine lacks ") + absent};
  return {std::move(grid), {}};
}

}  // namespace vemra
