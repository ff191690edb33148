// The engine's wasm surface: the only file that knows it is built for wasm.
#include "vemra/engine.hpp"

namespace {
double result[3];
}

extern "C" {

__attribute__((export_name("lab"))) double* wasm_lab(double r, double g, double b) {
  const auto c = vemra::lab(r, g, b);
  result[0] = c[0];
  result[1] = c[1];
  result[2] = c[2];
  return result;
}
}
