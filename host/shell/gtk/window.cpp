// The page windows: the window and its web view, links and new windows,
// permissions, the caption, the page's web process, size and placement.
#include "../window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "../bridge.hpp"  // randomToken
#include "../icon.hpp"
#include "../serve.hpp"
#include "state.hpp"

namespace vusk::gtk {

namespace {

void openOutside(GtkWindow* window, const char* uri) {
  if (!uri || insideOrigin(uri)) return;
  const std::string_view address(uri);
  if (!address.starts_with("http://") && !address.starts_with("https://")) return;
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "vusk: cannot open %s: %s\n", uri, error->message);
    g_error_free(error);
  }
}

const char* requested(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// A page's new-window request opens outside the host, never in a window of its own.
void openRequestOutside(WebKitWebView* view, WebKitNavigationAction* action) {
  openOutside(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), requested(action));
}

// The window only ever shows the private origin: a navigation of the top
// frame or of any sub-frame to another address is refused (its script would
// run in the app's window, with no way back), and a web address among them
// opens in the system's browser instead, as a new-window request does.
gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && insideOrigin(requested(action)))
    return FALSE;
  openRequestOutside(view, action);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A link or a file dropped on the window would be loaded in it, wherever it
// points, whenever the page does not take the drop itself. So in every frame
// a drag the page leaves alone is refused (this listener re-adds itself while
// the event is captured, so it runs after every listener of the page), and a
// drop never gets the engine's own handling.
constexpr const char* dropGuard = R"JS((() => {
  const refuse = (event) => {
    if (event.defaultPrevented) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'none';
  };
  for (const type of ['dragenter', 'dragover']) {
    addEventListener(type, () => {
      removeEventListener(type, refuse);
      addEventListener(type, refuse);
    }, true);
  }
  addEventListener('drop', (event) => event.preventDefault(), true);
})();)JS";

GtkWidget* create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  openRequestOutside(view, action);
  return nullptr;
}

gboolean permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const bool ours = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                    WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) ||
                    WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
  if (!ours) return FALSE;
  if (insideOrigin(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void titled(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(data), title);
}

gboolean pinch(GtkWidget*, GdkEvent* event, gpointer) { return event->type == GDK_TOUCHPAD_PINCH; }

// A page whose web process ended is loaded again after 1 s and then 2 s; after
// a third end the window stays open without a page. The page has saved its
// work on every change, so a fresh load finds it.
void ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const auto tries = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), "vusk-reloads"));
  const char* why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  if (tries >= 2) {
    std::fprintf(stderr, "vusk: the web process %s; giving up\n", why);
    return;
  }
  std::fprintf(stderr, "vusk: the web process %s; trying again\n", why);
  g_object_set_data(G_OBJECT(view), "vusk-reloads", GINT_TO_POINTER(tries + 1));
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, tries + 1,
      [](gpointer data) -> gboolean {
        webkit_web_view_reload(WEBKIT_WEB_VIEW(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

void firstShown(GtkWidget*, gpointer) {
  Shell& state = shell();
  if (state.shown) return;
  state.shown = true;
  firstStartProven();
}

// Closing the window closes its page first, as a browser closes a tab, so
// that the page hears of it (its last save may still wait for a frame); the
// window goes once the page has closed. A page that does not close within a
// second, or a second request to close, closes the window at once.
constexpr guint pageClosesWithin = 1000;  // ms

void destroyWindow(WindowId id) {
  if (Window* window = windowById(id)) gtk_widget_destroy(GTK_WIDGET(window->window));
}

gboolean closing(GtkWidget*, GdkEvent*, gpointer data) {
  const WindowId id = GPOINTER_TO_INT(data);
  Window* window = windowById(id);
  if (!window || g_object_get_data(G_OBJECT(window->view), "vusk-closing")) return FALSE;
  g_object_set_data(G_OBJECT(window->view), "vusk-closing", GINT_TO_POINTER(1));
  webkit_web_view_try_close(window->view);
  g_timeout_add(
      pageClosesWithin,
      [](gpointer data) -> gboolean {
        destroyWindow(GPOINTER_TO_INT(data));
        return G_SOURCE_REMOVE;
      },
      data);
  return TRUE;
}

void pageClosed(WebKitWebView*, gpointer data) {
  destroyWindow(GPOINTER_TO_INT(data));
}

void closed(GtkWidget*, gpointer data) {
  const WindowId id = GPOINTER_TO_INT(data);
  if (Window* window = windowById(id)) {
    shell().windows.erase(id);
    delete window;
  }
  if (shell().windows.empty()) quit();
}

void place(GtkWindow* window, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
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
  if (dx <= 0 && dy <= 0) return FALSE;
  fit->done = true;
  GdkGeometry smallest{};
  smallest.min_width = std::max(1, fit->minWidth - dx);
  smallest.min_height = std::max(1, fit->minHeight - dy);
  gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &smallest, GDK_HINT_MIN_SIZE);
  gtk_window_resize(GTK_WINDOW(widget), fit->width - dx, fit->height - dy);
  place(GTK_WINDOW(widget), fit->width, fit->height);
  return FALSE;
}

}  // namespace

// The executable's icon, every size of it, is the windows' icon.
void applyIcon() {
  GList* icons = nullptr;
  for (const IconPicture& picture : iconPictures(shell().icon)) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto* bytes = reinterpret_cast<const guchar*>(picture.png.data());
    if (gdk_pixbuf_loader_write(loader, bytes, picture.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons = g_list_append(icons, g_object_ref(loaded));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace vusk::gtk

namespace vusk {

using namespace gtk;

WindowId openWindow(const WindowOptions& options) {
  Shell& state = shell();
  auto* window = new Window;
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
  listenToPage(*window, content);
  WebKitUserScript* guard =
      webkit_user_script_new(dropGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, guard);
  webkit_user_script_unref(guard);

  const bool production = productionBuild(buildSettings(), std::getenv("VUSK_ENV"));
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", !production,
      "enable-back-forward-navigation-gestures", FALSE, "javascript-can-open-windows-automatically",
      FALSE, nullptr);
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
  g_signal_connect(top, "delete-event", G_CALLBACK(closing), GINT_TO_POINTER(window->id));
  g_signal_connect(window->view, "close", G_CALLBACK(pageClosed), GINT_TO_POINTER(window->id));
  g_signal_connect(top, "destroy", G_CALLBACK(closed), GINT_TO_POINTER(window->id));

  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
  state.windows[window->id] = window;
  if (!state.firstOptions) state.firstOptions = options;
  const std::string address = origin() + (options.address.empty() ? "/" : options.address);
  webkit_web_view_load_uri(window->view, address.c_str());
  gtk_widget_show_all(top);
  return window->id;
}

}  // namespace vusk
