/*
 * Parses JSON text and reads single members by kind. parseJson turns parser exceptions and
 * repeated member names into errors. The read functions return an error text or no value; a
 * missing or null member is no error and leaves the target as it was, so callers set defaults
 * beforehand.
 */
#include "json.hpp"

#include <set>
#include <vector>

#include "text.hpp"

namespace vusk::update {

namespace {

using Json = nlohmann::json;

std::string kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// The pointer leads into the object and is valid no longer than the object is.
const Json* member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

Returned<Json> parseJson(std::string_view text, std::string_view what) {
  using Parsed = Returned<Json>;
  // Every open object's member names, to refuse one given twice.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> twice;
  // The sets form a stack, one for each open object, so the same name in two objects is fine:
  // {"a":{"x":1},"b":{"x":2}} passes, while {"a":1,"a":2} records "a".
  const Json::parser_callback_t members = [&](int, Json::parse_event_t event, Json& value) {
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == Json::parse_event_t::key && !open.empty() &&
        !open.back().insert(value.get<std::string>()).second && !twice) {
      twice = value.get<std::string>();
    }
    // True keeps the value. Parsing goes on after a repeated name, so a syntax error further on is
    // the one reported.
    return true;
  };
  Parsed parsed;
  try {
    parsed.value = Json::parse(text.begin(), text.end(), members);
  } catch (const Json::exception& error) {
    return Parsed::fail(std::string(what) + " does not parse: " + error.what());
  }
  if (twice)
    return Parsed::fail(std::string(what) + " holds the member " + quote(*twice) + " twice");
  return parsed;
}

// A string given as the size reads "json: cannot unmarshal string into the manifest's size of type
// int64".
std::string refused(const Json& value, std::string_view where, std::string_view type) {
  return "json: cannot unmarshal " + kindOf(value) + " into " + std::string(where) + " of type " +
         std::string(type);
}

std::optional<std::string> readText(const Json& object, const char* name, std::string& into,
                                    std::string_view where) {
  const Json* value = member(object, name);
  if (!value) return std::nullopt;
  if (!value->is_string()) return refused(*value, std::string(where) + name, "string");
  into = value->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> readWhole(const Json& object, const char* name, std::int64_t& into,
                                     std::string_view where) {
  const Json* value = member(object, name);
  if (!value) return std::nullopt;
  // is_number_integer also holds for unsigned values, so those above 9223372036854775807 are
  // excluded before the conversion could wrap. A number written as 1.0 is floating point and
  // refused.
  if (value->is_number_integer() &&
      !(value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX)) {
    into = value->get<std::int64_t>();
    return std::nullopt;
  }
  return refused(*value, std::string(where) + name, "int64");
}

std::optional<std::string> readTruth(const Json& object, const char* name, bool& into,
                                     std::string_view where) {
  const Json* value = member(object, name);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) return refused(*value, std::string(where) + name, "bool");
  into = value->get<bool>();
  return std::nullopt;
}

}  // namespace vusk::update
