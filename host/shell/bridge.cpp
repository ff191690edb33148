#include "bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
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
std::optional<std::string> decodeAs(nlohmann::json& value, T& into,
                                    bool (nlohmann::json::*is)() const noexcept,
                                    std::string_view type) {
  if (value.is_null()) return into = T{}, std::nullopt;
  if (!(value.*is)()) return refused(value, type);
  into = std::move(value.get_ref<T&>());
  return std::nullopt;
}

// Reads the members before "args" and stops there, so the arguments (a
// saved file's text) are not read a second time.
struct HeaderReader : nlohmann::json::json_sax_t {
  Call call;
  bool hasId = false, hasKey = false;
  int depth = 0;
  std::string member;

  bool at(const char* name) const { return depth == 1 && member == name; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override {
    if (at("id")) call.id = value, hasId = true;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (at("id") && value <= INT64_MAX) call.id = static_cast<std::int64_t>(value), hasId = true;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (at("key")) call.key = value, hasKey = true;
    if (at("name")) call.name = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth, true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return ++depth, true; }
  bool end_array() override { return --depth, true; }
  bool key(string_t& name) override {
    if (depth == 1) member = name;
    return !(depth == 1 && name == "args");
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// A long plain text among the values (a saved file as Base64) is taken
// straight out of the message: the JSON parser would hold it three times over
// while reading it (its token, the text read so far, the value). The parser
// reads the rest, with each such text left empty, and gets it back as the
// value in its place.
constexpr std::size_t longText = std::size_t{1} << 16;

struct Skeleton {
  std::string text;
  std::map<std::size_t, std::string_view> texts;  // by the position among the string values
};

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Skeleton skeletonOf(std::string_view body) {
  Skeleton skeleton;
  std::size_t copied = 0, values = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '"') continue;
    const std::size_t open = i;
    bool plain = true;  // printable ASCII without escapes: the text is the value
    for (++i; i < body.size() && body[i] != '"'; ++i) {
      const auto c = static_cast<unsigned char>(body[i]);
      if (c == '\\') {
        plain = false;
        ++i;
      } else if (c < 0x20 || c > 0x7e) {
        plain = false;
      }
    }
    if (i >= body.size()) break;  // not closed: the parser says so
    std::size_t next = i + 1;
    while (next < body.size() && jsonSpace(body[next])) ++next;
    if (next < body.size() && body[next] == ':') continue;  // a member's name
    const std::size_t value = values++;
    if (!plain || i - open - 1 < longText) continue;
    skeleton.text.append(body.substr(copied, open + 1 - copied));
    skeleton.texts.emplace(value, body.substr(open + 1, i - open - 1));
    copied = i;
  }
  skeleton.text.append(body.substr(copied));
  return skeleton;
}

nlohmann::json parsed(std::string_view body) {
  const Skeleton skeleton = skeletonOf(body);
  std::size_t values = 0;
  return nlohmann::json::parse(
      skeleton.text, [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        if (event == nlohmann::json::parse_event_t::value && value.is_string()) {
          if (const auto text = skeleton.texts.find(values); text != skeleton.texts.end())
            value = std::string(text->second);
          ++values;
        }
        return true;
      });
}

// The parser's text without its tag and without the text it last read (which
// may be most of a saved file).
std::string unreadable(const nlohmann::json::parse_error& error) {
  std::string_view text = error.what();
  if (const auto tag = text.find("] "); tag != std::string_view::npos) text.remove_prefix(tag + 2);
  text = text.substr(0, text.find("; last read"));
  return "vusk: the call's message cannot be read: " + std::string(text);
}

}  // namespace

std::optional<std::string> decodeArgument(nlohmann::json& value, std::string& into) {
  return decodeAs(value, into, &nlohmann::json::is_string, "string");
}

std::optional<std::string> decodeArgument(nlohmann::json& value, bool& into) {
  return decodeAs(value, into, &nlohmann::json::is_boolean, "bool");
}

std::optional<std::string> decodeArgument(nlohmann::json& value, double& into) {
  return decodeAs(value, into, &nlohmann::json::is_number, "number");
}

std::string tooLarge() {
  return "vusk: the call's message is larger than " + std::to_string(messageLimit >> 20) + " MiB";
}

std::optional<Call> readHeader(std::string_view message, std::string_view token) {
  if (token.empty() || !message.starts_with(token)) return std::nullopt;
  HeaderReader reader;
  nlohmann::json::sax_parse(message.substr(token.size()), &reader);
  if (!reader.hasId || !reader.hasKey) return std::nullopt;
  return std::move(reader.call);
}

std::optional<Received> readCall(std::string_view message, std::string_view token) {
  if (token.empty() || !message.starts_with(token)) return std::nullopt;
  nlohmann::json body;
  try {
    body = parsed(message.substr(token.size()));
  } catch (const nlohmann::json::parse_error& error) {
    auto call = readHeader(message, token);
    if (!call) return std::nullopt;
    return Received{std::move(*call), unreadable(error)};
  }
  if (!body.is_object()) return std::nullopt;
  const auto id = body.find("id");
  const auto key = body.find("key");
  if (id == body.end() || !id->is_number_integer()) return std::nullopt;
  if (key == body.end() || !key->is_string()) return std::nullopt;
  Received received{{id->get<std::int64_t>(), key->get<std::string>(), {}}, std::nullopt};
  if (const auto name = body.find("name"); name != body.end() && name->is_string()) {
    received.call.name = name->get<std::string>();
  } else {
    received.error = "vusk: the call names no method";
  }
  if (const auto arguments = body.find("args"); arguments != body.end() && arguments->is_array()) {
    received.call.arguments = std::move(*arguments);
  }
  return received;
}

Reply answer(const Methods& methods, Call call, const CallContext& context) {
  const auto found = methods.find(call.name);
  if (found == methods.end()) return {nullptr, notBound(call.name)};
  try {
    return found->second(context, std::move(call.arguments));
  } catch (const std::exception& error) {
    // Such as running out of memory for a large file: the page still hears of it.
    return {nullptr, "vusk: " + call.name + " failed: " + error.what()};
  }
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
