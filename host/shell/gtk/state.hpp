// What the GTK back-end's files share: the shell's one state, the windows,
// the private origin and the way tasks reach the UI thread.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../bridge.hpp"

namespace vusk::gtk {

// A task that waits for the UI thread; failed when the loop stops.
struct Waiting {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool stopped = false;
};

struct Window {
  WindowId id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;
};

// The shell's one state; never destroyed, so tasks still running at exit
// touch nothing that is gone.
struct Shell {
  std::string name;
  Frontend frontend;
  std::string_view icon;
  Methods methods;
  std::vector<std::function<void()>> ready;
  std::vector<std::string> arguments;
  std::string startFolder;
  std::string executable;
  Folders folders;
  WebKitWebContext* context = nullptr;
  std::map<WindowId, Window*> windows;  // UI thread only
  std::set<WindowId> saving;            // UI thread only: windows with a save dialog open
  WindowId lastWindow = 0;
  std::optional<WindowOptions> firstOptions;
  std::string copiesPath;
  std::pair<dev_t, ino_t> copiesFile;  // the socket file made, removed only while it is the same
  bool shown = false;
  bool quitting = false;

  std::mutex lock;  // guards stopped and waiting
  bool stopped = false;
  std::set<std::shared_ptr<Waiting>> waiting;
  std::atomic<bool> relaunchAsked = false;
  std::atomic<bool> loopEnded = false;
};

Shell& shell();

// The private origin's scheme and root ("vemra" and "vemra://app/"), from the
// application name of the build settings.
const std::string& scheme();
const std::string& originRoot();
bool insideOrigin(const char* uri);

Window* windowById(WindowId id);

void onUi(std::function<void()> work);

// Starts work on the UI thread and waits until it hands a value to finish.
template <class T>
Returned<T> awaitUi(std::function<void(std::function<void(T)>)> start) {
  auto waiting = std::make_shared<Waiting>();
  auto value = std::make_shared<T>();
  Shell& state = shell();
  {
    std::lock_guard guard(state.lock);
    if (state.stopped) return Returned<T>::fail(std::string(loopStopped));
    state.waiting.insert(waiting);
  }
  onUi([waiting, value, start] {
    start([waiting, value](T result) {
      std::lock_guard guard(waiting->lock);
      if (waiting->done) return;
      *value = std::move(result);
      waiting->done = true;
      waiting->changed.notify_all();
    });
  });
  std::unique_lock hold(waiting->lock);
  waiting->changed.wait(hold, [&] { return waiting->done || waiting->stopped; });
  const bool done = waiting->done;
  hold.unlock();
  {
    std::lock_guard guard(state.lock);
    state.waiting.erase(waiting);
  }
  if (!done) return Returned<T>::fail(std::string(loopStopped));
  return {std::move(*value), std::nullopt};
}

// scheme.cpp: serves the front end on the private origin of this context.
void registerScheme(WebKitWebContext* context);

// bridge.cpp: the page's messages of one window's view.
void listenToPage(Window& window, WebKitUserContentManager* content);

// window.cpp: the executable's icon as every window's icon.
void applyIcon();

// second_start.cpp: the first copy on a data folder listens for later starts,
// which hand their window over to it. The socket's path for a data folder
// (empty when there is no private folder for it); true once a running copy
// has opened this start's window, otherwise this start listens from now on
// (when it can).
std::string copiesAddress(const std::string& dataFolder);
bool handedOver(const std::string& path);
void stopListening();

// updater.cpp: the first start after an update is judged and leftovers are
// removed; false when a roll-back has started the previous version instead.
bool updaterAtStart();
// The first window is shown, or the application quits normally.
void firstStartProven();

// application.cpp: starts a program as a new, detached process.
void startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                  const std::string& folder);

}  // namespace vusk::gtk
