// The Studio service: the two things the page cannot do by itself. "Save"
// writes an exported sheet or a design file where the user picks, "Update"
// checks for, installs and restarts into a newer version.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../shell/shell.hpp"
#include "../shell/update/update.hpp"

namespace vemra {

// The steps of Save that touch the platform, so the flow can be tested alone.
struct SaveSteps {
  std::function<vusk::Returned<std::optional<std::string>>(const vusk::SaveDialogOptions&)> dialog;
  std::function<vusk::Status(const std::string& path, std::string_view bytes)> write;
};

// The Base64 text is let go once decoded, before the dialog.
vusk::Returned<bool> saveFlow(std::string_view ext, std::string b64, const SaveSteps& steps);

// Writes bytes to path without ever destroying what was there: a temporary
// file beside it takes the bytes and then replaces it. A new file is made
// with owner read and write permission; a replaced one keeps its mode.
vusk::Status writeFile(const std::string& path, std::string_view bytes);

struct UpdateSteps {
  std::function<bool()> enabled;
  std::function<vusk::Returned<std::optional<vusk::update::Offer>>(const vusk::update::Deadline&)>
      check;
  std::function<vusk::Returned<int>(const vusk::MessageDialogOptions&)> prompt;
  std::function<vusk::Status(const vusk::update::Offer&, const vusk::update::Deadline&)> install;
  std::function<void()> relaunch;
  std::chrono::steady_clock::duration allowed = std::chrono::seconds(300);
};

vusk::Returned<std::string> updateFlow(const UpdateSteps& steps);

// The bound methods: "Studio.Save" and "Studio.Update".
vusk::Returned<bool> Save(const vusk::CallContext& context, std::string ext, std::string b64);
vusk::Returned<std::string> Update(const vusk::CallContext& context);

void bindStudio();

}  // namespace vemra
