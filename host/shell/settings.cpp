/*
 * Combines build switch and environment value; a null value counts as unset.
 */
#include <string_view>

#include "shell.hpp"

namespace vusk {

bool productionBuild(const BuildSettings& settings, const char* vuskEnv) {
  return settings.productionSwitch == "1" || (vuskEnv && std::string_view(vuskEnv) == "production");
}

}  // namespace vusk
