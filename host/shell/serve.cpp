/*
 * Turns a request path and range into an answer from the built-in front end. serve() cleans the
 * path, looks the name up in the folder, falls back to the index page where that is allowed, and
 * cuts the body down to a requested range. It starts from the answer of notFound() and fills it
 * in, which is how the policy header reaches the successful answers too. Bodies are views into the
 * front end's bytes, so those must outlive the answer.
 */
#include "serve.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vusk {

namespace {

constexpr std::string_view pageType = "text/html; charset=utf-8";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once: "%41" gives "A" and "%2541" gives "%41". A broken escape such as "%4" or "%zz"
// stays as it is.
std::string percentDecoded(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = hexDigit(path[i + 1]);
      const int low = hexDigit(path[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// Looks at the last segment alone, so "/v1.2/list" has no extension.
bool hasExtension(std::string_view path) {
  const std::string_view last = path.substr(path.rfind('/') + 1);
  return last.find('.') != std::string_view::npos;
}

// The whole text must be digits: a sign, a space or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Both ends are inclusive, as in the header, so an empty span cannot be expressed.
struct Span {
  std::uint64_t first, last;
};

// nullopt: no usable range, serve the whole file; a span past the end: 416.
std::optional<Span> parseRange(std::string_view range, std::uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  constexpr std::string_view unit = "bytes=";
  if (!range.starts_with(unit)) return std::nullopt;
  range.remove_prefix(unit.size());
  if (range.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto from = range.substr(0, dash);
  const auto to = range.substr(dash + 1);
  if (from.empty()) {
    const auto suffix = number(to);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return unsatisfiable = true, std::nullopt;
    // The last n bytes: of 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
    return Span{*suffix >= size ? 0 : size - *suffix, size - 1};
  }
  const auto first = number(from);
  if (!first) return std::nullopt;
  // An empty file ends here as well, so size - 1 below cannot wrap.
  if (*first >= size) return unsatisfiable = true, std::nullopt;
  if (to.empty()) return Span{*first, size - 1};
  const auto last = number(to);
  if (!last || *last < *first) return std::nullopt;
  // An end past the file is cut: of 1000 bytes, "900-2000" gives 900 to 999.
  return Span{*first, std::min(*last, size - 1)};
}

}  // namespace

std::string cleanPath(std::string_view path) {
  // The query is cut off before decoding, so an encoded "%3F" remains part of the name. The parts
  // below are views into this string.
  const std::string decoded = percentDecoded(path.substr(0, path.find_first_of("?#")));
  std::vector<std::string_view> parts;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to drop, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (const auto part : parts) clean += "/" + std::string(part);
  return clean.empty() ? "/" : clean;
}

// A digit is taken once a letter has come, since a URI scheme must begin with a letter: "3D Box"
// gives "dbox".
std::string schemeFor(std::string_view appName) {
  std::string scheme;
  for (const char c : appName) {
    if (c >= 'A' && c <= 'Z') scheme += static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9' && !scheme.empty())) scheme += c;
  }
  return scheme.empty() ? "app" : scheme;
}

const File* find(Folder folder, std::string_view name) {
  for (const File& file : folder) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

Served notFound(const Frontend& frontend) {
  Served served{404, "text/plain; charset=utf-8", {}, {}};
  if (!frontend.policy.empty())
    served.headers.emplace_back("Content-Security-Policy", std::string(frontend.policy));
  return served;
}

Served serve(const Frontend& frontend, std::string_view path, std::string_view range) {
  const std::string clean = cleanPath(path);
  const std::string_view name =
      clean == "/" ? std::string_view("index") : std::string_view(clean).substr(1);
  const File* file = find(frontend.files, name);
  Served served = notFound(frontend);
  if (!file) {
    const File* page = find(frontend.files, "index");
    // "/works/12" gets the page, while "/missing.js" stays a 404.
    if (hasExtension(clean) || !page) return served;
    served.status = 200;
    served.type = pageType;
    served.body = page->bytes;
    return served;
  }
  served.status = 200;
  served.type = file->type;
  served.body = file->bytes;
  served.headers.emplace_back("Accept-Ranges", "bytes");
  bool unsatisfiable = false;
  const auto span = parseRange(range, file->bytes.size(), unsatisfiable);
  if (unsatisfiable) {
    served.status = 416;
    served.body = {};
    served.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->bytes.size()));
  } else if (span) {
    served.status = 206;
    // The 1 is added because last is inclusive: 0 to 99 is 100 bytes.
    served.body = file->bytes.substr(span->first, span->last - span->first + 1);
    served.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                     std::to_string(span->last) + "/" +
                                                     std::to_string(file->bytes.size()));
  }
  return served;
}

}  // namespace vusk
