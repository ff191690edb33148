// Standard Base64 as the page sends it: A-Z a-z 0-9 + /, padded with "="
// to a multiple of four; carriage returns and line feeds are skipped.
#pragma once

#include <string>
#include <string_view>

#include "../shell/result.hpp"

namespace vemra {

// Fails with "illegal base64 data at input byte N", N the offset from 0 of
// the first character that cannot stand where it is.
vusk::Returned<std::string> decodeBase64(std::string_view text);

}  // namespace vemra
