// The host bridge without its transport: the page-side object, the call
// messages, argument decoding by position and the replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

// The longest call message taken, in characters. The largest file the page
// saves is a PNG sheet within the export's budget of 21,000,000 pixels: at
// most about 84 MB even uncompressed, 112 MB as Base64 text. The cap leaves
// room for that and more (files up to 120 MiB) and bounds what one message
// can make the host hold.
inline constexpr std::size_t messageLimit = std::size_t{160} << 20;

// The answer to a message longer than messageLimit.
std::string tooLarge();

// A call message is the window's token followed by a JSON object whose first
// members are the call number ("id"), the page key ("key") and the name;
// then the arguments ("args"). A message that has no number and key under
// the window's token has no one to answer: it gives nothing. One whose text
// cannot be read further gives the call with the error to answer it with.
struct Received {
  Call call;
  std::optional<std::string> error;
};
std::optional<Received> readCall(std::string_view message, std::string_view token);

// Only the call number, page key and name, read from the start of a message
// (the first few thousand characters are enough).
std::optional<Call> readHeader(std::string_view message, std::string_view token);

using Methods = std::map<std::string, Method, std::less<>>;

// Runs the call's method (in the call's own task); every call gets a reply.
Reply answer(const Methods& methods, Call call, const CallContext& context);

// The script the UI thread evaluates in the page to hand a reply over.
std::string replyScript(const Call& call, const Reply& reply);

// The script put into every page of the private origin before its own scripts.
std::string bridgeScript(std::string_view token);

// A fresh random token, 32 hexadecimal digits.
std::string randomToken();

std::string notBound(std::string_view name);

// Decoding of one argument into a parameter: null (or a missing argument)
// gives the empty value; a JSON value of another kind is refused with the
// decoder's text. A text is moved out of the value.
std::optional<std::string> decodeArgument(nlohmann::json& value, std::string& into);
std::optional<std::string> decodeArgument(nlohmann::json& value, bool& into);
std::optional<std::string> decodeArgument(nlohmann::json& value, double& into);

template <class... Parameters>
Returned<std::tuple<Parameters...>> decodeArguments(nlohmann::json arguments) {
  Returned<std::tuple<Parameters...>> decoded;
  std::size_t position = 0;
  nlohmann::json missing;
  auto one = [&](auto& into) {
    nlohmann::json& value = arguments.is_array() && position < arguments.size()
                                ? arguments[position]
                                : (missing = nullptr);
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
  return [fn](const CallContext& context, nlohmann::json arguments) -> Reply {
    auto decoded = decodeArguments<std::decay_t<Parameters>...>(std::move(arguments));
    if (decoded.error) return {nullptr, decoded.error};
    Returned<R> returned = std::apply(
        [&](auto&... values) { return fn(context, std::move(values)...); }, decoded.value);
    if (returned.error) return {nullptr, returned.error};
    return {nlohmann::json(returned.value), std::nullopt};
  };
}

}  // namespace vusk
