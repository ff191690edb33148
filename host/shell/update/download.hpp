// Downloads: https only (plain http to a loopback host), redirects followed
// by hand and each hop checked, retries of a busy server, and the size and
// SHA-256 of what arrived.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.hpp"

namespace vusk::update {

inline constexpr int requestsAtMost = 10;
inline constexpr int attemptsAtMost = 3;

// https, or http to "localhost" or a loopback address.
bool allowedAddress(std::string_view url);
bool loopbackHost(std::string_view url);

// How a fetch ended besides its error: `body` stopped it, or the transfer
// broke after the response had begun.
struct Ending {
  bool stopped = false;
  bool broken = false;
};

// The body of a 200 response goes to `body`; a refused address, a redirect
// past the tenth request, a failure or a status other than 200 is an error.
Status fetch(Platform& platform, const std::string& url, const Limits& limits,
             const Deadline& deadline, const Body& body, Ending& ending);

// A document of at most `limit` bytes.
Returned<std::string> fetchDocument(Platform& platform, const std::string& url, std::size_t limit,
                                    const Limits& limits, const Deadline& deadline);

struct Downloaded {
  std::string sha256;  // lower-case hexadecimal
};

// Exactly `size` bytes into `file` (size + 1 are read, to catch a longer body).
Returned<Downloaded> fetchFile(Platform& platform, const std::string& url, std::int64_t size,
                               Output& file, const Limits& limits, const Deadline& deadline);

}  // namespace vusk::update
