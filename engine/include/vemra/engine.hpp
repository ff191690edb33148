// The pattern engine: a picture sampled to one colour per cell becomes a grid
// of swatch indices of one palette. `lab` is the colour space the whole
// system measures in; `convert` is the one entry of a conversion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

// sRGB channels on the 0..255 scale (fractions allowed) to Oklab [L, a, b].
// Built from exact IEEE operations only, so every build gives the same bits.
std::array<double, 3> lab(double r, double g, double b);

// One swatch index per cell, row-major, -1 for an empty cell.
using Grid = std::vector<std::int16_t>;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// "#RRGGBB" (either case) to its channels; nothing for any other text.
std::optional<Rgb> parseColour(std::string_view text);

// Texts of the input as the engine tells them apart. `other` stands for any
// text that is given but names none of the known values: it still counts as
// given (a method other than "raw" snaps fringes, a dither other than "fs"
// or "at" keeps the fit path away but diffuses nothing).
enum class Method { none, cartoon, photo, strong, raw, other };
enum class Difficulty { middle, easy, detail, other };
enum class Profile { none, face, pet };
enum class Dither { none, fs, at, other };

constexpr Method methodNamed(std::string_view text) {
  if (text.empty()) return Method::none;
  if (text == "cartoon") return Method::cartoon;
  if (text == "photo") return Method::photo;
  if (text == "strong") return Method::strong;
  if (text == "raw") return Method::raw;
  return Method::other;
}

constexpr Difficulty difficultyNamed(std::string_view text) {
  if (text.empty()) return Difficulty::middle;
  if (text == "easy") return Difficulty::easy;
  if (text == "detail") return Difficulty::detail;
  return Difficulty::other;
}

constexpr Profile profileNamed(std::string_view text) {
  if (text == "face") return Profile::face;
  if (text == "pet") return Profile::pet;
  return Profile::none;
}

constexpr Dither ditherNamed(std::string_view text) {
  if (text.empty()) return Dither::none;
  if (text == "fs") return Dither::fs;
  if (text == "at") return Dither::at;
  return Dither::other;
}

// Largest grid side and palette the engine accepts, and the largest side of
// a picture that the sampling reads.
inline constexpr int maxSide = 500;
inline constexpr int maxPalette = 291;
inline constexpr int maxPictureSide = 1 << 15;

// Everything one conversion needs. Fields left at their defaults behave as
// absent fields of the page's record.
struct ConvertInput {
  int w = 0, h = 0;
  std::vector<std::uint8_t> data;  // RGBA per cell, w * h * 4
  std::vector<Rgb> palette;        // the whole palette, by swatch index
  std::vector<int> allow;          // candidate swatches; order decides ties
  Method method = Method::none;
  bool anime = false;
  Difficulty difficulty = Difficulty::middle;
  bool protect = false;
  double strength = 0;
  int maxColors = 0;  // 0: no cap
  Profile profile = Profile::none;
  double tolerance = 43;
  Dither dither = Dither::none;
  double contrast = 0;  // percent
  double bright = 0;    // added to each channel
  bool remove = false;
  bool clean = false;
  std::vector<std::uint8_t> strokes;   // one per cell, or empty when absent
  std::vector<std::uint8_t> coverage;  // RGBA per cell, or empty when absent
};

// A conversion's answer: the grid, or why the input cannot be converted.
struct Converted {
  Grid grid;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Checks the input's sizes and indices; empty when it can be converted.
std::string validate(const ConvertInput& input);

Converted convert(const ConvertInput& input);

}  // namespace vemra

// Source sampling: the page's per-cell samples of a picture.
namespace vemra {

// The exact area average of an RGBA picture of width x height pixels into
// w x h cells (RGBA per cell). A strokes span of w * h bytes, when given, is
// filled with each cell's dark coverage, 0..255. Nothing (an empty grid)
// for sides out of range (1 to maxPictureSide, 1 to maxSide) or spans too
// short.
std::vector<std::uint8_t> areaGrid(std::span<const std::uint8_t> data, int width, int height, int w,
                                   int h, std::span<std::uint8_t> strokes = {});

// Turns the dark coverage in strokes into the thin-stroke mask (1 on a
// stroke) and darkens the stroke cells of out, judged by the averages means.
// Does nothing for sides out of 1 to maxSide or spans too short.
void sampleStrokes(std::span<std::uint8_t> out, std::span<const std::uint8_t> means,
                   std::span<std::uint8_t> strokes, int w, int h);

}  // namespace vemra
