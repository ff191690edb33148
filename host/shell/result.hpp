// Errors are values: a text, exactly as the page or the log line gets it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vusk {

// A result and, possibly, an error beside it. A method may return both
// (a written file and the error of its last step); the bridge then passes
// only the error on.
template <class T>
struct Returned {
  T value{};
  std::optional<std::string> error;

  static Returned fail(std::string text, T value = {}) {
    return {std::move(value), std::move(text)};
  }
  bool ok() const { return !error; }
};

struct Done {};
using Status = Returned<Done>;

}  // namespace vusk
