// The window shell over GTK 3 and WebKitGTK 4.1. The front end is served by
// a custom URI scheme (the fixed private origin vemra://app), answered in
// the process from memory: there is no network listener.
#include "../shell.hpp"

#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "../bridge.hpp"
#include "../crashlog.hpp"
#include "../folders.hpp"
#include "../serve.hpp"
#include "../window.hpp"

namespace vusk {

namespace {

// Runs the app's windows, each a GTK window around a WebKit view, with one process-wide Shell for
// what they share. Callers register methods and hooks first; run then settles with any running
// copy whether to go on, sets up GTK and the web context, calls the ready callbacks and enters the
// loop. A page's call reaches received, runs in a task of its own and goes back through deliver.
// GTK objects and the window map belong to the UI thread, so other threads go through onUi, or
// awaitUi when they need a result. quit releases those waits and ends the loop.
constexpr const char* scheme = "vemra";
constexpr std::string_view originRoot = "vemra://app/";

// Set before main by the executable's initialiser: constant-initialised.
Folder frontendFolder;

// A task that waits for the UI thread; failed when the loop stops.
struct Waiting {
  // Guards done, stopped and the value that awaitUi shares with its work.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool stopped = false;
};

// Owned by the Shell's window map until closed deletes it. Code that runs later keeps the id and
// looks the window up again, since the pointer may be gone by then.
struct Window {
  WindowId id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Made afresh for each window and put into its bridge script; parseCall gets it with each
  // message from that window.
  std::string token;
};

// The shell's one state; never destroyed, so tasks still running at exit
// touch nothing that is gone.
struct Shell {
  std::string name;
  std::map<std::string, Method, std::less<>> methods;
  // Each list runs in the order of registration: startHooks before GTK starts, ready just before
  // the loop, shownHooks when the first window is mapped, quitHooks after the loop. Background
  // tasks get a thread each instead.
  std::vector<std::function<void()>> ready, startHooks, background, shownHooks, quitHooks;
  std::vector<std::string> arguments;
  std::string startFolder;
  std::string executable;
  Folders folders;
  WebKitWebContext* context = nullptr;
  std::map<WindowId, Window*> windows;  // UI thread only
  WindowId lastWindow = 0;
  // Reused when a later start asks this copy for a window; empty until a first window has been
  // opened.
  std::optional<WindowOptions> firstOptions;
  // Null when this process does not hold the socket, so quit has to test it.
  GSocketService* copies = nullptr;
  bool shown = false;
  bool quitting = false;

  std::mutex lock;  // guards stopped and waiting
  bool stopped = false;
  std::set<std::shared_ptr<Waiting>> waiting;
  // Atomic because relaunch may be called from any task while run reads it on the main thread.
  std::atomic<bool> relaunchAsked = false;
  std::atomic<bool> loopEnded = false;
};

// Built at first use, so the setters work before run; the language makes that first construction
// thread-safe.
Shell& shell() {
  static Shell* const state = new Shell;
  return *state;
}

bool insideOrigin(const char* uri) {
  return uri && (std::string_view(uri).starts_with(originRoot) || std::string_view(uri) == origin);
}

// The work goes on the heap because GLib's callback carries a single pointer. When the caller
// already owns the main context the work runs at once, inside this call; otherwise it is queued
// for the loop. So do not call this while holding a lock that the work takes.
void onUi(std::function<void()> work) {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        (*owned)();
        // Keeps a queued call from repeating, which would use the function just freed.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

// Starts work on the UI thread and waits until it hands a value to finish.
template <class T>
Returned<T> awaitUi(std::function<void(std::function<void(T)>)> start) {
  // Both are shared with the queued work, which may finish after this call has given up. Call from
  // a task, not from the UI thread: the wait would block the very loop that has to deliver the
  // value.
  auto waiting = std::make_shared<Waiting>();
  auto value = std::make_shared<T>();
  Shell& state = shell();
  {
    std::lock_guard guard(state.lock);
    // Testing stopped and joining the set under one lock leaves no gap: either quit finds this
    // entry and wakes it, or the wait is refused here.
    if (state.stopped) return Returned<T>::fail(std::string(loopStopped));
    state.waiting.insert(waiting);
  }
  onUi([waiting, value, start] {
    start([waiting, value](T result) {
      std::lock_guard guard(waiting->lock);
      // The first value counts. Once done is set, the waiter may be moving the value out without
      // the lock, so it must not be written again.
      if (waiting->done) return;
      *value = std::move(result);
      waiting->done = true;
      waiting->changed.notify_all();
    });
  });
  std::unique_lock hold(waiting->lock);
  // The predicate covers spurious wake-ups and a value that arrived before the wait began, as when
  // start finishes at once.
  waiting->changed.wait(hold, [&] { return waiting->done || waiting->stopped; });
  // A value that has arrived wins over a stop that came as well.
  const bool done = waiting->done;
  // Released before the Shell's lock is taken: quit locks the other way round, the Shell first and
  // then each waiter, so holding both here could deadlock.
  hold.unlock();
  {
    std::lock_guard guard(state.lock);
    state.waiting.erase(waiting);
  }
  if (!done) return Returned<T>::fail(std::string(loopStopped));
  return {std::move(*value), std::nullopt};
}

// Null for an id whose window has closed.
Window* windowById(WindowId id) {
  const auto found = shell().windows.find(id);
  return found == shell().windows.end() ? nullptr : found->second;
}

// ---- serving -------------------------------------------------------------

void answer(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  // An address outside the origin gets an empty 404 without a look at the files; a missing path
  // counts as the root.
  Served served = insideOrigin(uri) ? serve(frontendFolder, path ? path : "/", range)
                                    : Served{404, "text/plain", {}, {}};
  // With a null destroy function the stream borrows the bytes, neither copying nor freeing them,
  // so they have to outlive the response.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      served.body.data(), static_cast<gssize>(served.body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  // WebKit gets the bare type here and the full one in the header below. Without a ';' find
  // returns npos, and substr keeps the whole string.
  const std::string essence = served.type.substr(0, served.type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, essence.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.type.c_str());
  soup_message_headers_append(headers, "Content-Length",
                              std::to_string(served.body.size()).c_str());
  for (const auto& [header, value] : served.headers)
    soup_message_headers_append(headers, header.c_str(), value.c_str());
  // Ownership of the headers passes to the response, so just the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the bridge ----------------------------------------------------------

// The reply script is built in the calling task; the UI thread only hands it over.
void deliver(WindowId id, std::string script) {
  onUi([id, script = std::move(script)] {
    // Looked up on arrival: the window may have closed, or its page moved to another origin, while
    // the method ran. The reply is then dropped.
    if (Window* window = windowById(id);
        window && insideOrigin(webkit_web_view_get_uri(window->view))) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

// The UI-thread half of a page's call: it copies the id and token and judges the origin, then
// leaves the rest to a thread that must not touch the Window.
void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Window* window = windowById(GPOINTER_TO_INT(data));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!window || !jsc_value_is_string(value)) return;
  // The string is a copy that must be freed with g_free; moving the pointer into the task avoids
  // copying it again.
  std::unique_ptr<gchar, decltype(&g_free)> message(jsc_value_to_string(value), g_free);
  // The page's origin is judged now, on the UI thread; the message (a saved
  // file's bytes, possibly megabytes) is parsed in the call's own task.
  const bool inside = insideOrigin(webkit_web_view_get_uri(window->view));
  // One task per call, no ordering between calls.
  std::thread([id = window->id, token = window->token, inside, message = std::move(message)] {
    // A refused message yields no call, so there is nothing to address a reply to and it is just
    // logged.
    std::optional<Call> call = parseCall(message.get(), token);
    if (!call) {
      std::fprintf(stderr, "vusk: refused a bridge message without the window's token\n");
      return;
    }
    if (!inside) {
      std::fprintf(stderr, "vusk: refused a call of %s from outside the app's origin\n",
                   call->name.c_str());
      return;
    }
    // The methods are bound before the loop runs and never change after.
    const auto found = shell().methods.find(call->name);
    // The method runs on this thread, so it may block, for example in saveDialog. An unbound name
    // still gets a reply, one that carries an error.
    Reply reply = found != shell().methods.end() ? found->second(CallContext{id}, call->arguments)
                                                 : Reply{nullptr, notBound(call->name)};
    deliver(id, replyScript(*call, reply));
  }).detach();
}

// ---- links, new windows, permissions --------------------------------------

void openOutside(GtkWindow* window, const char* uri) {
  if (!uri || insideOrigin(uri)) return;
  const std::string_view address(uri);
  // Just web addresses go to the desktop; a file: or mailto: link is ignored.
  if (!address.starts_with("http://") && !address.starts_with("https://")) return;
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "vusk: cannot open %s: %s\n", uri, error->message);
    g_error_free(error);
  }
}

// A page's new-window request opens outside the host, never in a window of its own.
void openRequestOutside(WebKitWebView* view, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  openOutside(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))),
              webkit_uri_request_get_uri(request));
}

gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer) {
  // FALSE leaves ordinary navigations and responses to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  openRequestOutside(view, webkit_navigation_policy_decision_get_navigation_action(
                               WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  // TRUE claims the decision, so it has to be settled here; ignoring it stops WebKit from going on
  // with the new window.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null tells WebKit that no view was made for the request.
GtkWidget* create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  openRequestOutside(view, action);
  return nullptr;
}

gboolean permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const bool ours = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                    WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) ||
                    WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
  // Other kinds fall to WebKit's default handler, which denies them.
  if (!ours) return FALSE;
  // Judged by the page shown now, so a page of another origin in the same view is denied.
  if (insideOrigin(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The window follows its page's title; an empty one leaves the last title standing.
void titled(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(data), title);
}

// TRUE swallows a touchpad pinch, so it does not zoom the page; other events pass on.
gboolean pinch(GtkWidget*, GdkEvent* event, gpointer) { return event->type == GDK_TOUCHPAD_PINCH; }

// A page whose web process ended is loaded again after 1 s and then 2 s; after
// a third end the window stays open without a page. The page has saved its
// work on every change, so a fresh load finds it.
void ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // An end that the program asked for is no crash and must not cause a reload.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Kept on the view, so each window has its own count; a missing entry reads as null and hence as
  // 0.
  const auto tries = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), "vusk-reloads"));
  const char* why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  if (tries >= 2) {
    std::fprintf(stderr, "vusk: the web process %s; giving up\n", why);
    return;
  }
  std::fprintf(stderr, "vusk: the web process %s; trying again\n", why);
  g_object_set_data(G_OBJECT(view), "vusk-reloads", GINT_TO_POINTER(tries + 1));
  // The timer holds a reference to the view until it is removed, so a window closed during the
  // delay still leaves the callback a valid object.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, tries + 1,
      [](gpointer data) -> gboolean {
        webkit_web_view_reload(WEBKIT_WEB_VIEW(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

// The map signal comes for each window, and again when one is shown anew; the flag lets the hooks
// run once per process.
void firstShown(GtkWidget*, gpointer) {
  Shell& state = shell();
  if (state.shown) return;
  state.shown = true;
  for (const auto& hook : state.shownHooks) hook();
}

// The window leaves the map before the test, so closing the last one ends the app.
void closed(GtkWidget*, gpointer data) {
  const WindowId id = GPOINTER_TO_INT(data);
  if (Window* window = windowById(id)) {
    shell().windows.erase(id);
    delete window;
  }
  if (shell().windows.empty()) quit();
}

// Takes outer sizes and centres them in the work area, which leaves out the desktop's panels.
void place(GtkWindow* window, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one then serves, and without any the window
  // is not moved.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  const Area at = centred({work.x, work.y, work.width, work.height}, width, height);
  gtk_window_move(window, at.x, at.y);
}

// The options' sizes are outer sizes. Under an X11 window manager the frame
// is known only once the window is mapped: the client area then shrinks by it.
struct Fit {
  int width, height, minWidth, minHeight;
  bool done = false;
};

// Takes the frame off the requested size. Asked for 1000 x 700 with a minimum of 400 x 300, and
// given a frame of 1010 x 735 around a client area of 1000 x 700, dx is 10 and dy is 35: the
// minimum becomes 390 x 265 and the client area 990 x 665, so the whole window measures 1000 x
// 700. It returns FALSE on every path, so GTK's own handling of the event goes on.
gboolean fitFrame(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* fit = static_cast<Fit*>(data);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (fit->done || !surface) return FALSE;
  // Only X11 has window-manager frames outside the client area (Xlib's
  // headers would clash with ours, hence the type name).
  if (std::string_view(G_OBJECT_TYPE_NAME(gdk_window_get_display(surface))) != "GdkX11Display") {
    return FALSE;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  const int dx = frame.width - gdk_window_get_width(surface);
  const int dy = frame.height - gdk_window_get_height(surface);
  // No difference means that no frame is known yet; done stays false, so a later event tries
  // again.
  if (dx <= 0 && dy <= 0) return FALSE;
  // Later events, such as the user's own resizing, must not force the starting size back.
  fit->done = true;
  GdkGeometry smallest{};
  // At least 1, should the frame be larger than the minimum.
  smallest.min_width = std::max(1, fit->minWidth - dx);
  smallest.min_height = std::max(1, fit->minHeight - dy);
  gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &smallest, GDK_HINT_MIN_SIZE);
  gtk_window_resize(GTK_WINDOW(widget), fit->width - dx, fit->height - dy);
  place(GTK_WINDOW(widget), fit->width, fit->height);
  return FALSE;
}

// The front end's app icon is the window's icon.
void setIcon() {
  GList* icons = nullptr;
  for (const char* name : {"icon-512.png", "icon-192.png", "icon.png"}) {
    const File* file = find(frontendFolder, name);
    // A front end may lack some or all of these pictures; that is no error.
    if (!file) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto* bytes = reinterpret_cast<const guchar*>(file->bytes.data());
    if (gdk_pixbuf_loader_write(loader, bytes, file->bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader)) {
        // The loader owns its picture, so the list takes a reference that outlasts the loader.
        icons = g_list_append(icons, g_object_ref(picture));
      }
    } else {
      // A loader has to be closed before its last reference goes, even after a failed write.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  // GTK takes references of its own, so the list can be freed right after.
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// ---- copies --------------------------------------------------------------
// WebKit's storage is not safe for two processes on one data folder: one
// copy's saved works would be overwritten by the other's. So the first copy
// listens on a local socket named after the data folder, and a later start
// asks it for a window of its own instead of opening the folder a second time.

std::string copiesAddress(const std::string& dataFolder) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  // The unsigned product wraps modulo 2^64, as FNV-1a expects. Two starts meet only if they spell
  // the folder's path alike, since the hash is of its bytes.
  for (const unsigned char c : dataFolder) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  // User 1000 gets "vemra/1000/" and 16 hex digits. The longest user id has 10 digits, which makes
  // 33 characters and fits the buffer.
  std::snprintf(name, sizeof name, "vemra/%u/%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(hash));
  return name;
}

// An abstract name lies outside the file system and vanishes with its socket, so a copy that
// crashed leaves nothing that blocks the next start. The -1 says that the name ends at its null
// byte.
GSocketAddress* abstractAddress(const std::string& name) {
  return g_unix_socket_address_new_with_type(name.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

// Abstract names carry no file permissions, so both ends check who is on the other side.
// Credentials that cannot be read count as another user's.
bool sameUser(GSocketConnection* connection) {
  GCredentials* credentials =
      g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  const bool same = credentials && g_credentials_get_unix_user(credentials, nullptr) == getuid();
  if (credentials) g_object_unref(credentials);
  return same;
}

// Serves one later start on a thread of the socket service, so waiting here does not hold up the
// UI. TRUE marks the connection as handled.
gboolean copyStarted(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  if (!sameUser(connection)) return TRUE;
  // Otherwise a peer that connects and says nothing would hold one of the service's two threads
  // for good.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
  char line[8] = {};
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  gsize got = 0;
  g_input_stream_read_all(in, line, 5, &got, nullptr, nullptr);
  // A short or failed read leaves fewer than 5 bytes, so the comparison fails and the connection
  // ends without an answer.
  if (std::string_view(line, got) != "open\n") return TRUE;
  // Shared, because the UI thread may get to the work after the 5 s wait below is over and this
  // function has returned.
  auto opened = std::make_shared<std::promise<bool>>();
  onUi([opened] {
    Shell& state = shell();
    // Without a first window there are no options to copy, and an ending copy must not take on
    // another window.
    const bool can = !state.quitting && state.firstOptions;
    if (can) openWindow(*state.firstOptions);
    opened->set_value(can);
  });
  auto answer = opened->get_future();
  // The bounded wait comes first, since get alone would block for as long as the UI thread is
  // busy.
  if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready && answer.get()) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
  }
  return TRUE;
}

// Becomes the copy that later starts ask; false when another copy already is.
bool listenForCopies(const std::string& name) {
  GSocketService* service = g_threaded_socket_service_new(2);
  GSocketAddress* address = abstractAddress(name);
  // Binding is itself the test: the kernel gives a name to one socket at a time, so of two
  // simultaneous starts just one succeeds.
  const bool bound =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  if (!bound) {
    g_object_unref(service);
    return false;
  }
  g_signal_connect(service, "run", G_CALLBACK(copyStarted), nullptr);
  // The service accepts from the main loop, so a start that connects before the loop runs has to
  // wait for it.
  g_socket_service_start(service);
  shell().copies = service;
  return true;
}

// Asks the running copy for a window; true once it has opened one.
bool handOver(const std::string& name) {
  GSocketClient* client = g_socket_client_new();
  // Longer than the 5 s that copyStarted gives its UI thread, so a slow answer still arrives.
  g_socket_client_set_timeout(client, 10);
  GSocketAddress* address = abstractAddress(name);
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) return false;
  bool opened = false;
  if (sameUser(connection)) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    char line[4] = {};
    gsize got = 0;
    // Anything but the full "ok\n" counts as no window; a connection closed early gives fewer
    // bytes and so false.
    opened = g_output_stream_write_all(out, "open\n", 5, nullptr, nullptr, nullptr) &&
             g_input_stream_read_all(in, line, 3, &got, nullptr, nullptr) &&
             std::string_view(line, got) == "ok\n";
  }
  g_object_unref(connection);
  return opened;
}

void startProcess(const std::string& executable, const std::vector<std::string>& arguments,
                  const std::string& folder) {
  // posix_spawn wants a null-terminated array of pointers. They borrow from arguments, which must
  // stay unchanged until the call returns.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own keeps the new process from being tied to this one's terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child starts in the given folder, so relative paths among its arguments keep their
  // meaning.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno.
  if (const int error =
          posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ)) {
    std::fprintf(stderr, "vusk: cannot start %s again: %s\n", executable.c_str(),
                 std::strerror(error));
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

}  // namespace

void setFrontend(Folder folder) { frontendFolder = folder; }

void setAppName(std::string name) { shell().name = std::move(name); }

std::string appName() {
  // The build's name serves until setAppName gives another. run derives the folders from it, so a
  // name set later does not move them.
  return shell().name.empty() ? std::string(buildSettings().appName) : shell().name;
}

// Binding a name twice keeps the later method. Bind before the loop runs, as tasks look names up
// without a lock.
void bind(std::string name, Method method) { shell().methods[std::move(name)] = std::move(method); }

void onReady(std::function<void()> callback) { shell().ready.push_back(std::move(callback)); }
void atStart(std::function<void()> hook) { shell().startHooks.push_back(std::move(hook)); }
// The thread is detached, so nothing waits for the task when the process ends.
void inBackground(std::function<void()> task) { shell().background.push_back(std::move(task)); }
void whenFirstWindowShown(std::function<void()> hook) {
  shell().shownHooks.push_back(std::move(hook));
}
// These run after the loop, when quit has set stopped, so awaitUi and the dialogs fail at once in
// them.
void atQuit(std::function<void()> hook) { shell().quitHooks.push_back(std::move(hook)); }

// Worked out early in run, so start hooks can use it but code before run cannot.
Folders folders() { return shell().folders; }
std::string executablePath() { return shell().executable; }

Status run(int argc, char** argv) {
  Shell& state = shell();
  std::error_code error;
  // The real path with links resolved; on an error it comes back empty instead of throwing.
  state.executable = std::filesystem::canonical("/proc/self/exe", error).string();
  // Copied before gtk_init_check, which takes the options that GTK understands out of argv. A
  // relaunch thus gets the full list, argv[0] included.
  state.arguments.assign(argv, argv + argc);
  state.startFolder = std::filesystem::current_path(error).string();
  const auto environment = [](const char* variable) {
    const char* value = std::getenv(variable);
    return std::string(value ? value : "");
  };
  state.folders =
      foldersFor(appName(), environment,
                 std::filesystem::path(state.executable).parent_path().string(), g_get_tmp_dir());

  reportFatalErrors(openCrashLog(state.folders.logs));  // without a log the start goes on
  const std::string copies = copiesAddress(state.folders.webViewData);
  // Settled before the hooks and the web context, so a start that hands over never opens WebKit's
  // storage. handOver is tried only when the name cannot be bound, and its success ends this start
  // with a good status.
  if (!listenForCopies(copies) && handOver(copies)) return {};
  for (const auto& hook : state.startHooks) hook();
  for (auto& task : state.background) std::thread(std::move(task)).detach();

  // Has to precede gtk_init_check, which would otherwise take the program name from argv[0].
  g_set_prgname("vemra");
  g_set_application_name(appName().c_str());
  // Unlike gtk_init this returns on failure, so the caller gets a message; with DISPLAY set to :9
  // it ends in "no display at :9".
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
  state.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Registered before the ready callbacks, since a window opened there starts loading an address
  // of this scheme at once.
  webkit_web_context_register_uri_scheme(state.context, scheme, answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
  // Makes pages of the origin a secure context, as https pages are, which features such as
  // getUserMedia require.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  setIcon();
  for (const auto& callback : state.ready) callback();
  // Command-line arguments are kept for a relaunch only; nothing opens them.
  gtk_main();
  // Tells the timer in quit to leave the process alone, so the hooks below may take longer than 3
  // s.
  state.loopEnded = true;

  for (const auto& hook : state.quitHooks) hook();
  // Comes last, so the new process starts after the quit hooks are through and finds the socket's
  // name already given up.
  if (state.relaunchAsked) startProcess(state.executable, state.arguments, state.startFolder);
  return {};
}

// Call it on the UI thread, as the ready callbacks do: it uses GTK and the window map without a
// lock.
WindowId openWindow(const WindowOptions& options) {
  Shell& state = shell();
  auto* window = new Window;
  // Counts up from 1 and does not reuse an id, so a late reply cannot reach a newer window.
  window->id = ++state.lastWindow;
  window->token = randomToken();

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = GTK_WINDOW(top);
  gtk_window_set_title(window->window, options.title.c_str());
  gtk_window_set_default_size(window->window, options.width, options.height);
  GdkGeometry smallest{};
  smallest.min_width = options.minWidth;
  smallest.min_height = options.minHeight;
  gtk_window_set_geometry_hints(window->window, nullptr, &smallest, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window->window, TRUE);
  place(window->window, options.width, options.height);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The id travels
  // in the pointer itself and needs no freeing.
  g_signal_connect(content, "script-message-received::vusk", G_CALLBACK(received),
                   GINT_TO_POINTER(window->id));
  webkit_user_content_manager_register_script_message_handler(content, "vusk");
  const std::string allowed = std::string(originRoot) + "*";
  const char* const allowList[] = {allowed.c_str(), nullptr};
  const std::string bridge = bridgeScript(window->token);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  const bool production = productionBuild(buildSettings(), std::getenv("VUSK_ENV"));
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", !production,
      "enable-back-forward-navigation-gestures", FALSE, "javascript-can-open-windows-automatically",
      FALSE, nullptr);
  // Built with g_object_new because the context and the content manager can be set only at
  // construction. The view takes references, so those held here are dropped below.
  window->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  g_signal_connect(window->view, "decide-policy", G_CALLBACK(decide), nullptr);
  g_signal_connect(window->view, "create", G_CALLBACK(create), nullptr);
  g_signal_connect(window->view, "permission-request", G_CALLBACK(permission), nullptr);
  g_signal_connect(window->view, "notify::title", G_CALLBACK(titled), top);
  g_signal_connect(window->view, "event", G_CALLBACK(pinch), nullptr);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(ended), nullptr);
  g_signal_connect(top, "map", G_CALLBACK(firstShown), nullptr);
  auto* fit = new Fit{options.width, options.height, options.minWidth, options.minHeight};
  g_signal_connect_data(
      top, "configure-event", G_CALLBACK(fitFrame), fit,
      [](gpointer data, GClosure*) { delete static_cast<Fit*>(data); }, GConnectFlags(0));
  g_timeout_add_seconds(
      2,
      [](gpointer data) -> gboolean {
        return static_cast<Fit*>(data)->done = true, G_SOURCE_REMOVE;
      },
      fit);
  g_signal_connect(top, "destroy", G_CALLBACK(closed), GINT_TO_POINTER(window->id));

  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
  // Entered before the page loads, because received and deliver ignore a window that the map does
  // not hold.
  state.windows[window->id] = window;
  if (!state.firstOptions) state.firstOptions = options;
  const std::string address =
      std::string(origin) + (options.address.empty() ? "/" : options.address);
  webkit_web_view_load_uri(window->view, address.c_str());
  gtk_widget_show_all(top);
  return window->id;
}

Returned<std::optional<std::string>> saveDialog(WindowId owner, const SaveDialogOptions& options) {
  using Path = std::optional<std::string>;
  // Three outcomes: a path, an empty optional when the user cancels, and a failure when the app
  // quits first.
  return awaitUi<Path>([owner, options](std::function<void(Path)> finish) {
    // The owner may have closed since the call; the dialog then has no parent.
    Window* window = windowById(owner);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.c_str(), window ? window->window : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_current_name(chooser, options.suggestedName.c_str());
    // GTK asks before an existing file is replaced, so a returned path has the user's consent.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, FALSE);
    for (const auto& [name, pattern] : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // Signal data is one raw pointer. The response handler takes it back, frees it and releases
    // the dialog, so it must run just once.
    auto* owned = new std::function<void(Path)>(std::move(finish));
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::unique_ptr<std::function<void(Path)>> finish(
              static_cast<std::function<void(Path)>*>(data));
          Path path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path = name;
              g_free(name);
            }
          }
          (*finish)(std::move(path));
          g_object_unref(dialog);
        }),
        owned);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

Returned<int> messageDialog(const MessageDialogOptions& options) {
  // Gives the index of the pressed button. With Save and Discard, Discard gives 1; closing the
  // dialog makes GTK send -4, which becomes -1.
  return awaitUi<int>([options](std::function<void(int)> finish) {
    Window* owner = windowById(options.owner);
    // The text goes through "%s", so a per cent sign in it is not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(owner ? owner->window : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", options.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (!options.detail.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               options.detail.c_str());
    }
    for (std::size_t i = 0; i < options.buttons.size(); ++i) {
      // The index serves as the response id; GTK's own ids are negative, so the two cannot clash.
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), static_cast<gint>(i));
    }
    if (!options.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    auto* owned = new std::function<void(int)>(std::move(finish));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(int)>> finish(
                           static_cast<std::function<void(int)>*>(data));
                       (*finish)(response >= 0 ? response : -1);
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     owned);
    gtk_widget_show_all(dialog);
  });
}

void quit() {
  onUi([] {
    Shell& state = shell();
    // Destroying the last window below leads through closed back to quit; this test ends that
    // second call.
    if (state.quitting) return;
    state.quitting = true;
    // A start from now on must not hand its window to this ending copy.
    if (state.copies) {
      // Stopping ends the accepting; closing gives up the name, so a later start can bind it.
      g_socket_service_stop(state.copies);
      g_socket_listener_close(G_SOCKET_LISTENER(state.copies));
    }
    {
      std::lock_guard guard(state.lock);
      // From here awaitUi refuses new waits, and those in the set are woken to fail, so no task
      // waits for a loop that is ending.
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
      // _exit runs neither the quit hooks nor any destructors, and a relaunch asked for does not
      // happen on this path.
      if (!shell().loopEnded) _exit(0);
    }).detach();
    std::vector<GtkWindow*> open;
    // Collected first, since destroying a window makes closed erase it from the map, which would
    // break a loop over that map.
    for (const auto& [id, window] : state.windows) open.push_back(window->window);
    for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
    gtk_main_quit();
  });
}

void relaunch() {
  // Set before quit, so run is sure to see it once the loop has ended.
  shell().relaunchAsked = true;
  quit();
}

}  // namespace vusk
