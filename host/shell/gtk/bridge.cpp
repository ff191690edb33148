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

void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Window* window = windowById(GPOINTER_TO_INT(data));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!window || !jsc_value_is_string(value)) return;
  std::unique_ptr<gchar, decltype(&g_free)> message(jsc_value_to_string(value), g_free);
  // The page's origin is judged now, on the UI thread; the message (a saved
  // file's bytes, possibly megabytes) is parsed in the call's own task.
  const bool inside = insideOrigin(webkit_web_view_get_uri(window->view));
  // One task per call, no ordering between calls.
  std::thread([id = window->id, token = window->token, inside, message = std::move(message)] {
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
    Reply reply = found != shell().methods.end() ? found->second(CallContext{id}, call->arguments)
                                                 : Reply{nullptr, notBound(call->name)};
    deliver(id, replyScript(*call, reply));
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
