// The pattern engine: a picture sampled to one colour per cell becomes a grid
// of swatch indices of one palette.
#pragma once

#include <array>

namespace vemra {

// sRGB channels on the 0..255 scale (fractions allowed) to Oklab [L, a, b].
std::array<double, 3> lab(double r, double g, double b);

}  // namespace vemra
