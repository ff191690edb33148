/*
 * Works out where the application keeps its files, from its name and the XDG variables, and
 * prepares a folder that only the current user may enter. foldersFor cleans the name once, asks
 * base for a parent folder per kind of data, and joins the two. runtimeFolder has its own fallback
 * and takes the name as given. These functions only build strings; privateFolder alone touches the
 * file system.
 */
#include "folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vusk {

namespace {

// XDG base directories must be absolute; a relative one is ignored.
std::string base(const Environment& environment, const char* variable, std::string_view underHome,
                 std::string_view temporaryFolder) {
  const std::string value = environment(variable);
  if (value.starts_with('/')) return value;
  const std::string home = environment("HOME");
  if (!home.empty()) return home + std::string(underHome);
  return std::string(temporaryFolder);
}

}  // namespace

std::string folderName(std::string_view appName) {
  std::string name(appName);
  for (char& c : name) {
    // Without the cast, a UTF-8 byte of 0x80 or more would be negative where char is signed and be
    // taken for a control character. As it is, such bytes pass unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      c = '_';
  }
  return name;
}

Folders foldersFor(std::string_view appName, const Environment& environment,
                   std::string_view executableFolder, std::string_view temporaryFolder) {
  const std::string name = folderName(appName);
  const std::string local = base(environment, "XDG_DATA_HOME", "/.local/share", temporaryFolder);
  const std::string roaming = base(environment, "XDG_CONFIG_HOME", "/.config", temporaryFolder);
  const std::string cache = base(environment, "XDG_CACHE_HOME", "/.cache", temporaryFolder);
  Folders folders;
  folders.webViewData = local + "/" + name + "/WebView2";
  // The variable replaces the whole path, so the application name is not added. A relative value
  // counts from the executable's folder: "data" beside /opt/app/run gives /opt/app/data.
  if (const std::string chosen = environment("WEBVIEW2_USER_DATA_FOLDER"); !chosen.empty()) {
    folders.webViewData =
        chosen.starts_with('/') ? chosen : std::string(executableFolder) + "/" + chosen;
  }
  folders.userData = roaming + "/" + name;
  folders.logs = folders.userData + "/logs";
  folders.cache = cache + "/" + name;
  folders.resources = std::string(executableFolder);
  return folders;
}

std::string runtimeFolder(std::string_view name, const Environment& environment,
                          std::string_view temporaryFolder, unsigned uid) {
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  if (runtime.starts_with('/')) return runtime + "/" + std::string(name);
  return std::string(temporaryFolder) + "/" + std::string(name) + "-" + std::to_string(uid);
}

Status privateFolder(const std::string& folder) {
  const auto refused = [&](const std::string& why) {
    return Status::fail("the folder " + folder + " " + why);
  };
  // EEXIST is no failure here: whatever already stands at the path is judged below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return refused(std::string("cannot be made: ") + std::strerror(errno));
  // Opened without following a link, then judged by what was opened.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refused(std::string("cannot be opened: ") + std::strerror(errno));
  struct stat status {};
  Status checked;
  // The owner is checked before the mode is touched. Mode 0755 leaves 055 after the mask and is
  // narrowed; 0700 leaves 0 and skips fchmod.
  if (fstat(fd, &status) != 0)
    checked = refused(std::string("cannot be read: ") + std::strerror(errno));
  else if (status.st_uid != geteuid())
    checked = refused("belongs to another user");
  else if ((status.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)
    checked = refused(std::string("cannot be closed to others: ") + std::strerror(errno));
  close(fd);
  return checked;
}

}  // namespace vusk
