/*
 * Decides whether this copy can update itself: a feed address and key are set, it is a production
 * build, and the folder around the install folder accepts a new entry.
 */
#include "update.hpp"

namespace vusk::update {

bool enabled(const Context& context) {
  if (context.settings.updateFeedUrl.empty() || context.settings.updatePublicKey.empty())
    return false;
  if (!context.production) return false;
  Platform& platform = *context.platform;
  const std::string folder = context.installFolder;
  const std::string parent = folder.substr(0, folder.find_last_of('/'));
  const std::string probe =
      (parent.empty() ? std::string("/") : parent) + "/.vusk-update-" + platform.randomDigits();
  // Making a folder tests the step that installSteps begins with, in the same parent.
  if (platform.makeFolder(probe).error) return false;
  platform.removeAll(probe);
  return true;
}

}  // namespace vusk::update
