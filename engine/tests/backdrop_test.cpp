#include <gtest/gtest.h>

#include "detail.hpp"
#include "fixture.hpp"

using fixture::Art;
using fixture::Ink;

namespace {

struct FloodCase {
  const char* name;
  Art picture;
  Art grid;
  std::vector<Ink> palette = fixture::inks;
  double tolerance = 43;
};

// Greys: M is within 43 of both A and B, A and B are not. In AMA / MBM /
// MMM the first fill (from A) takes every M; the fills seeded at the M
// corners would reach B, but only through cells already taken.
const std::vector<Ink> greys = {
    {'A', {200, 200, 200}}, {'M', {180, 180, 180}}, {'B', {160, 160, 160}}};
// Off white by exactly 43 and by 44; and white at the alpha that seeds a
// fill but is not present.
const std::vector<Ink> edges = {
    {'.', {255, 255, 255}}, {'p', {255, 255, 212}},      {'q', {255, 255, 211}},
    {'#', {0, 0, 0}},       {'r', {220, 30, 30}},        {'g', {30, 180, 60}},
    {'b', {30, 60, 200}},   {'h', {255, 255, 255}, 105},
};

const FloodCase floods[] = {
    {"backdrop joined to the corners goes, an enclosed one stays",
     {".....", ".###.", ".#.#.", ".###.", "....."},
     {"-----", "-###-", "-#.#-", "-###-", "-----"}},
    {"a corner like no other is subject, not a seed",
     {"yy...", "yy...", ".....", "..r..", "....."},
     {"yy---", "yy---", "-----", "--r--", "-----"}},
    {"all corners differ: each present corner seeds its own fill",
     {"r...g", ".....", "b...#"},
     {"-...-", ".....", "-...-"},
     edges},
    {"all corners differ: a seed needs alpha 100, not 110",
     {"r...g", ".....", "b...h"},
     {"-----", "-----", "-----"},
     edges},
    {"all corners differ: a transparent corner fills nothing",
     {"r...g", ".....", "b...-"},
     {"-...-", ".....", "-...-"},
     edges},
    {"a cell reachable only through an earlier fill stays",
     {"AMA", "MBM", "MMM"},
     {"---", "-B-", "---"},
     greys},
    {"the tolerance is inclusive: 43 away goes, 44 away stays",
     {"....", ".pq.", "...."},
     {"----", "--q-", "----"},
     edges},
    {"a smaller tolerance keeps both",
     {"....", ".pq.", "...."},
     {"----", "-pq-", "----"},
     edges,
     42},
};

class Flood : public testing::TestWithParam<FloodCase> {};

TEST_P(Flood, TakesTheBackdrop) {
  const auto& c = GetParam();
  auto in = fixture::picture(c.picture, c.palette);
  in.remove = true;
  in.tolerance = c.tolerance;
  EXPECT_EQ(fixture::converted(in, c.palette), c.grid) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Flood, testing::ValuesIn(floods));

TEST(Flood, OffLeavesEveryCell) {
  const Art art = {".....", ".#.#.", "....."};
  EXPECT_EQ(fixture::converted(fixture::picture(art)), art);
}

TEST(Flood, DefaultToleranceIs43) {
  const vemra::ConvertInput defaults;
  EXPECT_EQ(defaults.tolerance, 43);
}

// The working buffer after the filter, for a row of three cells.
std::vector<float> filtered(const std::vector<std::uint8_t>& data, vemra::Profile profile) {
  vemra::ConvertInput in;
  in.w = 3, in.h = 1, in.data = data;
  vemra::detail::Working work = vemra::detail::prepare(in);
  vemra::detail::filterProfile(work, profile);
  return work.buffer;
}

struct FilterCase {
  vemra::Profile profile;
  float left, centre, right;  // grey levels of three cells in a row
  bool rightVisible;
  double expected;  // the centre's working value afterwards
};

// Face: only neighbours within 48 take part (a grey step d is sqrt(3) d
// away), and the cell moves 0.55 of the way to their mean. Pet: within 150,
// and 0.42 of the way away from it.
const FilterCase filters[] = {
    {vemra::Profile::face, 120, 100, 140, true, 100 + 0.55 * 20},
    {vemra::Profile::face, 130, 100, 160, true, 100},
    {vemra::Profile::pet, 120, 100, 140, true, 100 - 0.42 * 30},
    {vemra::Profile::pet, 120, 100, 140, false, 100 - 0.42 * 20},
};

TEST(Filter, MovesTowardsOrAwayFromAlikeNeighbours) {
  for (const auto& c : filters) {
    const std::uint8_t l = c.left, m = c.centre, r = c.right;
    const std::vector<std::uint8_t> data = {
        l, l, l, 255, m, m, m, 255, r, r, r, c.rightVisible ? std::uint8_t(255) : std::uint8_t(0)};
    const std::vector<float> buffer = filtered(data, c.profile);
    EXPECT_FLOAT_EQ(buffer[4], static_cast<float>(c.expected));
    EXPECT_EQ(buffer[4], buffer[5]);
    EXPECT_EQ(buffer[7], 255);
  }
}

TEST(Filter, ReadsSamplesNotWhatItAlreadyChanged) {
  // A row of rising greys: every cell moves by its own neighbours' samples,
  // whatever the order of visits.
  const std::vector<std::uint8_t> data = {100, 100, 100, 255, 110, 110,
                                          110, 255, 120, 120, 120, 255};
  const std::vector<float> buffer = filtered(data, vemra::Profile::face);
  EXPECT_FLOAT_EQ(buffer[0], 100 + 0.55 * 10);
  EXPECT_FLOAT_EQ(buffer[4], 110);
  EXPECT_FLOAT_EQ(buffer[8], 120 - 0.55 * 10);
}

}  // namespace
