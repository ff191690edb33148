// The rules by which the front-end folder answers a request of the web view.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell.hpp"

namespace vusk {

struct Served {
  int status = 200;
  std::string type;
  std::string_view body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Percent-decodes a request path and resolves ".", ".." and repeated
// slashes; the result starts with "/".
std::string cleanPath(std::string_view path);

// The private origin's scheme: the application name's ASCII letters and
// digits in lower case ("Vemra" gives "vemra"), "app" when it has none.
std::string schemeFor(std::string_view appName);

const File* find(Folder folder, std::string_view name);

// "/" gives index; a named file gives itself; a path without an extension
// that names no file gives the page; any other path gives 404. A single
// byte range ("bytes=a-b", "a-", "-n") is honoured. Every answer carries the
// front end's policy.
Served serve(const Frontend& frontend, std::string_view path, std::string_view range = {});

// The answer to a request for another host of the private origin's scheme.
Served notFound(const Frontend& frontend);

}  // namespace vusk
