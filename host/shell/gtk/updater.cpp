// The shell's updater for the running program: its context from the build
// settings and the shell's state, the Linux platform, and the steps at start.
#include <cstdlib>
#include <thread>

#include "../update/update.hpp"
#include "linux_platform.hpp"
#include "state.hpp"

namespace vusk::gtk {

namespace {

// Built on the first call and not freed here, so the detached threads started below can hold a
// reference to it. The shell's state is read at that one moment, so the executable, arguments and
// folders must be set before the first call.
update::Context& running() {
  static update::Context* const context = [] {
    static LinuxPlatform platform({"", defaultRegistryRoot()});
    auto* made = new update::Context;
    const Shell& state = shell();
    made->settings = buildSettings();
    made->production = productionBuild(buildSettings(), std::getenv("VUSK_ENV"));
    made->executable = state.executable;
    // "/opt/vusk/host" gives "/opt/vusk"; a path without a slash is kept whole.
    made->installFolder = state.executable.substr(0, state.executable.find_last_of('/'));
    made->arguments = state.arguments;
    made->startFolder = state.startFolder;
    made->userData = state.folders.userData;
    made->platform = &platform;
    return made;
  }();
  return *context;
}

// Stays default-constructed until updaterAtStart() puts a judged value into it, which happens in
// production with a feed.
update::FirstStart& firstStart() {
  static update::FirstStart* const start = new update::FirstStart;
  return *start;
}

}  // namespace

bool updaterAtStart() {
  const update::Context& context = running();
  const bool feed = !context.settings.updateFeedUrl.empty();
  const bool key = !context.settings.updatePublicKey.empty();
  // Before anything else looks at the folder: a swap cut off by a kill is
  // finished or undone (and a program moved by that is started instead).
  if (feed && update::resumeSwap(context) == update::Resumed::restarted) return false;
  if (context.production && feed) {
    firstStart() = update::FirstStart::judge(context);
    if (firstStart().outcome() == update::FirstStart::Outcome::rolledBack) return false;
  }
  if (feed && key) std::thread([&context] { update::removeLeftovers(context); }).detach();
  if (context.production && feed && firstStart().outcome() != update::FirstStart::Outcome::proving)
    std::thread([&context] { update::removeProvenPrevious(context); }).detach();
  return true;
}

// Called when the first window is mapped; the shell's shown flag keeps later maps from repeating
// it.
void firstStartProven() { firstStart().proven(); }

}  // namespace vusk::gtk

namespace vusk::update {

bool enabled() { return enabled(gtk::running()); }

Returned<std::optional<Offer>> check(const Deadline& deadline) {
  return check(gtk::running(), deadline);
}

Status install(const Offer& offer, const Deadline& deadline) {
  return install(gtk::running(), offer, deadline);
}

}  // namespace vusk::update
