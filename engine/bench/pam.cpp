// vemra_pam: one conversion of a PAM picture as a whole process, for timing
// side by side with ImageMagick and pngquant (bench/compare).
//
// Usage: vemra_pam picture.pam palette.tsv method dither maxColors strength [repeat]
//   picture.pam  P7, MAXVAL 255, DEPTH 3 (RGB) or 4 (RGB_ALPHA)
//   palette.tsv  lines "code<TAB>#RRGGBB"; "#" lines are comments; all allowed
//   method       raw, cartoon, ... (fit methods run with protect on)
//   dither       none, fs, ...
// The grid goes to standard output, one row of swatch indices per line. With
// repeat > 1 the conversion runs that many times and the fastest one's time
// goes to standard error as "<ms> ms": on a shared machine the slow runs are
// other work's, not the engine's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vemra/engine.hpp"
#include "../tools/grid_text.hpp"

namespace {

bool fail(const std::string& why) {
  std::cerr << "vemra_pam: " << why << "\n";
  return false;
}

bool readPam(const char* path, vemra::ConvertInput& in) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(std::string("cannot read ") + path);
  std::string line;
  if (!std::getline(file, line) || line != "P7") return fail("not a PAM file (P7)");
  int depth = 0, maxval = 0;
  while (std::getline(file, line) && line != "ENDHDR") {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name == "WIDTH") words >> in.w;
    if (name == "HEIGHT") words >> in.h;
    if (name == "DEPTH") words >> depth;
    if (name == "MAXVAL") words >> maxval;
  }
  if (line != "ENDHDR") return fail("PAM header without ENDHDR");
  if (in.w <= 0 || in.h <= 0 || maxval != 255 || (depth != 3 && depth != 4))
    return fail("only 8-bit RGB or RGBA PAM pictures");
  const std::size_t cells = std::size_t(in.w) * in.h;
  std::vector<std::uint8_t> raw(cells * depth);
  if (!file.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size())))
    return fail("PAM picture shorter than its header says");
  in.data.resize(cells * 4);
  for (std::size_t i = 0; i < cells; ++i) {
    for (int c = 0; c < 3; ++c) in.data[4 * i + c] = raw[depth * i + c];
    in.data[4 * i + 3] = depth == 4 ? raw[depth * i + 3] : 255;
  }
  return true;
}

bool readPalette(const char* path, vemra::ConvertInput& in) {
  std::ifstream file(path);
  if (!file) return fail(std::string("cannot read ") + path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code, hex;
    if (!std::getline(fields, code, '\t') || !(fields >> hex)) return fail("bad palette line: " + line);
    const auto colour = vemra::parseColour(hex);
    if (!colour) return fail("palette: not a colour #RRGGBB: " + hex);
    in.allow.push_back(int(in.palette.size()));
    in.palette.push_back(*colour);
  }
  return !in.palette.empty() || fail("empty palette");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8)
    return fail("usage: vemra_pam picture.pam palette.tsv method dither maxColors strength [repeat]"), 2;
  vemra::ConvertInput in;
  if (!readPam(argv[1], in) || !readPalette(argv[2], in)) return 1;
  in.method = vemra::methodNamed(argv[3]);
  in.dither = std::string(argv[4]) == "none" ? vemra::Dither::none : vemra::ditherNamed(argv[4]);
  in.maxColors = std::atoi(argv[5]);
  in.strength = std::atof(argv[6]);
  in.protect = std::string(argv[3]) != "raw";
  const int repeat = argc == 8 ? std::max(1, std::atoi(argv[7])) : 1;
  vemra::Converted result;
  std::vector<double> times;
  for (int k = 0; k < repeat; ++k) {
    const auto start = std::chrono::steady_clock::now();
    result = vemra::convert(in);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (!result.ok()) return fail(result.error), 1;
  if (repeat > 1) {
    std::fprintf(stderr, "%.2f ms\n", *std::min_element(times.begin(), times.end()));
  }
  printGrid(result.grid, in.w, in.h);
  return 0;
}
