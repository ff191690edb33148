// The updater as the Studio service uses it: whether updates are possible,
// the feed check and the installation, each under one deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "../shell.hpp"

namespace vusk::update {

struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool passed() const { return std::chrono::steady_clock::now() >= at; }
};

inline constexpr std::string_view deadlineExceeded = "context deadline exceeded";

// What the feed offers: a version newer than the running one.
struct Offer {
  std::string version;
  std::string manifest;  // the document as fetched, for the installation
};

// Updates need a feed address and a key, a production build, and a place
// beside the install folder that can be written ("make" is tried there and
// removed again).
bool enabled(const BuildSettings& settings, const char* vuskEnv, const std::string& installFolder);

// The install folder: the executable's folder, symbolic links resolved.
std::string installFolder();

Returned<std::optional<Offer>> check(const Deadline& deadline);
Status install(const Offer& offer, const Deadline& deadline);

}  // namespace vusk::update
