#include "manifest.hpp"

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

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

std::string refused(const Json& value, std::string_view where, std::string_view type) {
  return "json: cannot unmarshal " + kindOf(value) + " into " + std::string(where) + " of type " +
         std::string(type);
}

// Null and a missing member leave the value empty.
std::optional<std::string> text(const Json& object, const char* name, std::string& into,
                                std::string_view where) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return refused(*found, std::string(where) + name, "string");
  into = found->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> whole(const Json& object, const char* name, std::int64_t& into,
                                 std::string_view where) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (found->is_number_integer() &&
      !(found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX)) {
    into = found->get<std::int64_t>();
    return std::nullopt;
  }
  return refused(*found, std::string(where) + name, "int64");
}

Returned<std::vector<DeltaOffer>> deltaOffers(const Json& list) {
  using Offers = Returned<std::vector<DeltaOffer>>;
  if (list.is_null()) return {};
  if (!list.is_array()) return Offers::fail(refused(list, "the manifest's deltas", "list"));
  Offers offers;
  for (const Json& item : list) {
    if (!item.is_object()) return Offers::fail(refused(item, "a delta offer", "object"));
    DeltaOffer offer;
    const std::string_view where = "the delta offer's ";
    for (auto error : {text(item, "from", offer.from, where), text(item, "url", offer.url, where),
                       whole(item, "size", offer.size, where),
                       text(item, "signature2", offer.signature2, where)}) {
      if (error) return Offers::fail(*error);
    }
    offers.value.push_back(std::move(offer));
  }
  return offers;
}

std::vector<ChangelogEntry> changelog(const Json& list) {
  std::vector<ChangelogEntry> entries;
  if (!list.is_array()) return {};
  for (const Json& item : list) {
    ChangelogEntry entry;
    if (!item.is_object() || text(item, "version", entry.version, "") ||
        text(item, "notes", entry.notes, ""))
      return {};
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool rfc3339(const std::string& date) {
  static const std::regex form(
      R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  return std::regex_match(date, form);
}

}  // namespace

Returned<UpdateManifest> parseManifest(std::string_view document) {
  using Parsed = Returned<UpdateManifest>;
  if (document.size() > manifestLimit)
    return Parsed::fail("the manifest is longer than " + std::to_string(manifestLimit) + " bytes");
  if (!validUtf8(document)) return Parsed::fail("the manifest is not valid UTF-8");

  // Every object's member names, to refuse one given twice.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> twice;
  const Json::parser_callback_t members = [&](int, Json::parse_event_t event, Json& value) {
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == Json::parse_event_t::key && !open.empty() &&
        !open.back().insert(value.get<std::string>()).second && !twice) {
      twice = value.get<std::string>();
    }
    return true;
  };
  Json root;
  try {
    root = Json::parse(document.begin(), document.end(), members);
  } catch (const Json::exception& error) {
    return Parsed::fail(std::string("the manifest does not parse: ") + error.what());
  }
  if (twice) return Parsed::fail("the manifest holds the member " + quote(*twice) + " twice");
  if (!root.is_object()) return Parsed::fail(refused(root, "the manifest", "object"));

  Parsed parsed;
  UpdateManifest& manifest = parsed.value;
  const std::string_view where = "the manifest's ";
  std::string signature2;
  for (auto error :
       {text(root, "version", manifest.version, where), text(root, "url", manifest.url, where),
        whole(root, "size", manifest.size, where), text(root, "signature2", signature2, where),
        text(root, "notes", manifest.notes, where)}) {
    if (error) return Parsed::fail(*error);
  }
  if (const auto found = root.find("signature2"); found != root.end() && !found->is_null())
    manifest.signature2 = signature2;
  if (const auto found = root.find("deltas"); found != root.end()) {
    auto offers = deltaOffers(*found);
    if (offers.error) {
      manifest.deltasError = offers.error;
    } else {
      manifest.deltas = std::move(offers.value);
    }
  }
  if (const auto found = root.find("changelog"); found != root.end())
    manifest.changelog = changelog(*found);
  if (const auto found = root.find("date"); found != root.end() && found->is_string()) {
    if (rfc3339(found->get<std::string>())) manifest.date = found->get<std::string>();
  }
  return parsed;
}

}  // namespace vusk::update
