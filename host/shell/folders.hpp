// The application's folders on Linux, keyed by its name. The local
// application-data directory maps onto XDG_DATA_HOME, the roaming one onto
// XDG_CONFIG_HOME, the cache onto XDG_CACHE_HOME.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell.hpp"

namespace vusk {

// The value of an environment variable, empty when unset.
using Environment = std::function<std::string(const char* name)>;

// The application name as a folder name: control characters and
// < > : " / \ | ? * each become "_".
std::string folderName(std::string_view appName);

Folders foldersFor(std::string_view appName, const Environment& environment,
                   std::string_view executableFolder, std::string_view temporaryFolder);

}  // namespace vusk
