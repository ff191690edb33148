// Small text helpers of the updater's messages.
#pragma once

#include <string>
#include <string_view>

namespace vusk::update {

// A text in double quotes with escapes (\n, \t, \x7f, \u00a0 ...), as the
// messages' %q prints it; bytes that are not UTF-8 print as \xNN.
std::string quote(std::string_view text);

bool validUtf8(std::string_view text);

std::string lowerHex(std::string_view bytes);

}  // namespace vusk::update
