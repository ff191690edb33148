// Test-only: the probe build binds "Probe.Relaunch" so the window tests can
// ask for the relaunch that an installed update asks for.
#include "shell/shell.hpp"

namespace {

const bool bound = [] {
  vusk::bind("Probe.Relaunch", [](const vusk::CallContext&, const nlohmann::json&) {
    vusk::relaunch();
    return vusk::Reply{true, std::nullopt};
  });
  return true;
}();

}  // namespace
