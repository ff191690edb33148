// The host bridge without its transport: the page-side object, the call
// messages, argument decoding by position and the replies.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "shell.hpp"

namespace vusk {

struct Call {
  std::int64_t id = 0;
  std::string key;
  std::string name;
  nlohmann::json arguments = nlohmann::json::array();
};

// A call message is the window's token followed by a JSON object. Anything
// else, including a message under another token, gives no call.
std::optional<Call> parseCall(std::string_view message, std::string_view token);

// The script the UI thread evaluates in the page to hand a reply over.
std::string replyScript(const Call& call, const Reply& reply);

// The script put into every page of the private origin before its own scripts.
std::string bridgeScript(std::string_view token);

// A fresh random token, 32 hexadecimal digits.
std::string randomToken();

std::string notBound(std::string_view name);

// Decoding of one argument into a parameter: null (or a missing argument)
// gives the empty value; a JSON value of another kind is refused with the
// decoder's text.
std::optional<std::string> decodeArgument(const nlohmann::json& value, std::string& into);
std::optional<std::string> decodeArgument(const nlohmann::json& value, bool& into);
std::optional<std::string> decodeArgument(const nlohmann::json& value, double& into);

template <class... Parameters>
Returned<std::tuple<Parameters...>> decodeArguments(const nlohmann::json& arguments) {
  Returned<std::tuple<Parameters...>> decoded;
  std::size_t position = 0;
  auto one = [&](auto& into) {
    const nlohmann::json value = arguments.is_array() && position < arguments.size()
                                     ? arguments[position]
                                     : nlohmann::json();
    ++position;
    if (decoded.error) return;
    if (auto error = decodeArgument(value, into)) {
      decoded.error = "invalid argument " + std::to_string(position) + ": " + *error;
    }
  };
  std::apply([&](auto&... into) { (one(into), ...); }, decoded.value);
  return decoded;
}

// Turns fn(context, parameters...) -> Returned<R> into a bound method.
template <class R, class... Parameters>
Method method(Returned<R> (*fn)(const CallContext&, Parameters...)) {
  return [fn](const CallContext& context, const nlohmann::json& arguments) -> Reply {
    auto decoded = decodeArguments<std::decay_t<Parameters>...>(arguments);
    if (decoded.error) return {nullptr, decoded.error};
    Returned<R> returned = std::apply(
        [&](auto&... values) { return fn(context, std::move(values)...); }, decoded.value);
    if (returned.error) return {nullptr, returned.error};
    return {nlohmann::json(returned.value), std::nullopt};
  };
}

}  // namespace vusk
