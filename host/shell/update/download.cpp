/*
 * Fetches addresses through the Platform and reports what came of it, with `fetch` as the one loop
 * over attempts and redirects. It hands body pieces to a callback, and `fetchDocument` and
 * `fetchFile` supply callbacks that collect text, or hash and write a file. A callback that
 * returns false ends the transfer, and `fetch` counts that as success, so the wrapper that stopped
 * it has to find the reason in its own counters.
 */
#include "download.hpp"

#include <algorithm>

#include "statement.hpp"

namespace vusk::update {

namespace {

constexpr std::string_view needHttps = ": updates need HTTPS";

std::string lower(std::string_view text) {
  std::string out(text);
  // The character goes in as unsigned because `tolower` is undefined for negative values, which
  // bytes above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The host of an absolute address, without brackets, user or port.
std::string hostOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 host has colons of its own, so the bracketed part is taken before the port is split
  // off: "[::1]:80" gives "::1".
  if (rest.starts_with('[')) return lower(rest.substr(1, rest.find(']') - 1));
  return lower(rest.substr(0, rest.find(':')));
}

bool loopbackAddress(const std::string& host) {
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 in dotted form.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::string_view rest = host; !rest.empty();) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // The order of the tests matters: `stoi` throws on text without digits or on overflow, and
    // here it sees one to three digits only.
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    // A trailing dot would otherwise end the loop unnoticed, and "127.0.0.1." would still count
    // four parts.
    if (dot != std::string_view::npos && rest.empty()) return false;
  }
  return parts == 4;
}

std::string_view schemeOf(std::string_view url) {
  const auto end = url.find("://");
  return end == std::string_view::npos ? std::string_view() : url.substr(0, end);
}

// Status 0 means that no response began, so nothing has reached `body` and the request can be
// repeated.
bool retryable(int status) {
  return status == 0 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

// Retry-After in whole seconds, counted up to 30.
std::chrono::milliseconds retryAfter(const std::string& value) {
  // Nine digits at most keep `stoi` within an int. A value in date form gives zero, which leaves
  // the pause to the caller's own minimum.
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return {};
  return std::chrono::seconds(std::min(30, std::stoi(value)));
}

}  // namespace

bool loopbackHost(std::string_view url) {
  const std::string host = hostOf(url);
  return host == "localhost" || loopbackAddress(host);
}

// Both the first address and each redirect target pass through here. An address without "://" has
// no host and is refused.
bool allowedAddress(std::string_view url) {
  const std::string scheme = lower(schemeOf(url));
  if (hostOf(url).empty()) return false;
  return scheme == "https" || (scheme == "http" && loopbackHost(url));
}

Status fetch(Platform& platform, const std::string& url, const Limits& limits,
             const Deadline& deadline, const Body& body, Ending& ending) {
  if (!allowedAddress(url))
    return Status::fail("refusing to download " + url + std::string(needHttps));
  for (int attempt = 1;; ++attempt) {
    // Each attempt starts again at the original address with a fresh count of requests, not at the
    // hop that failed.
    std::string address = url;
    Returned<Response> got;
    for (int request = 1;; ++request) {
      // Cleared for each request, so the flags describe the last one alone.
      ending = {};
      got = platform.get(address, limits, deadline, [&](std::string_view piece) {
        if (body(piece)) return true;
        ending.stopped = true;
        return false;
      });
      // Comes before the response is looked at, so even a complete one fails once the deadline has
      // passed.
      if (deadline.passed()) return Status::fail(std::string(deadlineExceeded));
      const int status = got.value.status;
      const bool redirect =
          !got.error &&
          (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
          !got.value.location.empty();
      if (!redirect) break;
      // The count includes the first request, so nine redirects are followed and a tenth is
      // refused.
      if (request == requestsAtMost) return Status::fail("refusing the redirect: stopped after 10");
      if (!allowedAddress(got.value.location))
        return Status::fail("refusing the redirect to " + got.value.location +
                            std::string(needHttps));
      address = got.value.location;
    }
    const Response& response = got.value;
    // The stop is tested before the error, since a transfer ended by `body` may come back as an
    // error too.
    if (ending.stopped || (!got.error && response.status == 200)) return {};
    // There is no retry from here: `body` may already have taken pieces, and a second attempt
    // would add the same bytes again.
    if (got.error && response.status != 0) {  // after the response began
      ending.broken = true;
      return Status::fail(*got.error);
    }
    if (attempt == attemptsAtMost || !retryable(response.status)) {
      return Status::fail("GET " + address + ": " + (got.error ? *got.error : response.statusLine));
    }
    // The longer of the two pauses wins: after the first attempt "5" waits 5 seconds and an empty
    // value 1 second, while "120" waits 30.
    const std::chrono::milliseconds pause = std::max<std::chrono::milliseconds>(
        attempt == 1 ? std::chrono::seconds(1) : std::chrono::seconds(3),
        retryAfter(response.retryAfter));
    if (!platform.wait(pause, deadline)) return Status::fail(std::string(deadlineExceeded));
  }
}

Returned<std::string> fetchDocument(Platform& platform, const std::string& url, std::size_t limit,
                                    const Limits& limits, const Deadline& deadline) {
  Returned<std::string> document;
  Ending ending;
  const Status done = fetch(
      platform, url, limits, deadline,
      [&](std::string_view piece) {
        document.value.append(piece.substr(0, limit + 1 - document.value.size()));
        return document.value.size() <= limit;
      },
      ending);
  if (done.error) return Returned<std::string>::fail(*done.error);
  return document;
}

Returned<Downloaded> fetchFile(Platform& platform, const std::string& url, std::int64_t size,
                               Output& file, const Limits& limits, const Deadline& deadline) {
  using Got = Returned<Downloaded>;
  const auto wanted = static_cast<std::uint64_t>(size);
  std::uint64_t arrived = 0;
  Sha256 digest;
  std::optional<std::string> writeError;
  Ending ending;
  const Status done = fetch(
      platform, url, limits, deadline,
      [&](std::string_view piece) {
        // The piece is cut so that `arrived` never exceeds `wanted` + 1. With 100 wanted and 90
        // arrived, a piece of 50 is cut to 11, `arrived` becomes 101 and the transfer stops before
        // that piece is hashed or written.
        piece = piece.substr(0, static_cast<std::size_t>(
                                    std::min<std::uint64_t>(piece.size(), wanted + 1 - arrived)));
        arrived += piece.size();
        if (arrived > wanted) return false;
        digest.add(piece);
        if (auto written = file.write(piece); written.error) {
          writeError = written.error;
          return false;
        }
        return true;
      },
      ending);
  // A failed write also stops the transfer, which `fetch` reports as success, so it is checked
  // first; otherwise it would show up as a wrong byte count.
  if (writeError) return Got::fail("downloading: " + *writeError);
  if (done.error) return Got::fail(ending.broken ? "downloading: " + *done.error : *done.error);
  // Reading stops one byte past the size, so a longer body is only known to be longer.
  if (arrived > wanted)
    return Got::fail("downloaded more than " + std::to_string(wanted) + " bytes, want " +
                     std::to_string(wanted));
  if (arrived != wanted)
    return Got::fail("downloaded " + std::to_string(arrived) + " bytes, want " +
                     std::to_string(wanted));
  return {{digest.hex()}, std::nullopt};
}

}  // namespace vusk::update
