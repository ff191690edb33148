// The engine's wasm surface in one table: the order of every export's
// arguments, the layout of convert's reply and the codes of convert's texts.
// exports.cpp declares its functions from these lists and checks the
// engine's enums against them at compile time; frontend/engine.js carries
// the same table (`engineSurface`), and tests/web/surface.test.js holds it
// to this file. Change both together.
#pragma once

#include <string_view>

// Each export's arguments in order, as X(name, kind). What a kind passes:
//   whole, flag (0 or 1), code (a text's place in its list below): one i32
//   number: one f64
//   pixels, cells4, cells1: the address of 4 bytes per picture pixel, of 4 or
//     of 1 byte per cell; 0 for an absent optional array
//   colours: the address of 3 bytes (red, green, blue) per entry, then the count
//   indices: the address of 32-bit whole numbers, then the count
// convert's names are the ConvertInput fields they fill.
#define VEMRA_CONVERT(X) \
  X(w, whole)            \
  X(h, whole)            \
  X(data, cells4)        \
  X(palette, colours)    \
  X(allow, indices)      \
  X(method, code)        \
  X(anime, flag)         \
  X(difficulty, code)    \
  X(protect, flag)       \
  X(strength, number)    \
  X(maxColors, whole)    \
  X(profile, code)       \
  X(tolerance, number)   \
  X(dither, code)        \
  X(contrast, number)    \
  X(bright, number)      \
  X(remove, flag)        \
  X(clean, flag)         \
  X(strokes, cells1)     \
  X(coverage, cells4)

#define VEMRA_LAB(X) \
  X(r, number)       \
  X(g, number)       \
  X(b, number)

#define VEMRA_AREA_GRID(X) \
  X(data, pixels)          \
  X(width, whole)          \
  X(height, whole)         \
  X(w, whole)              \
  X(h, whole)              \
  X(strokes, cells1)

#define VEMRA_SAMPLE_STROKES(X) \
  X(out, cells4)                \
  X(means, cells4)              \
  X(strokes, cells1)            \
  X(w, whole)                   \
  X(h, whole)

// convert's reply: 32-bit fields in this order, X(name).
#define VEMRA_CONVERT_REPLY(X) \
  X(grid)                      \
  X(cells)                     \
  X(error)                     \
  X(errorLength)

namespace vemra::surface {

// The texts a code argument stands for, by code. A given text that is in
// no list has the list's `unknown` code; an absent or empty text has 0.
inline constexpr std::string_view methods[] = {"", "cartoon", "photo", "strong", "raw"};
inline constexpr int unknownMethod = 5;
inline constexpr std::string_view difficulties[] = {"", "easy", "detail"};
inline constexpr int unknownDifficulty = 3;
inline constexpr std::string_view profiles[] = {"", "face", "pet"};
inline constexpr int unknownProfile = 0;
inline constexpr std::string_view dithers[] = {"", "fs", "at"};
inline constexpr int unknownDither = 3;

}  // namespace vemra::surface
