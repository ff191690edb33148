// The updater's platform on Linux: libcurl for the one GET (with the system's
// proxy settings through GIO), renameat2 and openat2 for the files, flock,
// posix_spawn, and a small store of our own in place of the Windows
// registry's per-user uninstall entries.
#pragma once

#include <string>

#include "../update/platform.hpp"

namespace vusk::gtk {

class LinuxPlatform : public update::Platform {
 public:
  struct Options {
    std::string caFile;        // certificates to trust instead of the system's
    std::string registryRoot;  // the uninstall entries' store
  };
  explicit LinuxPlatform(Options options);

  Returned<update::Response> get(const std::string& url, const update::Limits& limits,
                                 const update::Deadline& deadline,
                                 const update::Body& body) override;
  bool wait(std::chrono::milliseconds span, const update::Deadline& deadline) override;
  std::optional<update::RenameError> rename(const std::string& from,
                                            const std::string& to) override;
  std::optional<update::RenameError> exchange(const std::string& a, const std::string& b) override;
  std::optional<std::string> identity(const std::string& path) override;
  Status removeAll(const std::string& path) override;
  Returned<std::vector<std::string>> list(const std::string& folder) override;
  bool exists(const std::string& path) override;
  Status makeFolder(const std::string& path) override;
  Returned<std::optional<std::string>> readFile(const std::string& path,
                                                std::size_t limit) override;
  Status writeFile(const std::string& path, std::string_view bytes, unsigned mode) override;
  Returned<std::unique_ptr<update::Output>> createFile(const std::string& path) override;
  Returned<std::unique_ptr<update::Input>> openFile(const std::string& path) override;
  Returned<std::unique_ptr<update::Tree>> openTree(const std::string& folder, bool create) override;
  bool sameFolder(const std::string& a, const std::string& b) override;
  Returned<std::unique_ptr<update::Lock>> tryLock(const std::string& path, bool create) override;
  void startDetached(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::string& folder) override;
  int processId() override;
  bool processAlive(int id) override;
  std::string randomDigits() override;
  std::optional<update::UninstallEntry> uninstallEntry(const std::string& identifier) override;
  Status setDisplayVersion(const std::string& identifier, const std::string& version) override;
  void log(const std::string& line) override;

  // Where an identifier's uninstall entry is kept:
  // <root>/Software/Microsoft/Windows/CurrentVersion/Uninstall/<identifier>/values.json
  std::string uninstallKey(const std::string& identifier) const;

 private:
  Options options_;
};

// The store's root for this user: $XDG_DATA_HOME/vusk/registry/HKEY_CURRENT_USER.
std::string defaultRegistryRoot();

}  // namespace vusk::gtk
