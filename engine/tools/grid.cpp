// vemra_grid: runs one conversion natively and prints its grid, so that the
// wasm build's grids can be checked against the native build's.
//
// Usage: vemra_grid [input file]   (standard input when none is given)
//        vemra_grid --lab          (lines "r g b" in, lines "L a b" out)
//        vemra_grid --stream       (inputs one after another, each ended by a
//                                   line "end"; one line out for each: "grid"
//                                   and its cells, or "error" and the reason)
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
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "grid_text.hpp"
#include "vemra/engine.hpp"

namespace {

using vemra::ConvertInput;

// Why the input last read cannot be converted.
std::string reason;

bool fail(const std::string& why) {
  if (reason.empty()) reason = why;
  return false;
}

template <class T>
bool numbers(std::istringstream& line, std::vector<T>& out, const std::string& name) {
  long long v;
  while (line >> v) {
    if (sizeof(T) == 1 && (v < 0 || v > 255)) return fail(name + " values must be bytes");
    if (v < INT_MIN || v > INT_MAX) return fail(name + " values must be whole numbers of 32 bits");
    out.push_back(static_cast<T>(v));
  }
  return line.eof() || fail(name + ": not a number list");
}

// One input, up to a line "end" or the end of the stream; false with the
// reason when a field is bad (the rest of the input is still read). `any`
// tells whether there was a field at all.
bool read(std::istream& from, ConvertInput& in, bool& any) {
  std::string text;
  bool good = true;
  any = false;
  while (std::getline(from, text)) {
    std::istringstream line(text);
    std::string name;
    if (!(line >> name) || name[0] == '#') continue;
    if (name == "end") break;
    any = true;
    if (!good) continue;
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
      if (!(v >= INT_MIN && v <= INT_MAX)) return fail(name + ": not a whole number of 32 bits");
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
    good = field == std::end(fields) ? fail("unknown field " + name) : field->second();
  }
  return good;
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
  if (std::cin.eof()) return 0;
  std::cerr << "vemra_grid: --lab: not a number\n";
  return 1;
}

// Every input of the stream, each answered on one line.
int stream() {
  for (;;) {
    ConvertInput in;
    bool any = false;
    reason.clear();
    const bool good = read(std::cin, in, any);
    if (!any) return std::cin.eof() ? 0 : 1;
    std::string out;
    if (const auto result = good ? vemra::convert(in) : vemra::Converted{}; good && result.ok()) {
      out = "grid";
      for (const auto v : result.grid) out += ' ' + std::to_string(v);
    } else {
      out = "error " + (good ? result.error : reason);
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  const auto refuse = [](const std::string& why) {
    std::cerr << "vemra_grid: " << why << "\n";
    return 1;
  };
  if (argc > 2) return refuse("usage: vemra_grid [input file] | --lab | --stream"), 2;
  if (argc == 2 && std::string(argv[1]) == "--lab") return labs();
  if (argc == 2 && std::string(argv[1]) == "--stream") return stream();
  ConvertInput in;
  bool any = false;
  if (argc == 2) {
    std::ifstream file(argv[1]);
    if (!file) return refuse(std::string("cannot read ") + argv[1]);
    if (!read(file, in, any)) return refuse(reason);
  } else if (!read(std::cin, in, any)) {
    return refuse(reason);
  }
  const auto result = vemra::convert(in);
  if (!result.ok()) return refuse(result.error);
  printGrid(result.grid, in.w, in.h);
  return 0;
}
