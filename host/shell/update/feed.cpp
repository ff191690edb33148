// The feed client and the installer come with the update feed; until then a
// build that has a feed address and a key says so instead of pretending.
#include "update.hpp"

namespace vusk::update {

Returned<std::optional<Offer>> check(const Deadline&) {
  return Returned<std::optional<Offer>>::fail(
      "vusk: checking for updates: this build has no update client");
}

Status install(const Offer&, const Deadline&) {
  return Status::fail("vusk: installing the update: this build has no update client");
}

}  // namespace vusk::update
