// Engine steps that are declared but not built yet. Each answers with its
// name (convert reports it as the conversion's error) and never makes up a
// grid. Delete a stub here when its step lands in its own file.
#include "detail.hpp"

namespace vemra::detail {

bool paperInk(Grid&, const Working&) {
  missing("the ink drawing step paperInk");
  return false;
}

bool denseInk(Grid&, const Working&, int, bool) {
  missing("the ink drawing step denseInk");
  return false;
}

void joinInk(Grid&, const Working&, bool) { missing("the anime clean-up step joinInk"); }

void settleIslands(Grid&, const Working&, bool) {
  missing("the anime clean-up step settleIslands");
}

void trimNeutralShades(Grid&, const Working&) {
  missing("the anime clean-up step trimNeutralShades");
}

void finishAnime(Grid&, const Working&, bool) { missing("the anime finishing step finishAnime"); }

void consolidate(Grid&, const Working&) { missing("the anime finishing step consolidate"); }

void refit(Grid&, const Working&) { missing("the anime finishing step refit"); }

}  // namespace vemra::detail
