// The update manifest that the feed serves, and the order of versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../result.hpp"

namespace vusk::update {

// Below zero when a is older than b, zero when they are equal, above when newer.
// A leading "v" and everything from "+" on do not count; "-" starts the
// pre-release part; fields of digits compare as numbers without ever being
// turned into one.
int compareVersions(std::string_view a, std::string_view b);

inline constexpr std::size_t manifestLimit = 1048576;
inline constexpr std::int64_t largestDownload = 1073741824;

struct DeltaOffer {
  std::string from;
  std::string url;
  std::int64_t size = 0;
  std::string signature2;
};

struct ChangelogEntry {
  std::string version;
  std::string notes;
};

struct UpdateManifest {
  std::string version;
  std::string url;
  std::int64_t size = 0;
  std::optional<std::string> signature2;
  std::vector<DeltaOffer> deltas;
  std::optional<std::string> deltasError;  // a malformed list: no delta is tried
  std::string notes;
  std::vector<ChangelogEntry> changelog;  // a malformed list reads as empty
  std::string date;                       // RFC 3339; an unreadable one reads as empty
};

// Reads the manifest: members by their exact names, unknown ones ignored;
// a member twice, text that is not UTF-8 or a value of the wrong kind is
// refused.
Returned<UpdateManifest> parseManifest(std::string_view document);

}  // namespace vusk::update
