// The engine's wasm surface: the only file that knows it is built for wasm.
// frontend/engine.js copies the input into memory from `alloc`, calls
// `convert` and copies the answer out before the next call replaces it.
#include <cstdlib>
#include <cstring>

#include "vemra/engine.hpp"

namespace {

double labResult[3];

// Where the last conversion's grid or error text lies.
struct Reply {
  const std::int16_t* grid;
  std::int32_t cells;
  const char* error;
  std::int32_t errorLength;
};
vemra::Converted last;
Reply reply;

// w × h, or none when either side is not positive.
std::size_t area(int w, int h) { return w > 0 && h > 0 ? std::size_t(w) * std::size_t(h) : 0; }

template <class T>
std::vector<T> copied(const T* from, std::size_t count) {
  return from ? std::vector<T>(from, from + count) : std::vector<T>();
}

}  // namespace

extern "C" {

__attribute__((export_name("alloc"))) void* wasm_alloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }

__attribute__((export_name("release"))) void wasm_release(void* at) { std::free(at); }

__attribute__((export_name("lab"))) double* wasm_lab(double r, double g, double b) {
  const auto c = vemra::lab(r, g, b);
  std::memcpy(labResult, c.data(), sizeof labResult);
  return labResult;
}

// Texts arrive as codes: their position among the known names, one past the
// last for any other text (see engine.js).
__attribute__((export_name("convert"))) const Reply* wasm_convert(
    int w, int h, const std::uint8_t* data, const std::uint8_t* palette, int colours, const std::int32_t* allow,
    int allowed, int method, int anime, int difficulty, int protect, double strength, int maxColors, int profile,
    double tolerance, int dither, double contrast, double bright, int remove, int clean, const std::uint8_t* strokes,
    const std::uint8_t* coverage) {
  const std::size_t n = area(w, h);
  vemra::ConvertInput in;
  in.w = w;
  in.h = h;
  in.data = copied(data, 4 * n);
  for (int k = 0; k < colours; ++k) in.palette.push_back({palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]});
  in.allow = copied(allow, std::size_t(allowed > 0 ? allowed : 0));
  in.method = static_cast<vemra::Method>(method);
  in.anime = anime != 0;
  in.difficulty = static_cast<vemra::Difficulty>(difficulty);
  in.protect = protect != 0;
  in.strength = strength;
  in.maxColors = maxColors;
  in.profile = static_cast<vemra::Profile>(profile);
  in.tolerance = tolerance;
  in.dither = static_cast<vemra::Dither>(dither);
  in.contrast = contrast;
  in.bright = bright;
  in.remove = remove != 0;
  in.clean = clean != 0;
  in.strokes = copied(strokes, n);
  in.coverage = copied(coverage, 4 * n);
  last = vemra::convert(in);
  reply = {last.grid.data(), static_cast<std::int32_t>(last.grid.size()), last.error.data(),
           static_cast<std::int32_t>(last.error.size())};
  return &reply;
}
}

// Source sampling. areaGrid's answer stays in `averaged` until the next call;
// the page copies it out at once.
namespace {
std::vector<std::uint8_t> averaged;
}

extern "C" {

__attribute__((export_name("areaGrid"))) const std::uint8_t* wasm_areaGrid(
    const std::uint8_t* data, int width, int height, int w, int h, std::uint8_t* strokes) {
  const std::size_t pixels = area(width, height), n = area(w, h);
  averaged = vemra::areaGrid({data, 4 * pixels}, width, height, w, h,
                             strokes ? std::span<std::uint8_t>(strokes, n) : std::span<std::uint8_t>());
  return averaged.data();
}

__attribute__((export_name("sampleStrokes"))) void wasm_sampleStrokes(std::uint8_t* out, const std::uint8_t* means,
                                                                       std::uint8_t* strokes, int w, int h) {
  const std::size_t n = area(w, h);
  vemra::sampleStrokes({out, 4 * n}, {means, 4 * n}, {strokes, n}, w, h);
}
}
