/*
 * Orders two version texts as -1, 0 or 1, much as semantic versioning does. Each is split into
 * release and prerelease, and the prereleases count only when the releases are equal. Both are
 * compared field by field between the dots.
 */
#include <algorithm>

#include "manifest.hpp"

namespace vusk::update {

namespace {

bool digitsOnly(std::string_view field) {
  return !field.empty() &&
         std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int sign(int n) { return (n > 0) - (n < 0); }

int compareField(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // A missing field sorts below any other, so 1.2 comes before 1.2.0.
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  const bool numberA = digitsOnly(a), numberB = digitsOnly(b);
  if (numberA && numberB) {
    // Without leading zeros the longer number is the larger, so 9 < 10 holds without converting
    // and no length can overflow. A field of zeros only becomes empty, which makes 0 and 00 equal.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
  }
  if (numberA) return -1;
  if (numberB) return 1;
  return sign(a.compare(b));
}

// The next "."-separated field, empty once the text is used up.
std::string_view nextField(std::string_view& rest, bool& more) {
  if (!more) return {};
  const auto dot = rest.find('.');
  const std::string_view field = rest.substr(0, dot);
  if (dot == std::string_view::npos) {
    more = false;
    rest = {};
  } else {
    rest.remove_prefix(dot + 1);
  }
  return field;
}

int compareFields(std::string_view a, std::string_view b) {
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    if (const int order = compareField(nextField(a, moreA), nextField(b, moreB))) return order;
  }
  return 0;
}

struct Parts {
  std::string_view release, prerelease;
};

Parts parts(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  // The build part is cut before the dash is sought, so the dash in 1.0.0+a-b does not start a
  // prerelease.
  version = version.substr(0, version.find('+'));
  const auto dash = version.find('-');
  if (dash == std::string_view::npos) return {version, {}};
  return {version.substr(0, dash), version.substr(dash + 1)};
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const Parts x = parts(a), y = parts(b);
  if (const int order = compareFields(x.release, y.release)) return order;
  if (x.prerelease == y.prerelease) return 0;
  // A release outranks its own prereleases: 1.0.0-rc.1 comes before 1.0.0.
  if (x.prerelease.empty()) return 1;
  if (y.prerelease.empty()) return -1;
  return compareFields(x.prerelease, y.prerelease);
}

}  // namespace vusk::update
