// The built-in front-end folder (vusk_frontend), generated from build/www by
// tools/embed.mjs: every file under its served name with its content type,
// and the policy of tools/served.mjs.
#pragma once

#include "../shell/shell.hpp"

namespace vemra {

vusk::Frontend frontend();

}  // namespace vemra
