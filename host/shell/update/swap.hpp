// Steps that the installation and the roll-back share: renames that are
// retried while the system reports the entry in use, undone in reverse
// order on a failure, and the uninstall entry's version.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "update.hpp"

namespace vusk::update {

std::string parentOf(const std::string& path);
std::string baseOf(const std::string& path);
std::string joined(const std::string& folder, std::string_view name);

// The name an entry of `folder` is moved aside to: "." + name + ".old-" + process number.
std::string asideOf(const std::string& folder, std::string_view name, int process);

// The work folders of installations lie beside the install folder, named
// this and the number of the installing process.
std::string workPrefix(const std::string& installName);

class Renames {
 public:
  explicit Renames(Platform& platform) : platform_(platform) {}
  // Tried up to 10 times while the entry is busy, waiting n × 100 ms after the n-th failure.
  Status move(const std::string& from, const std::string& to);
  // Every move so far, backwards.
  void undo();

 private:
  Platform& platform_;
  std::vector<std::pair<std::string, std::string>> done_;
};

// Sets DisplayVersion of the uninstall entry that names this install folder.
void recordVersion(const Context& context, const std::string& version);

}  // namespace vusk::update
