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

}  // namespace vemra::detail
