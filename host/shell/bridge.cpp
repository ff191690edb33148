#include "bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cstdio>

namespace vusk {

namespace {

std::string kindOf(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

std::string refused(const nlohmann::json& value, std::string_view type) {
  return "json: cannot unmarshal " + kindOf(value) + " into a value of type " + std::string(type);
}

// Null gives the empty value; a value of another kind than `is` accepts is refused.
template <class T>
std::optional<std::string> decodeAs(const nlohmann::json& value, T& into,
                                    bool (nlohmann::json::*is)() const noexcept,
                                    std::string_view type) {
  if (value.is_null()) return into = T{}, std::nullopt;
  if (!(value.*is)()) return refused(value, type);
  into = value.get<T>();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decodeArgument(const nlohmann::json& value, std::string& into) {
  return decodeAs(value, into, &nlohmann::json::is_string, "string");
}

std::optional<std::string> decodeArgument(const nlohmann::json& value, bool& into) {
  return decodeAs(value, into, &nlohmann::json::is_boolean, "bool");
}

std::optional<std::string> decodeArgument(const nlohmann::json& value, double& into) {
  return decodeAs(value, into, &nlohmann::json::is_number, "number");
}

std::optional<Call> parseCall(std::string_view message, std::string_view token) {
  if (token.empty() || !message.starts_with(token)) return std::nullopt;
  const auto body = nlohmann::json::parse(message.substr(token.size()), nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const auto id = body.find("id");
  const auto key = body.find("key");
  const auto name = body.find("name");
  if (id == body.end() || !id->is_number_integer()) return std::nullopt;
  if (key == body.end() || !key->is_string()) return std::nullopt;
  if (name == body.end() || !name->is_string()) return std::nullopt;
  Call call{id->get<std::int64_t>(), key->get<std::string>(), name->get<std::string>()};
  if (const auto arguments = body.find("args"); arguments != body.end() && arguments->is_array()) {
    call.arguments = *arguments;
  }
  return call;
}

std::string replyScript(const Call& call, const Reply& reply) {
  nlohmann::json message{{"id", call.id}, {"key", call.key}};
  if (reply.error) {
    message["error"] = *reply.error;
  } else {
    message["result"] = reply.result;
  }
  // ASCII only: the text goes into a script as a literal.
  return "window.__vuskReply&&window.__vuskReply(" +
         message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
}

std::string notBound(std::string_view name) {
  return "method " + std::string(name) + " is not bound";
}

std::string randomToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (const unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

std::string bridgeScript(std::string_view token) {
  // The handler, the token and the waiting calls stay inside the closure, so
  // page scripts that replace window.webkit cannot intercept or forge calls.
  static constexpr std::string_view body = R"JS(
  if (window.vusk) return;
  const handler = window.webkit.messageHandlers.vusk;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const key = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                         (b) => b.toString(16).padStart(2, '0')).join('');
  const waiting = new Map();
  let next = 0;
  class CallError extends Error {
    constructor(method, message) {
      super(message);
      this.name = 'CallError';
      this.method = method;
    }
  }
  function call(name, ...args) {
    return new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { name, resolve, reject });
      try {
        post(token + stringify({ id, key, name: String(name), args }));
      } catch (error) {
        waiting.delete(id);
        reject(new CallError(name, String((error && error.message) || error)));
      }
    });
  }
  function reply(message) {
    if (!message || message.key !== key) return;
    const pending = waiting.get(message.id);
    if (!pending) return;
    waiting.delete(message.id);
    if ('error' in message) pending.reject(new CallError(pending.name, message.error || 'unknown error'));
    else pending.resolve(message.result);
  }
  addEventListener('pagehide', () => {
    for (const pending of waiting.values()) {
      pending.reject(new CallError(pending.name, 'the page was left before the call returned'));
    }
    waiting.clear();
  });
  Object.defineProperty(window, '__vuskReply', { value: reply });
  Object.defineProperty(window, 'vusk', { value: Object.freeze({ call }), enumerable: true });
)JS";
  return "(() => {\n  'use strict';\n  const token = " + nlohmann::json(std::string(token)).dump() +
         ";" + std::string(body) + "})();";
}

}  // namespace vusk
