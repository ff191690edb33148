// The window tests' driver: a GTK module (loaded into the real vemra through
// GTK_MODULES) that stands in for the user. It runs a script in the page
// once it has loaded, answers the save dialog and its replace question,
// records what the windows showed, takes a screenshot and closes the window.
// Every page keeps what its Content-Security-Policy refused, from its first
// script on, in window.refused (directive and address).
//   VEMRA_DRIVER_REPORT   file that receives one JSON line per event
//   VEMRA_DRIVER_SCRIPT   file with the body of an async function run in the page
//   VEMRA_DRIVER_SAVE_AS  the path typed into the save dialog (unset: cancel)
//   VEMRA_DRIVER_REPLACE  "yes" or "no" to the question before replacing a file
//   VEMRA_DRIVER_SHOT     PNG file for a screenshot of the main window
//   VEMRA_DRIVER_CRASH    "1": end with a segmentation fault instead of closing
//   VEMRA_DRIVER_CLOSE    "1": close the main window when done; "dialog": destroy
//                         it as soon as the save dialog shows (a modal dialog
//                         keeps the user from closing it), leaving the call waiting
//   VEMRA_DRIVER_DROP     an address (a link or file:// of a file) that the
//                         pointer drags from a window of its own and drops on
//                         the middle of the page once it has loaded, before
//                         the script runs
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Last: Xlib's macros would clash with the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

GtkWindow* mainWindow = nullptr;  // the first page window; later ones are run alike
std::string started;              // the process's arguments and working folder, as JSON

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += *c;
    } else if (static_cast<unsigned char>(*c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

void report(const std::string& line) {
  if (FILE* file = std::fopen(setting("VEMRA_DRIVER_REPORT"), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

WebKitWebView* viewOf(GtkWidget* widget) {
  if (!GTK_IS_BIN(widget)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

int pageWindows() {
  int count = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) count += viewOf(GTK_WIDGET(item->data)) ? 1 : 0;
  g_list_free(all);
  return count;
}

gboolean finish(gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  report("{\"event\":\"end\",\"title\":" + quoted(gtk_window_get_title(window)) +
         ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
         ",\"pageWindows\":" + std::to_string(pageWindows()) + "}");
  if (const char* shot = setting("VEMRA_DRIVER_SHOT"); shot && window == mainWindow) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                    gdk_window_get_height(surface));
    GError* error = nullptr;
    if (picture && gdk_pixbuf_save(picture, shot, "png", &error, nullptr)) {
      report("{\"event\":\"shot\",\"path\":" + quoted(shot) + "}");
    } else {
      report("{\"event\":\"shot\",\"error\":" + quoted(error ? error->message : "no picture") +
             "}");
    }
    if (picture) g_object_unref(picture);
  }
  if (const char* crash = setting("VEMRA_DRIVER_CRASH"); crash && std::string(crash) == "1") {
    raise(SIGSEGV);
  }
  if (const char* close = setting("VEMRA_DRIVER_CLOSE"); close && std::string(close) == "1") {
    gtk_window_close(window);
  }
  g_object_unref(window);
  return G_SOURCE_REMOVE;
}

void scriptDone(GObject* view, GAsyncResult* result, gpointer window) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* json = jsc_value_to_json(value, 0);
    report(std::string("{\"event\":\"script\",\"result\":") + (json ? json : "null") + "}");
    g_free(json);
    g_object_unref(value);
  } else {
    report("{\"event\":\"script\",\"error\":" + quoted(error->message) + "}");
    g_error_free(error);
  }
  g_timeout_add(600, finish, window);  // let the page paint what the script did
}

void runScript(WebKitWebView* view, gpointer window) {
  gchar* body = nullptr;
  const char* path = setting("VEMRA_DRIVER_SCRIPT");
  if (!path || !g_file_get_contents(path, &body, nullptr, nullptr)) {
    g_timeout_add(600, finish, window);
    return;
  }
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                 scriptDone, window);
  g_free(body);
}

// A drag with the real pointer (through the X server's test extension), from
// a window of the driver's own that offers the address, to the page's middle.
struct Drag {
  WebKitWebView* view;
  GtkWindow* window;
  GtkWidget* source = nullptr;
  int step = 0;
  int fromX = 40, fromY = 40, toX = 0, toY = 0;
};

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void pointerTo(int x, int y) {
  XTestFakeMotionEvent(xDisplay(), -1, x, y, CurrentTime);
  XFlush(xDisplay());
}

void button(bool down) {
  XTestFakeButtonEvent(xDisplay(), 1, down, CurrentTime);
  XFlush(xDisplay());
}

gboolean dragStep(gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  constexpr int moves = 20;
  const int step = drag->step++;
  if (step == 0) {
    pointerTo(drag->fromX, drag->fromY);
    button(true);
  } else if (step <= moves) {
    pointerTo(drag->fromX + (drag->toX - drag->fromX) * step / moves,
              drag->fromY + (drag->toY - drag->fromY) * step / moves);
  } else if (step <= moves + 10) {
    pointerTo(drag->toX + (step % 2), drag->toY);  // hover while the page answers
  } else if (step == moves + 11) {
    button(false);
  } else if (step == moves + 30) {
    report("{\"event\":\"dropped\",\"uri\":" + quoted(webkit_web_view_get_uri(drag->view)) + "}");
    gtk_widget_destroy(drag->source);
    runScript(drag->view, drag->window);
    delete drag;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void offered(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {setting("VEMRA_DRIVER_DROP"), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  report("{\"event\":\"drag-data\"}");
}

void startDrag(WebKitWebView* view, GtkWindow* window) {
  auto* drag = new Drag{view, window};
  GtkWidget* source = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(source), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(source), 80, 80);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 80, 80);
  gtk_container_add(GTK_CONTAINER(source), box);
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offered), nullptr);
  gtk_widget_show_all(source);
  drag->source = source;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  drag->toX = x + width / 2;
  drag->toY = y + height / 2;
  g_timeout_add(100, dragStep, drag);
}

void loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(view), "driven")) return;
  g_object_set_data(G_OBJECT(view), "driven", view);
  g_object_ref(window);
  report("{\"event\":\"loaded\",\"uri\":" + quoted(webkit_web_view_get_uri(view)) + "," + started +
         "}");
  if (setting("VEMRA_DRIVER_DROP")) {
    startDrag(view, GTK_WINDOW(window));
  } else {
    runScript(view, window);
  }
}

// Answers once the dialog shows the typed path (its folder loads
// asynchronously), giving up on waiting after 30 s.
gboolean answerSave(gpointer data) {
  GtkDialog* dialog = GTK_DIALOG(data);
  const char* path = setting("VEMRA_DRIVER_SAVE_AS");
  auto waited = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "driver-waited"));
  if (path) {
    gchar* shown = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool ready = shown && std::string(shown) == path;
    g_free(shown);
    if (!ready && waited < 300) {
      g_object_set_data(G_OBJECT(dialog), "driver-waited", GINT_TO_POINTER(waited + 1));
      return G_SOURCE_CONTINUE;
    }
  }
  gtk_dialog_response(dialog, path ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

void saveDialogShown(GtkWidget* widget) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  std::string filters = "[";
  GSList* all = gtk_file_chooser_list_filters(chooser);
  for (GSList* item = all; item; item = item->next) {
    GVariant* variant = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(item->data));
    gchar* text = g_variant_print(variant, FALSE);
    filters += std::string(filters.size() > 1 ? "," : "") +
               "{\"name\":" + quoted(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data))) +
               ",\"rules\":" + quoted(text) + "}";
    g_free(text);
    g_variant_unref(variant);
  }
  g_slist_free(all);
  filters += "]";
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
  report(std::string("{\"event\":\"save-dialog\",\"title\":") +
         quoted(gtk_window_get_title(GTK_WINDOW(widget))) + ",\"name\":" + quoted(name) +
         ",\"filters\":" + filters + ",\"confirmsReplace\":" +
         (gtk_file_chooser_get_do_overwrite_confirmation(chooser) ? "true" : "false") +
         ",\"localOnly\":" + (gtk_file_chooser_get_local_only(chooser) ? "true" : "false") +
         ",\"modal\":" + (gtk_window_get_modal(GTK_WINDOW(widget)) ? "true" : "false") +
         ",\"ownedByMain\":" + (parent && parent == mainWindow ? "true" : "false") + "}");
  g_free(name);
  if (const char* close = setting("VEMRA_DRIVER_CLOSE"); close && std::string(close) == "dialog") {
    gtk_widget_destroy(GTK_WIDGET(mainWindow));
    return;
  }
  if (const char* path = setting("VEMRA_DRIVER_SAVE_AS")) {
    gchar* folder = g_path_get_dirname(path);
    gchar* base = g_path_get_basename(path);
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(folder);
    g_free(base);
  }
  g_timeout_add(100, answerSave, g_object_ref(widget));
}

gboolean answerQuestion(gpointer data) {
  const char* replace = setting("VEMRA_DRIVER_REPLACE");
  const bool yes = replace && std::string(replace) == "yes";
  gtk_dialog_response(GTK_DIALOG(data), yes ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  if (!yes) {
    // Declined: the save dialog stays open; cancel it next.
    if (GtkWindow* chooser = gtk_window_get_transient_for(GTK_WINDOW(data))) {
      g_setenv("VEMRA_DRIVER_SAVE_AS", "", TRUE);
      g_timeout_add(100, answerSave, g_object_ref(chooser));
    }
  }
  g_object_unref(data);
  return G_SOURCE_REMOVE;
}

gboolean mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(widget)) return TRUE;
  if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
    saveDialogShown(widget);
  } else if (GTK_IS_MESSAGE_DIALOG(widget)) {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
    gchar* text = nullptr;
    g_object_get(widget, "text", &text, nullptr);
    report("{\"event\":\"question\",\"text\":" + quoted(text) + ",\"overSave\":" +
           (parent && GTK_IS_FILE_CHOOSER_DIALOG(parent) ? "true" : "false") + "}");
    g_free(text);
    if (parent && GTK_IS_FILE_CHOOSER_DIALOG(parent))
      g_timeout_add(300, answerQuestion, g_object_ref(widget));
  } else if (WebKitWebView* view = viewOf(widget)) {
    if (!mainWindow) mainWindow = GTK_WINDOW(widget);
    GtkWindow* window = GTK_WINDOW(widget);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    report("{\"event\":\"window\",\"title\":" + quoted(gtk_window_get_title(window)) +
           ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
           ",\"resizable\":" + (gtk_window_get_resizable(window) ? "true" : "false") + "}");
    std::string sizes;
    GList* icons = gtk_window_get_default_icon_list();
    for (GList* icon = icons; icon; icon = icon->next) {
      GdkPixbuf* picture = GDK_PIXBUF(icon->data);
      sizes += (sizes.empty() ? "[" : ",[") + std::to_string(gdk_pixbuf_get_width(picture)) + "," +
               std::to_string(gdk_pixbuf_get_height(picture)) + "," +
               (gdk_pixbuf_get_has_alpha(picture) ? "true" : "false") + "]";
    }
    g_list_free(icons);
    report("{\"event\":\"icons\",\"sizes\":[" + sizes + "]}");
    g_signal_connect(view, "load-changed", G_CALLBACK(loaded), window);
    WebKitUserScript* watch = webkit_user_script_new(
        "window.refused = [];"
        "document.addEventListener('securitypolicyviolation',"
        "  (e) => window.refused.push(e.effectiveDirective + ' ' + e.blockedURI));",
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), watch);
    webkit_user_script_unref(watch);
  }
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* program = g_get_prgname();
  if (!setting("VEMRA_DRIVER_REPORT") || (program && std::string(program).starts_with("WebKit"))) {
    return;
  }
  // GTK hands modules no arguments; the process's own list has them.
  started = "\"arguments\":[";
  gchar* line = nullptr;
  gsize length = 0;
  if (g_file_get_contents("/proc/self/cmdline", &line, &length, nullptr)) {
    bool first = true;
    for (gsize at = std::strlen(line) + 1; at < length; at += std::strlen(line + at) + 1) {
      started += (first ? "" : ",") + quoted(line + at);
      first = false;
    }
    g_free(line);
  }
  gchar* folder = g_get_current_dir();
  started += "],\"folder\":" + quoted(folder) + ",\"pid\":" + std::to_string(getpid());
  g_free(folder);
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once the class does
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, mapped, nullptr, nullptr);
}
