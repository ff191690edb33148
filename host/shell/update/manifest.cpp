/*
 * Turns the feed's document into an UpdateManifest, with two degrees of strictness. Length, UTF-8,
 * JSON form and the kinds of the main members must be right or parseManifest fails. Faults in the
 * deltas, the changelog or the date cost just that part, so the full archive can still be offered.
 */
#include "manifest.hpp"

#include <regex>

#include "json.hpp"
#include "text.hpp"

namespace vusk::update {

namespace {

using Json = nlohmann::json;

// One bad item fails the whole list, and parseManifest keeps the error as deltasError. Null counts
// as no offers.
Returned<std::vector<DeltaOffer>> deltaOffers(const Json& list) {
  using Offers = Returned<std::vector<DeltaOffer>>;
  if (list.is_null()) return {};
  if (!list.is_array()) return Offers::fail(refused(list, "the manifest's deltas", "list"));
  Offers offers;
  for (const Json& item : list) {
    if (!item.is_object()) return Offers::fail(refused(item, "a delta offer", "object"));
    DeltaOffer offer;
    const std::string_view where = "the delta offer's ";
    // The braces run all four reads in order before the loop starts; the first error among them is
    // the one returned.
    for (auto error :
         {readText(item, "from", offer.from, where), readText(item, "url", offer.url, where),
          readWhole(item, "size", offer.size, where),
          readText(item, "signature2", offer.signature2, where)}) {
      if (error) return Offers::fail(*error);
    }
    offers.value.push_back(std::move(offer));
  }
  return offers;
}

// A bad entry drops the whole changelog, including entries already read. The error texts are
// discarded, so no place is named.
std::vector<ChangelogEntry> changelog(const Json& list) {
  std::vector<ChangelogEntry> entries;
  if (!list.is_array()) return {};
  for (const Json& item : list) {
    ChangelogEntry entry;
    if (!item.is_object() || readText(item, "version", entry.version, "") ||
        readText(item, "notes", entry.notes, ""))
      return {};
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Checks the form, not the calendar: "2024-01-31T10:00:00Z" matches, a space in place of the T
// does not.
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

  auto parsed = parseJson(document, "the manifest");
  if (parsed.error) return Parsed::fail(*parsed.error);
  const Json& root = parsed.value;
  if (!root.is_object()) return Parsed::fail(refused(root, "the manifest", "object"));

  Parsed read;
  UpdateManifest& manifest = read.value;
  const std::string_view where = "the manifest's ";
  std::string signature2;
  for (auto error :
       {readText(root, "version", manifest.version, where),
        readText(root, "url", manifest.url, where), readWhole(root, "size", manifest.size, where),
        readText(root, "signature2", signature2, where),
        readText(root, "notes", manifest.notes, where)}) {
    if (error) return Parsed::fail(*error);
  }
  // readText leaves the same empty string for a missing member and for "". Looking again tells
  // them apart, and check reports a manifest without the member as unsigned.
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
  // A date of another kind or form is skipped and the field stays empty.
  if (const auto found = root.find("date"); found != root.end() && found->is_string()) {
    if (rfc3339(found->get<std::string>())) manifest.date = found->get<std::string>();
  }
  return read;
}

}  // namespace vusk::update
