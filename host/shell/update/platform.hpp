// What the updater needs of the system, and nothing else: one GET, waiting,
// files and folders (renames that never replace, exchanges, trees that no
// link leads out of), locks, starting a detached process and the uninstall entry.
// host/shell/gtk implements it for Linux; the tests drive a fake of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../result.hpp"

namespace vusk::update {

// The one deadline of an update call: everything stops when it passes.
struct Deadline {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  bool passed() const { return std::chrono::steady_clock::now() >= at; }
};

inline constexpr std::string_view deadlineExceeded = "context deadline exceeded";

// Time limits of one request: the response must begin within responseWithin;
// once it has, a transfer that sends nothing for stallAfter (looked at every
// stallCheck) fails.
struct Limits {
  std::chrono::milliseconds responseWithin = std::chrono::seconds(30);
  std::chrono::milliseconds stallAfter = std::chrono::seconds(60);
  std::chrono::milliseconds stallCheck = std::chrono::seconds(15);
};

struct Response {
  int status = 0;          // 0: no response at all
  std::string statusLine;  // "503 Service Unavailable"
  std::string location;    // a redirect's target, made absolute
  std::string retryAfter;  // the Retry-After header as sent
};

// Takes the body of a 200 response piece by piece; false stops the transfer.
using Body = std::function<bool(std::string_view piece)>;

// A file being written.
class Output {
 public:
  virtual ~Output() = default;
  virtual Status write(std::string_view bytes) = 0;
  // Closes the file with exactly these permission bits.
  virtual Status finish(unsigned mode) = 0;
};

// A file being read, at any position.
class Input {
 public:
  virtual ~Input() = default;
  virtual std::uint64_t size() const = 0;
  // Up to `length` bytes from `offset`; 0 at the end.
  virtual Returned<std::size_t> read(std::uint64_t offset, char* into, std::size_t length) = 0;
};

// A folder that every operation stays inside: "/"-separated relative paths,
// no link followed on the way.
class Tree {
 public:
  virtual ~Tree() = default;
  virtual Status makeFolder(const std::string& path) = 0;  // with the folders on its way
  virtual Status makeLink(const std::string& path, const std::string& target) = 0;
  // A new file, writable by its owner while it is written.
  virtual Returned<std::unique_ptr<Output>> createFile(const std::string& path) = 0;
  // An existing regular file (never through a link).
  virtual Returned<std::unique_ptr<Input>> openFile(const std::string& path) = 0;
};

// Held until destroyed.
class Lock {
 public:
  virtual ~Lock() = default;
};

struct RenameError {
  std::string text;
  bool busy = false;  // in use or refused for now: worth trying again
};

// The per-user uninstall entry that the program's installer makes.
struct UninstallEntry {
  std::string installLocation;
  std::string displayVersion;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // One GET without following redirects, with the User-Agent "vusk-updater"
  // and the system's proxy settings (none for a loopback host). An error
  // with no response (status 0) failed before any answer; with a response,
  // the transfer failed after it began.
  virtual Returned<Response> get(const std::string& url, const Limits& limits,
                                 const Deadline& deadline, const Body& body) = 0;
  // Waits, but never past the deadline; false when the deadline cut it short.
  virtual bool wait(std::chrono::milliseconds span, const Deadline& deadline) = 0;

  // Moves an entry; fails when `to` exists.
  virtual std::optional<RenameError> rename(const std::string& from, const std::string& to) = 0;
  // Two existing entries trade places in one step, so neither place is ever
  // empty: how the program itself is replaced.
  virtual std::optional<RenameError> exchange(const std::string& a, const std::string& b) = 0;
  // What tells an entry from any other on its disk, kept when it is moved or
  // exchanged; none when there is no entry.
  virtual std::optional<std::string> identity(const std::string& path) = 0;
  virtual Status removeAll(const std::string& path) = 0;
  virtual Returned<std::vector<std::string>> list(const std::string& folder) = 0;
  virtual bool exists(const std::string& path) = 0;        // the entry itself, not a link's target
  virtual Status makeFolder(const std::string& path) = 0;  // fails when it exists
  // A small file's bytes; no value when it does not exist.
  virtual Returned<std::optional<std::string>> readFile(const std::string& path,
                                                        std::size_t limit) = 0;
  // Creates or replaces a file with these bytes and permission bits.
  virtual Status writeFile(const std::string& path, std::string_view bytes, unsigned mode) = 0;
  virtual Returned<std::unique_ptr<Output>> createFile(const std::string& path) = 0;
  virtual Returned<std::unique_ptr<Input>> openFile(const std::string& path) = 0;
  // An existing folder, or a new one when `create` is set.
  virtual Returned<std::unique_ptr<Tree>> openTree(const std::string& folder, bool create) = 0;
  virtual bool sameFolder(const std::string& a, const std::string& b) = 0;

  // An exclusive lock without waiting: no value while another holder has it.
  // `create` makes a missing file (owner read and write only).
  virtual Returned<std::unique_ptr<Lock>> tryLock(const std::string& path, bool create) = 0;

  virtual void startDetached(const std::string& executable,
                             const std::vector<std::string>& arguments,
                             const std::string& folder) = 0;
  virtual int processId() = 0;
  virtual bool processAlive(int id) = 0;
  // A fresh random decimal number, for names of temporary entries.
  virtual std::string randomDigits() = 0;

  virtual std::optional<UninstallEntry> uninstallEntry(const std::string& identifier) = 0;
  virtual Status setDisplayVersion(const std::string& identifier, const std::string& version) = 0;

  // One line of the updater's log (the standard error stream).
  virtual void log(const std::string& line) = 0;
};

}  // namespace vusk::update
