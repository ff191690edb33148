// The updater: whether updates are possible, the feed check and the
// installation under one deadline, the first start after an update with its
// roll-back, and the removal of what earlier updates left behind.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../shell.hpp"
#include "manifest.hpp"
#include "platform.hpp"

namespace vusk::update {

// What the feed offers: a version newer than the running one.
struct Offer {
  std::string version;
  UpdateManifest manifest;
};

// What the updater works with: the build's settings and the running program.
struct Context {
  BuildSettings settings;
  bool production = false;
  std::string installFolder;  // the executable's folder, links resolved
  std::string executable;
  std::vector<std::string> arguments;
  std::string startFolder;
  std::string userData;
  Platform* platform = nullptr;
  Limits limits;
};

// The names the updater keeps beside the program and in the user's data.
inline constexpr std::string_view filesName = ".vusk-files";
inline constexpr std::string_view previousName = ".vusk-previous";
inline constexpr std::string_view markName = "update";
inline constexpr std::string_view startedLockName = "started.lock";
inline constexpr std::string_view rolledBackName = "vusk-rolled-back";
inline constexpr std::string_view journalName = ".vusk-swap";  // in the install folder

// Updates need a feed address and a key, a production build, and a place
// beside the install folder that can be written (a folder is made there and
// removed again).
bool enabled(const Context& context);

Returned<std::optional<Offer>> check(const Context& context, const Deadline& deadline);
Status install(const Context& context, const Offer& offer, const Deadline& deadline);

// The first start of a newly installed version: judged at start, before the
// main window opens. A start that finds an earlier one unproven rolls back.
class FirstStart {
 public:
  enum class Outcome { nothing, proving, rolledBack };
  static FirstStart judge(const Context& context);
  Outcome outcome() const { return outcome_; }
  // The first window was shown, or the process quits normally: the previous
  // version is no longer kept. `later` deletes it in the background.
  void proven(bool later = true);

 private:
  Outcome outcome_ = Outcome::nothing;
  const Context* context_ = nullptr;
  std::unique_ptr<Lock> lock_;
};

// A swap of the install folder that a process began and never ended (its
// journal is left) is finished or undone; `restarted` when that moved the
// executable, which has then been started again.
enum class Resumed { nothing, finished, undone, restarted };
Resumed resumeSwap(const Context& context);

// Moved-aside entries and work folders of ended processes, beside the
// executable; none while a swap is unfinished.
void removeLeftovers(const Context& context);
// A previous version that has proven itself.
void removeProvenPrevious(const Context& context);

// The top-level names that .vusk-files may list.
bool listable(std::string_view name);
std::vector<std::string> readFilesList(std::string_view text);
std::string filesListText(std::vector<std::string> names);

struct Mark {
  std::string version;
  std::string previous;
  bool started = false;
};
Mark readMark(std::string_view text);

// "." + name + ".old-" + digits (not those of `self`) after at least one character.
std::optional<int> leftoverOf(std::string_view name);

// The shell's own updater for the running program (host/shell/gtk).
bool enabled();
Returned<std::optional<Offer>> check(const Deadline& deadline);
Status install(const Offer& offer, const Deadline& deadline);

}  // namespace vusk::update
