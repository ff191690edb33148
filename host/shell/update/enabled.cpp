#include <filesystem>
#include <system_error>

#include "../bridge.hpp"
#include "update.hpp"

namespace vusk::update {

bool enabled(const BuildSettings& settings, const char* vuskEnv, const std::string& installFolder) {
  if (settings.updateFeedUrl.empty() || settings.updatePublicKey.empty()) return false;
  if (!productionBuild(settings, vuskEnv)) return false;
  const auto probe =
      std::filesystem::path(installFolder).parent_path() / (".vusk-update-" + randomToken());
  std::error_code error;
  if (!std::filesystem::create_directory(probe, error)) return false;
  std::filesystem::remove(probe, error);
  return true;
}

std::string installFolder() {
  return std::filesystem::path(executablePath()).parent_path().string();
}

}  // namespace vusk::update
