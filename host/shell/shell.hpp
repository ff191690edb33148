// The window shell: everything the desktop host relies on of its platform.
// The host (host/src) sees only this header and the updater's
// (host/shell/update); host/shell/gtk implements both over GTK 3 and
// WebKitGTK 4.1.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace vusk {

// Build-time settings, fixed when the executable is built. The executable
// defines buildSettings(); the shell and its updater read it.
struct BuildSettings {
  std::string_view appName;
  std::string_view appVersion;
  std::string_view appIdentifier;
  std::string_view productionSwitch;
  std::string_view updateFeedUrl;
  std::string_view updatePublicKey;
  std::string_view platformName;
};
const BuildSettings& buildSettings();

// Only the exact text "1" switches production on; any other build is a
// production build only while VUSK_ENV is exactly "production".
bool productionBuild(const BuildSettings& settings, const char* vuskEnv);

// One file of the built-in front-end folder, served by its name.
struct File {
  std::string_view name;
  std::string_view type;
  std::string_view bytes;
};
using Folder = std::span<const File>;

// The built-in front end: its files, and the Content-Security-Policy that
// every answer of the private origin carries.
struct Frontend {
  Folder files;
  std::string_view policy;
};

// Hands the front end over; it is served from the one private origin.
void setFrontend(const Frontend& frontend);

// Hands the executable's icon over (the bytes of its .ico file): the
// pictures every window shows.
void setIcon(std::string_view ico);

// The private origin, named after the application of the build settings
// ("vemra://app"): it never changes, since the page's stored works belong to it.
std::string origin();

void setAppName(std::string name);
std::string appName();

using WindowId = int;  // 0: no window

// What the host learns about a bridge call besides its arguments.
struct CallContext {
  WindowId window = 0;
};

struct Reply {
  nlohmann::json result;
  std::optional<std::string> error;
};

// A bound method gets the call's JSON arguments by position, to take its
// parameters from (a saved file's text is moved on, never copied); bridge.hpp
// turns a typed function into one.
using Method = std::function<Reply(const CallContext&, nlohmann::json arguments)>;

// Binds a call name ("Studio.Save"); only before run().
void bind(std::string name, Method method);

// Called on the UI thread, in the order of registration, once the platform is ready.
void onReady(std::function<void()> callback);

// Runs the event loop on the calling (main) thread until the application quits.
Status run(int argc, char** argv);

struct WindowOptions {
  std::string title;
  std::string address;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
};

WindowId openWindow(const WindowOptions& options);

struct FileFilter {
  std::string name;
  std::string pattern;
};

struct SaveDialogOptions {
  std::string title;
  std::string suggestedName;
  std::vector<FileFilter> filters;
};

// Shows the save dialog on the UI thread and waits for it; callable from any
// task but the UI thread. No path: cancelled or not shown. A window has one
// save dialog at a time: asking while it shows one fails with savingAlready.
Returned<std::optional<std::string>> saveDialog(WindowId owner, const SaveDialogOptions& options);

struct MessageDialogOptions {
  WindowId owner = 0;
  std::string title;
  std::string text;
  std::string detail;
  std::vector<std::string> buttons;  // the first is the default
};

// Shows a message dialog and waits; gives the position of the chosen button
// (-1 when dismissed without one).
Returned<int> messageDialog(const MessageDialogOptions& options);

// Closes every window and stops the loop; relaunch() then starts the same
// executable again with the same arguments once the loop has ended.
void quit();
void relaunch();

inline constexpr std::string_view loopStopped = "vusk: the event loop has stopped";
inline constexpr std::string_view savingAlready = "vusk: a save dialog is already open";

struct Folders {
  std::string webViewData;
  std::string userData;
  std::string logs;
  std::string cache;
  std::string resources;
};

// The application's folders, keyed by its name (valid once run() has started).
Folders folders();

// The executable found at start, symbolic links resolved.
std::string executablePath();

}  // namespace vusk
