// Engine steps that are declared but not built yet. Each answers with its
// name (convert reports it as the conversion's error) and never makes up a
// grid. Delete a stub here when its step lands in its own file.
#include "detail.hpp"

namespace vemra::detail {

bool paperInk(Grid&, int, int, Bytes, const Adj&, Bytes, std::span<const Rgb>, std::span<const int>, const Each&) {
  missing("the ink drawing step paperInk");
  return false;
}

bool denseInk(Grid&, int, int, Bytes, const Adj&, Bytes, std::span<const Rgb>, std::span<const int>, int,
              const Each&, bool) {
  missing("the ink drawing step denseInk");
  return false;
}

void joinInk(Grid&, int, const Each&, std::span<const Rgb>, Bytes, const Adj&, bool) {
  missing("the anime clean-up step joinInk");
}

void settleIslands(Grid&, int, const Each&, std::span<const Rgb>, Bytes, const Adj&, bool) {
  missing("the anime clean-up step settleIslands");
}

void trimNeutralShades(Grid&, const Each&, std::span<const Rgb>, Bytes, const Adj&) {
  missing("the anime clean-up step trimNeutralShades");
}

void finishAnime(Grid&, int, int, const Each&, std::span<const Rgb>, Bytes, const Adj&, bool, Bytes) {
  missing("the anime finishing step finishAnime");
}

void consolidate(Grid&, std::span<const Rgb>, Bytes, const Adj&, const Each&, Bytes) {
  missing("the anime finishing step consolidate");
}

void refit(Grid&, std::span<const Rgb>, std::span<const int>, Bytes, const Adj&) {
  missing("the anime finishing step refit");
}

}  // namespace vemra::detail
