// vemra_grid: runs one conversion natively and prints its grid, so that the
// wasm build's grids can be checked against the native build's.
//
// Usage: vemra_grid [input file]   (standard input when none is given)
//        vemra_grid --lab          (lines "r g b" in, lines "L a b" out)
//
// The input is one field per line, a name and its values separated by
// spaces; a line starting with "#" is a comment. Fields left out are absent:
//   w 3
//   h 2
//   data 255 0 0 255 ...          (w * h * 4 numbers, RGBA per cell)
//   palette #FF0000 #00FF00       (display colours by swatch index)
//   allow 0 1
//   method strong                 (also difficulty, profile, dither)
//   anime 1                       (also protect, remove, clean: 0 or 1)
//   strength 30                   (also maxColors, tolerance, contrast, bright)
//   strokes 0 1 ...               (w * h numbers)
//   coverage ...                  (w * h * 4 numbers)
// The output is the grid, one row of swatch indices (-1 empty) per line.
// A bad input or a failed conversion prints the reason and exits with 1.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "vemra/engine.hpp"
#include "grid_text.hpp"

namespace {

using vemra::ConvertInput;

bool fail(const std::string& why) {
  std::cerr << "vemra_grid: " << why << "\n";
  return false;
}

template <class T>
bool numbers(std::istringstream& line, std::vector<T>& out, const std::string& name) {
  long long v;
  while (line >> v) {
    if (sizeof(T) == 1 && (v < 0 || v > 255)) return fail(name + " values must be bytes");
    out.push_back(static_cast<T>(v));
  }
  return line.eof() || fail(name + ": not a number list");
}

bool read(std::istream& from, ConvertInput& in) {
  std::string text;
  while (std::getline(from, text)) {
    std::istringstream line(text);
    std::string name;
    if (!(line >> name) || name[0] == '#') continue;
    std::string word;
    auto one = [&]() -> std::string {
      std::string value;
      line >> value;
      return value;
    };
    auto number = [&](double& out) {
      const std::string value = one();
      try {
        std::size_t used = 0;
        out = std::stod(value, &used);
        return used == value.size() || fail(name + ": not a number: " + value);
      } catch (...) {
        return fail(name + ": not a number: " + value);
      }
    };
    auto whole = [&](int& out) {
      double v = 0;
      if (!number(v)) return false;
      out = static_cast<int>(v);
      return out == v || fail(name + ": not a whole number");
    };
    auto flag = [&](bool& out) {
      int v = 0;
      if (!whole(v)) return false;
      out = v != 0;
      return true;
    };
    auto colours = [&]() {
      while (line >> word) {
        const auto colour = vemra::parseColour(word);
        if (!colour) return fail("palette: not a colour #RRGGBB: " + word);
        in.palette.push_back(*colour);
      }
      return true;
    };
    auto choice = [&](auto& out, auto named) {
      out = named(one());
      return true;
    };
    const std::pair<const char*, std::function<bool()>> fields[] = {
        {"w", [&] { return whole(in.w); }},
        {"h", [&] { return whole(in.h); }},
        {"data", [&] { return numbers(line, in.data, name); }},
        {"palette", colours},
        {"allow", [&] { return numbers(line, in.allow, name); }},
        {"method", [&] { return choice(in.method, vemra::methodNamed); }},
        {"anime", [&] { return flag(in.anime); }},
        {"difficulty", [&] { return choice(in.difficulty, vemra::difficultyNamed); }},
        {"protect", [&] { return flag(in.protect); }},
        {"strength", [&] { return number(in.strength); }},
        {"maxColors", [&] { return whole(in.maxColors); }},
        {"profile", [&] { return choice(in.profile, vemra::profileNamed); }},
        {"tolerance", [&] { return number(in.tolerance); }},
        {"dither", [&] { return choice(in.dither, vemra::ditherNamed); }},
        {"contrast", [&] { return number(in.contrast); }},
        {"bright", [&] { return number(in.bright); }},
        {"remove", [&] { return flag(in.remove); }},
        {"clean", [&] { return flag(in.clean); }},
        {"strokes", [&] { return numbers(line, in.strokes, name); }},
        {"coverage", [&] { return numbers(line, in.coverage, name); }},
    };
    const auto field = std::find_if(std::begin(fields), std::end(fields),
                                    [&](const auto& f) { return name == f.first; });
    if (field == std::end(fields)) return fail("unknown field " + name);
    const bool ok = field->second();
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Oklab of every "r g b" line, printed so that the digits give back the
// very same doubles.
int labs() {
  double r, g, b;
  char line[96];
  while (std::cin >> r >> g >> b) {
    const auto c = vemra::lab(r, g, b);
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", c[0], c[1], c[2]);
    std::fputs(line, stdout);
  }
  return std::cin.eof() ? 0 : (fail("--lab: not a number"), 1);
}

int main(int argc, char** argv) {
  if (argc > 2) return fail("usage: vemra_grid [input file] | --lab"), 2;
  if (argc == 2 && std::string(argv[1]) == "--lab") return labs();
  ConvertInput in;
  if (argc == 2) {
    std::ifstream file(argv[1]);
    if (!file) return fail(std::string("cannot read ") + argv[1]), 1;
    if (!read(file, in)) return 1;
  } else if (!read(std::cin, in)) {
    return 1;
  }
  const auto result = vemra::convert(in);
  if (!result.ok()) return fail(result.error), 1;
  printGrid(result.grid, in.w, in.h);
  return 0;
}
