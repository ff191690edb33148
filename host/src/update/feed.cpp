// The feed client and the installer come with the update feed; until then a
// build that has a feed address and a key says so instead of pretending.
#include "update.hpp"

namespace vemra::update {

vusk::Returned<std::optional<Offer>> check(const Deadline&) {
  return vusk::Returned<std::optional<Offer>>::fail(
      "vusk: checking for updates: this build has no update client");
}

vusk::Status install(const Offer&, const Deadline&) {
  return vusk::Status::fail("vusk: installing the update: this build has no update client");
}

}  // namespace vemra::update
