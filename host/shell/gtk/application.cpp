// The application: its state, the run from start to quit, quit and relaunch.
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "../crashlog.hpp"
#include "../folders.hpp"
#include "state.hpp"

namespace vusk::gtk {

// The state is made on first use and never deleted, so detached threads can still reach it while
// the process is ending.
Shell& shell() {
  static Shell* const state = new Shell;
  return *state;
}

Window* windowById(WindowId id) {
  const auto found = shell().windows.find(id);
  return found == shell().windows.end() ? nullptr : found->second;
}

// When the calling thread owns the main context, the work runs before onUi returns; otherwise it
// is queued for the loop. Callers therefore cannot count on either order.
void onUi(std::function<void()> work) {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        // Takes back the heap copy made below and frees it after the call. The source must run
        // only once for that reason, hence G_SOURCE_REMOVE.
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

// The arguments include the program's own name as the first entry, as argv does. The pointers in
// argv borrow from them, so they must stay unchanged until posix_spawn returns.
void startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                  const std::string& folder) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child leads a session of its own, apart from the terminal session this process belongs to.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child changes folder, so relative arguments mean the same to it as they did at the
  // first start.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno. A failure is only printed; the
  // caller is not told.
  if (const int error =
          posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ)) {
    std::fprintf(stderr, "vusk: cannot start %s again: %s\n", executable.c_str(),
                 std::strerror(error));
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

}  // namespace vusk::gtk

namespace vusk {

using namespace gtk;

void setFrontend(const Frontend& frontend) { shell().frontend = frontend; }

void setIcon(std::string_view ico) { shell().icon = ico; }

void setAppName(std::string name) { shell().name = std::move(name); }

std::string appName() {
  return shell().name.empty() ? std::string(buildSettings().appName) : shell().name;
}

void bind(std::string name, Method method) { shell().methods[std::move(name)] = std::move(method); }

void onReady(std::function<void()> callback) { shell().ready.push_back(std::move(callback)); }

Folders folders() { return shell().folders; }
std::string executablePath() { return shell().executable; }

Status run(int argc, char** argv) {
  Shell& state = shell();
  std::error_code error;
  // The error_code overload does not throw; on failure the path is empty. It is kept now because a
  // relaunch needs it after the loop has ended.
  state.executable = std::filesystem::canonical("/proc/self/exe", error).string();
  state.arguments.assign(argv, argv + argc);
  state.startFolder = std::filesystem::current_path(error).string();
  const auto environment = [](const char* variable) {
    const char* value = std::getenv(variable);
    return std::string(value ? value : "");
  };
  // The name is read here, so setAppName has to come before run to have an effect on the folders.
  state.folders =
      foldersFor(appName(), environment,
                 std::filesystem::path(state.executable).parent_path().string(), g_get_tmp_dir());

  reportFatalErrors(openCrashLog(state.folders.logs));  // without a log the start goes on
  // Before a later start hands its window over: a roll-back relaunches the
  // previous version, which must find no copy to hand over to.
  if (!updaterAtStart()) return {};
  const std::string copies = copiesAddress(state.folders.webViewData);
  if (handedOver(copies)) {
    firstStartProven();  // this start quits normally
    return {};
  }

  // Set before GTK starts, which would otherwise take the program's name from argv[0].
  g_set_prgname(scheme().c_str());
  g_set_application_name(appName().c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    return Status::fail(std::string("vusk: cannot create the application window: no display") +
                        (display ? std::string(" at ") + display : std::string()));
  }

  std::filesystem::create_directories(state.folders.webViewData, error);
  const std::string cache = state.folders.cache + "/WebView2";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", state.folders.webViewData.c_str(),
                                      "base-cache-directory", cache.c_str(), nullptr);
  // The context holds its own reference to the data manager, so the one from its creation is
  // dropped next.
  state.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  registerScheme(state.context);

  applyIcon();
  // The callbacks run on this thread once the scheme is registered and before the loop starts.
  for (const auto& callback : state.ready) callback();
  // Command-line arguments are kept for a relaunch only; nothing opens them.
  gtk_main();
  // Tells the timer thread of quit that the loop has returned, so it leaves the rest of this
  // function to finish.
  state.loopEnded = true;
  firstStartProven();

  // By now quit has stopped the listening, so the new process does not hand its window to this
  // one.
  if (state.relaunchAsked) startProcess(state.executable, state.arguments, state.startFolder);
  return {};
}

void quit() {
  onUi([] {
    Shell& state = shell();
    // The body runs on the UI thread, so the flag needs no lock, and a second quit does nothing.
    if (state.quitting) return;
    state.quitting = true;
    // A start from now on must not hand its window to this ending copy.
    stopListening();
    {
      // The shared lock is taken first and each waiter's lock inside it; other code that takes
      // both must keep that order. Changing the flag under the waiter's lock keeps the wake-up
      // from falling between its check and its sleep.
      std::lock_guard guard(state.lock);
      state.stopped = true;
      for (const auto& waiting : state.waiting) {
        std::lock_guard hold(waiting->lock);
        waiting->stopped = true;
        waiting->changed.notify_all();
      }
    }
    // The process ends within 3 s even when the loop does not stop.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      if (!shell().loopEnded) _exit(0);
    }).detach();
    // The windows are collected first, so a destroy handler that removes its entry from the map
    // cannot break the iteration.
    std::vector<GtkWindow*> open;
    for (const auto& [id, window] : state.windows) open.push_back(window->window);
    for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
    gtk_main_quit();
  });
}

void relaunch() {
  // Set before quit, because run reads it as soon as the loop has ended.
  shell().relaunchAsked = true;
  quit();
}

}  // namespace vusk
