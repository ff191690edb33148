// Window geometry: sizes in units of 1/96 inch and where a window is centred.
#pragma once

namespace vusk {

// A size s in 1/96 inch on a display of d dots per inch: (d * s + 48) / 96, rounded down.
constexpr int devicePixels(int size, int dotsPerInch) { return (dotsPerInch * size + 48) / 96; }

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window keeps its size on a smaller work area and stays centred,
// reaching past both edges alike.
constexpr Area centred(const Area& workArea, int width, int height) {
  const auto half = [](int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); };
  return {workArea.x + half(workArea.width - width), workArea.y + half(workArea.height - height),
          width, height};
}

}  // namespace vusk
