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

// The folder of the second-start socket: <XDG_RUNTIME_DIR>/<name>, or, when
// that variable is unset or relative, <temporary folder>/<name>-<uid> (the
// runtime folder is the user's own; the temporary one is shared, so there
// the name carries the user).
std::string runtimeFolder(std::string_view name, const Environment& environment,
                          std::string_view temporaryFolder, unsigned uid);

// Makes the folder (0700) when missing and checks that only this user may
// enter it: a folder (not a link) of this user, its mode narrowed to 0700
// when it allows more. Refused otherwise, with the reason.
Status privateFolder(const std::string& folder);

}  // namespace vusk
