// The executable's icon: the .ico file that tools/icon.mjs writes, built in.
#pragma once

#include <string_view>

namespace vemra {

std::string_view icon();

}  // namespace vemra
