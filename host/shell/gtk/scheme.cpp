// Serving the front end: a custom URI scheme (the fixed private origin, such
// as vemra://app), answered in the process from memory: there is no network
// listener.
#include "../serve.hpp"
#include "state.hpp"

namespace vusk::gtk {

namespace {

// Answers page requests for a custom URI scheme from the shell's front end in memory.
// registerScheme installs answer on a web context; for each request it checks the address with
// insideOrigin, lets serve or notFound choose the body, and hands WebKit a response built over
// those bytes. The scheme name is worked out once from the build settings, and origin, originRoot
// and the check all derive from it, so they agree. Register before anything loads an address of
// this origin.
void answer(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  Served served = insideOrigin(uri) ? serve(shell().frontend, path ? path : "/", range)
                                    : notFound(shell().frontend);
  GInputStream* stream = g_memory_input_stream_new_from_data(
      served.body.data(), static_cast<gssize>(served.body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  // WebKit's content type takes only the part before ';', so "text/html; charset=utf-8" gives
  // "text/html"; the header below keeps the full value.
  const std::string essence = served.type.substr(0, served.type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, essence.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.type.c_str());
  soup_message_headers_append(headers, "Content-Length",
                              std::to_string(served.body.size()).c_str());
  for (const auto& [header, value] : served.headers)
    soup_message_headers_append(headers, header.c_str(), value.c_str());
  // The response takes over these headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

const std::string& scheme() {
  static const std::string name = schemeFor(buildSettings().appName);
  return name;
}

const std::string& originRoot() {
  static const std::string root = origin() + "/";
  return root;
}

// originRoot ends in a slash, so a host that merely begins with "app" does not match. Null gives
// false.
bool insideOrigin(const char* uri) {
  return uri &&
         (std::string_view(uri).starts_with(originRoot()) || std::string_view(uri) == origin());
}

void registerScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, scheme().c_str(), answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme().c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme().c_str());
}

}  // namespace vusk::gtk

namespace vusk {

std::string origin() { return gtk::scheme() + "://app"; }

}  // namespace vusk
