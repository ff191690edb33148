// Preparation both paths share: the backdrop flood from the corners and the
// portrait and pet filters. Both read the unchanged samples and write the
// working buffer.
#include <cmath>

#include "detail.hpp"

namespace vemra::detail {

namespace {

double colourDistance(Bytes data, int i, int j) {
  const double dr = data[4 * i] - data[4 * j], dg = data[4 * i + 1] - data[4 * j + 1],
               db = data[4 * i + 2] - data[4 * j + 2];
  return std::sqrt(dr * dr + dg * dg + db * db);
}

}  // namespace

void floodBackdrop(Working& work, double tolerance) {
  const int w = work.w, h = work.h;
  const Bytes data = work.data;
  const Each& each = work.each;
  std::vector<float>& buffer = work.buffer;
  const int corners[4] = {0, w - 1, w * (h - 1), w * h - 1};
  auto present = [&](int i) { return data[4 * i + 3] >= visibleAlpha; };

  // A corner like no other corner belongs to the subject: it seeds nothing.
  std::vector<int> seeds;
  for (int k = 0; k < 4; ++k) {
    if (!present(corners[k])) continue;
    for (int j = 0; j < 4; ++j)
      if (j != k && present(corners[j]) &&
          colourDistance(data, corners[k], corners[j]) <= tolerance) {
        seeds.push_back(corners[k]);
        break;
      }
  }
  if (seeds.empty()) seeds.assign(std::begin(corners), std::end(corners));

  std::vector<std::uint8_t> taken(buffer.size() / 4, 0);
  std::vector<int> stack;
  for (const int seed : seeds) {
    if (data[4 * seed + 3] < 100 || taken[seed]) continue;
    taken[seed] = 1;
    stack.push_back(seed);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      buffer[4 * i + 3] = 0;
      each(i, [&](int k) {
        if (!taken[k] && colourDistance(data, k, seed) <= tolerance) {
          taken[k] = 1;
          stack.push_back(k);
        }
      });
    }
  }
}

void filterProfile(Working& work, Profile profile) {
  const Bytes data = work.data;
  const Each& each = work.each;
  std::vector<float>& buffer = work.buffer;
  const double reach = profile == Profile::face ? 48 : 150;
  // Faces smooth towards alike neighbours; fur moves away from them.
  const double f = profile == Profile::face ? 0.55 : -0.42;
  for (int i = 0; i < work.n; ++i) {
    if (buffer[4 * i + 3] < visibleAlpha) continue;
    double sum[3] = {0, 0, 0};
    int count = 0;
    each(i, [&](int k) {
      if (buffer[4 * k + 3] < visibleAlpha || colourDistance(data, i, k) > reach) return;
      for (int c = 0; c < 3; ++c) sum[c] += data[4 * k + c];
      ++count;
    });
    if (count == 0) continue;
    for (int c = 0; c < 3; ++c) {
      const double mean = sum[c] / count;
      buffer[4 * i + c] = static_cast<float>(buffer[4 * i + c] + f * (mean - data[4 * i + c]));
    }
  }
}

}  // namespace vemra::detail
