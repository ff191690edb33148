// Small pictures drawn as ASCII art for the engine's tests: each letter is a
// colour of a test palette, '-' a transparent cell. Grids are drawn back the
// same way, '-' for an empty cell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vemra/engine.hpp"

namespace fixture {

struct Ink {
  char letter;
  vemra::Rgb colour;
  std::uint8_t alpha = 255;
};

// The default palette, by swatch index.
inline const std::vector<Ink> inks = {
    {'.', {255, 255, 255}}, {'#', {0, 0, 0}},      {'r', {220, 30, 30}},   {'g', {30, 180, 60}},
    {'b', {30, 60, 200}},   {'y', {240, 220, 40}}, {'o', {128, 128, 128}},
};

using Art = std::vector<std::string>;

// The picture of art with the colours of palette, all of them allowed, on
// the direct path with nearest colour only unless the test says otherwise.
inline vemra::ConvertInput picture(const Art& art, const std::vector<Ink>& palette = inks) {
  vemra::ConvertInput in;
  in.w = static_cast<int>(art[0].size());
  in.h = static_cast<int>(art.size());
  in.method = vemra::Method::raw;
  for (const auto& ink : palette) in.palette.push_back(ink.colour);
  for (int s = 0; s < static_cast<int>(palette.size()); ++s) in.allow.push_back(s);
  for (const auto& row : art)
    for (const char c : row) {
      if (c == '-') {
        in.data.insert(in.data.end(), {255, 255, 255, 0});
        continue;
      }
      const Ink* ink = nullptr;
      for (const auto& k : palette)
        if (k.letter == c) ink = &k;
      if (!ink) throw std::invalid_argument(std::string("no ink ") + c);
      in.data.insert(in.data.end(), {ink->colour.r, ink->colour.g, ink->colour.b, ink->alpha});
    }
  return in;
}

inline Art drawn(const vemra::Grid& grid, int w, const std::vector<Ink>& palette = inks) {
  Art art;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (i % w == 0) art.emplace_back();
    art.back() += grid[i] < 0 ? '-' : palette.at(grid[i]).letter;
  }
  return art;
}

// The grid of a conversion, drawn; a failed conversion draws its error.
inline Art converted(const vemra::ConvertInput& in, const std::vector<Ink>& palette = inks) {
  const auto out = vemra::convert(in);
  if (!out.ok()) return {out.error};
  return drawn(out.grid, in.w, palette);
}

}  // namespace fixture
