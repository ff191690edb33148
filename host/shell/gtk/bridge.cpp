// The host bridge's transport: the page posts call messages to the "vusk"
// handler of its view; replies go back as scripts evaluated in the page.
#include "../bridge.hpp"

#include <cstdio>
#include <thread>

#include "state.hpp"

namespace vusk::gtk {

namespace {

// The reply script is built in the calling task; the UI thread only hands it over.
void deliver(WindowId id, std::string script) {
  onUi([id, script = std::move(script)] {
    if (Window* window = windowById(id);
        window && insideOrigin(webkit_web_view_get_uri(window->view))) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

// The message's length and its first characters, read in the engine's own
// context, so a message is judged before its whole text is copied out.
struct Peek {
  double length = 0;
  std::string start;
};

std::optional<Peek> peek(JSCValue* message) {
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* look = jsc_context_evaluate(context, "(m) => [m.length, m.slice(0, 4096)]", -1);
  JSCValue* seen =
      look ? jsc_value_function_call(look, JSC_TYPE_VALUE, message, G_TYPE_NONE) : nullptr;
  std::optional<Peek> found;
  if (seen && jsc_value_is_array(seen)) {
    JSCValue* length = jsc_value_object_get_property_at_index(seen, 0);
    JSCValue* start = jsc_value_object_get_property_at_index(seen, 1);
    std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(start), g_free);
    found = Peek{jsc_value_to_double(length), text ? text.get() : ""};
    g_object_unref(length);
    g_object_unref(start);
  }
  if (seen) g_object_unref(seen);
  if (look) g_object_unref(look);
  return found;
}

void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Window* window = windowById(GPOINTER_TO_INT(data));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!window || !jsc_value_is_string(value)) return;
  // Judged here, before the text (a saved file's bytes, possibly a hundred
  // megabytes) is copied or any task starts: the page's origin (every frame
  // of the window is of the private origin: navigation elsewhere is refused
  // and the policy allows no frames), the window's token and the size.
  if (!insideOrigin(webkit_web_view_get_uri(window->view))) {
    std::fprintf(stderr, "vusk: refused a bridge message from outside the app's origin\n");
    return;
  }
  const std::optional<Peek> seen = peek(value);
  if (!seen || !std::string_view(seen->start).starts_with(window->token)) {
    std::fprintf(stderr, "vusk: refused a bridge message without the window's token\n");
    return;
  }
  if (seen->length > static_cast<double>(messageLimit)) {
    if (const auto call = readHeader(seen->start, window->token))
      deliver(window->id, replyScript(*call, {nullptr, tooLarge()}));
    return;
  }
  std::unique_ptr<gchar, decltype(&g_free)> message(jsc_value_to_string(value), g_free);
  // One task per call, no ordering between calls.
  std::thread([id = window->id, token = window->token, message = std::move(message)]() mutable {
    std::optional<Received> received = readCall(message.get(), token);
    message.reset();  // parsed: the arguments hold what is needed from here on
    if (!received) {
      std::fprintf(stderr, "vusk: refused a bridge message that names no call\n");
      return;
    }
    const Call to{received->call.id, received->call.key, received->call.name};
    // The methods are bound before the loop runs and never change after.
    Reply reply = received->error ? Reply{nullptr, received->error}
                                  : answer(shell().methods, std::move(received->call), {id});
    deliver(id, replyScript(to, reply));
  }).detach();
}

}  // namespace

void listenToPage(Window& window, WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-received::vusk", G_CALLBACK(received),
                   GINT_TO_POINTER(window.id));
  webkit_user_content_manager_register_script_message_handler(content, "vusk");
  const std::string allowed = originRoot() + "*";
  const char* const allowList[] = {allowed.c_str(), nullptr};
  const std::string bridge = bridgeScript(window.token);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace vusk::gtk
