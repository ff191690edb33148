// A grid as the engine's command-line tools print it: a row a line, cells
// separated by one space.
#pragma once

#include <cstdio>
#include <string>

#include "vemra/engine.hpp"

inline void printGrid(const vemra::Grid& grid, int w, int h) {
  std::string out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x) out += ' ';
      out += std::to_string(grid[std::size_t(y) * w + x]);
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}
