// A grid as the palette fit might leave it, with the source picture it came
// from, for the tests of the easy branch's steps. Both are ASCII art: the
// grid in the letters of its swatches ('-' an empty cell), the source in
// letters of its own colours or of the swatches' ('-' there reads as white).
// Every swatch is allowed, in palette order.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail.hpp"
#include "fixture.hpp"

namespace fixture {

struct Scene {
  vemra::ConvertInput input;
  vemra::detail::Working work;
  vemra::Grid grid;
  std::vector<Ink> swatches;

  // strokes: '1' marks a cell of a sampled thin stroke; none for no mask.
  Scene(const Art& cells, const std::vector<Ink>& palette, const Art& source = {},
        const std::map<char, vemra::Rgb>& colours = {}, const Art& strokes = {})
      : swatches(palette) {
    const Art& picture = source.empty() ? cells : source;
    input.w = static_cast<int>(cells[0].size());
    input.h = static_cast<int>(cells.size());
    for (const Ink& ink : palette) {
      input.allow.push_back(static_cast<int>(input.palette.size()));
      input.palette.push_back(ink.colour);
    }
    for (const auto& row : picture)
      for (const char c : row) {
        const vemra::Rgb v = c == '-' ? vemra::Rgb{255, 255, 255} : colourOf(c, colours);
        input.data.insert(input.data.end(), {v.r, v.g, v.b, 255});
      }
    for (const auto& row : strokes)
      for (const char c : row) input.strokes.push_back(c == '1');
    for (const auto& row : cells)
      for (const char c : row) grid.push_back(c == '-' ? -1 : swatchOf(c));
    work = vemra::detail::prepare(input);
  }
  Scene(const Scene&) = delete;  // work points into input
  Scene& operator=(const Scene&) = delete;

  Art drawn() const { return fixture::drawn(grid, input.w, swatches); }

 private:
  std::int16_t swatchOf(char letter) const {
    for (std::size_t s = 0; s < swatches.size(); ++s)
      if (swatches[s].letter == letter) return static_cast<std::int16_t>(s);
    throw std::invalid_argument(std::string("no swatch ") + letter);
  }
  vemra::Rgb colourOf(char letter, const std::map<char, vemra::Rgb>& colours) const {
    if (const auto it = colours.find(letter); it != colours.end()) return it->second;
    return swatches[swatchOf(letter)].colour;
  }
};

// One case of a step that reworks the grid in place: the grid it leaves.
struct StepCase {
  const char* name;
  Art cells;
  Art source;  // empty: the cells' own colours
  bool protect;
  Art expected;
  Art strokes = {};  // empty: no stroke mask
};

using Step = std::function<void(vemra::Grid&, const vemra::detail::Working&, bool)>;

inline void checkSteps(const Step& step, const std::vector<StepCase>& cases,
                       const std::vector<Ink>& palette, const std::map<char, vemra::Rgb>& colours = {}) {
  for (const auto& c : cases) {
    Scene scene(c.cells, palette, c.source, colours, c.strokes);
    step(scene.grid, scene.work, c.protect);
    EXPECT_EQ(scene.drawn(), c.expected) << c.name;
  }
}

}  // namespace fixture
