/*
 * Decides whether this build can update itself, by its settings and by trying to write where it is
 * installed.
 */
#include <filesystem>
#include <system_error>

#include "../../shell/bridge.hpp"
#include "update.hpp"

namespace vemra::update {

bool enabled(const vusk::BuildSettings& settings, const char* vuskEnv,
             const std::string& installFolder) {
  if (settings.updateFeedUrl.empty() || settings.updatePublicKey.empty()) return false;
  if (!vusk::productionBuild(settings, vuskEnv)) return false;
  // The probe goes beside the install folder, not into it: for /opt/vemra it is made in /opt. The
  // random token avoids meeting an existing entry.
  const auto probe =
      std::filesystem::path(installFolder).parent_path() / (".vusk-update-" + vusk::randomToken());
  std::error_code error;
  if (!std::filesystem::create_directory(probe, error)) return false;
  std::filesystem::remove(probe, error);
  return true;
}

std::string installFolder() {
  return std::filesystem::path(vusk::executablePath()).parent_path().string();
}

}  // namespace vemra::update
