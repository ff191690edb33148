/*
 * Gives the updater its Linux file, download, process and registry operations, reporting failures
 * as values that carry a readable message. Files unpacked beneath a folder go through a tree
 * object that holds an open descriptor of that folder and resolves each path relative to it, while
 * the other file calls take plain paths. A download runs in one blocking libcurl call whose
 * callbacks share a single state record: they note arrival times and set a flag before they abort,
 * and the flags then decide which error the caller sees. The uninstall registry is imitated by
 * JSON files beneath a root folder taken from the options.
 */
#include "linux_platform.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "../update/download.hpp"
#include "state.hpp"

namespace vusk::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// The error number is a parameter because a close() in between could overwrite errno; callers that
// clean up first save it and pass the saved value.
std::string failed(std::string_view step, const std::string& path, int error) {
  return std::string(step) + " " + path + ": " + std::strerror(error);
}

// ---- files ------------------------------------------------------------------

class FdOutput : public update::Output {
 public:
  // Takes ownership of the descriptor. If finish is never reached, the destructor closes it, and
  // the file keeps the mode it was created with.
  FdOutput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdOutput() override {
    if (fd_ >= 0) close(fd_);
  }
  Status write(std::string_view bytes) override {
    // write() may accept only part of the bytes, so the loop drops what was taken and goes on with
    // the rest; an interrupted call is repeated.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::fail(failed("write", path_, errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Status finish(unsigned mode) override {
    // Gives up ownership before closing, so the destructor cannot close the same number again
    // after it may have been given to another file.
    const int fd = std::exchange(fd_, -1);
    // fchmod is not subject to the umask, so the file gets exactly these bits. The mask drops
    // file-type bits: 0100755 becomes 0755.
    if (fchmod(fd, mode & 07777) != 0) {
      const int error = errno;
      close(fd);
      return Status::fail(failed("chmod", path_, error));
    }
    // Some file systems report a delayed write error only at close, so its result counts as part
    // of the write.
    if (close(fd) != 0) return Status::fail(failed("close", path_, errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

// Owns the descriptor. The size is the one measured at opening and does not follow later changes
// to the file.
class FdInput : public update::Input {
 public:
  FdInput(int fd, std::string path, std::uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~FdInput() override { close(fd_); }
  std::uint64_t size() const override { return size_; }
  Returned<std::size_t> read(std::uint64_t offset, char* into, std::size_t length) override {
    for (;;) {
      // pread takes the offset with each call and leaves the file position alone, so reads may
      // come in any order. It may return fewer bytes than asked for, and gives 0 at the end of the
      // file.
      const ssize_t n = pread(fd_, into, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Returned<std::size_t>::fail(failed("read", path_, errno));
      return {static_cast<std::size_t>(n), std::nullopt};
    }
  }

 private:
  int fd_;
  std::string path_;
  std::uint64_t size_;
};

// Holds a flock lock for as long as the object lives: closing the descriptor is what releases it.
class FdLock : public update::Lock {
 public:
  explicit FdLock(int fd) : fd_(fd) {}
  ~FdLock() override { close(fd_); }

 private:
  int fd_;
};

// openat2 beneath `folder`, never through a link.
int beneath(int folder, const std::string& path, std::uint64_t flags, std::uint64_t mode = 0) {
  // Zeroed first because the kernel refuses unknown non-zero fields. It also refuses a mode
  // without O_CREAT, which is why the mode defaults to 0.
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  // A path that would leave the folder, through ".." or a leading slash, fails with EXDEV; one
  // that meets a symbolic link fails with ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == EINTR) continue;
    return static_cast<int>(fd);
  }
}

// Works from the folder's descriptor rather than its path, so it stays with the same folder even
// if that is renamed meanwhile. The stored path serves only for messages.
class DirTree : public update::Tree {
 public:
  DirTree(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
  ~DirTree() override { close(fd_); }

  // Creates the missing folders of a path one part at a time, each inside the descriptor of the
  // one before. For "a/b" it makes and opens "a", then makes and opens "b" inside it; an empty
  // path does nothing.
  Status makeFolder(const std::string& path) override {
    int at = dup(fd_);
    std::string done;
    for (std::string_view rest = path; !rest.empty();) {
      const auto slash = rest.find('/');
      const std::string part(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      done += (done.empty() ? "" : "/") + part;
      // An existing name is accepted here because the open below settles what it is: a file or a
      // link in that place fails there, since O_DIRECTORY and the link rule both apply.
      if (mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        close(at);
        return Status::fail(failed("mkdir", shown(done), error));
      }
      const int next = beneath(at, part, O_RDONLY | O_DIRECTORY);
      const int error = errno;
      close(at);
      if (next < 0) return Status::fail(failed("mkdir", shown(done), error));
      at = next;
    }
    close(at);
    return {};
  }

  // The target text is stored as given, without a check here. Files opened through this tree later
  // do not follow the link, because beneath refuses links anywhere on the path.
  Status makeLink(const std::string& path, const std::string& target) override {
    std::string name;
    const int parent = parentOf(path, name);
    if (parent < 0) return Status::fail(failed("symlink", shown(path), errno));
    const int result = symlinkat(target.c_str(), parent, name.c_str());
    const int error = errno;
    close(parent);
    if (result != 0) return Status::fail(failed("symlink", shown(path), error));
    return {};
  }

  Returned<std::unique_ptr<update::Output>> createFile(const std::string& path) override {
    using Made = Returned<std::unique_ptr<update::Output>>;
    // O_EXCL makes an existing name an error instead of overwriting it. The parent folders must
    // exist already, and the file stays private to the user until finish sets its final mode.
    const int fd = beneath(fd_, path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return Made::fail(failed("open", shown(path), errno));
    return Made{std::make_unique<FdOutput>(fd, shown(path)), std::nullopt};
  }

  Returned<std::unique_ptr<update::Input>> openFile(const std::string& path) override {
    using Opened = Returned<std::unique_ptr<update::Input>>;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the check below
    // then turns away whatever is not a regular file.
    const int fd = beneath(fd_, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ELOOP) return Opened::fail(path + " is not a file");
      return Opened::fail(failed("open", shown(path), errno));
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      return Opened::fail(path + " is not a file");
    }
    return Opened{
        std::make_unique<FdInput>(fd, shown(path), static_cast<std::uint64_t>(status.st_size)),
        std::nullopt};
  }

 private:
  std::string shown(const std::string& path) const { return folder_ + "/" + path; }

  // The folder that holds `path`, and its last part.
  int parentOf(const std::string& path, std::string& name) const {
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The descriptor is duplicated because the caller closes what it gets; handing out fd_ itself
    // would end the whole tree's access to its folder.
    if (slash == std::string::npos) return dup(fd_);
    return beneath(fd_, path.substr(0, slash), O_RDONLY | O_DIRECTORY);
  }

  int fd_;
  std::string folder_;
};

// ---- downloads --------------------------------------------------------------

struct Transfer {
  // The first three are references, so what they name must outlive the transfer; get keeps them
  // alive until curl_easy_perform returns.
  const update::Limits& limits;
  const update::Deadline& deadline;
  const update::Body& body;
  Clock::time_point start = Clock::now();
  Clock::time_point lastByte{}, nextCheck{};
  bool responded = false, late = false, stalled = false, expired = false, stopped = false;
  long status = 0;
  std::string statusLine, retryAfter;

  void arrived() {
    lastByte = Clock::now();
    // Stall checks are timed from the first byte received, so the wait for an answer falls under
    // responseWithin alone.
    if (!responded) nextCheck = lastByte + limits.stallCheck;
    responded = true;
  }
};

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

std::string_view reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// libcurl calls this once for each header line. Returning any count other than the one received
// would abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer.arrived();
  // One transfer can carry several header blocks, such as an interim 100 before the real answer.
  // Each new status line replaces the last and drops its Retry-After, so only the final block
  // counts.
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    transfer.statusLine = space == std::string_view::npos ? "" : trimmed(line.substr(space + 1));
    transfer.status = std::strtol(transfer.statusLine.c_str(), nullptr, 10);
    transfer.retryAfter.clear();
  } else if (line.size() > 12 && strncasecmp(line.data(), "retry-after:", 12) == 0) {
    transfer.retryAfter = trimmed(line.substr(12));
  }
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.arrived();
  // The body of an error or redirect answer is reported as consumed but not passed on, so the
  // caller's sink sees only the content of a 200.
  if (transfer.status != 200) return size * count;
  if (!transfer.body(std::string_view(data, size * count))) {
    // Returning 0 makes libcurl fail with a write error; the flag lets get report that the
    // receiver stopped it instead.
    transfer.stopped = true;
    return 0;
  }
  return size * count;
}

// libcurl calls this regularly, also while nothing arrives, which is what lets the time limits
// work on a silent connection. A non-zero result aborts the transfer, and the flag set beside it
// records why.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (transfer.deadline.passed()) return transfer.expired = true, 1;
  if (!transfer.responded) {
    if (now - transfer.start >= transfer.limits.responseWithin) return transfer.late = true, 1;
    return 0;
  }
  // Silence is measured only at fixed steps. With a check each 5 s and a limit of 10 s, a
  // connection silent since second 1 passes at 5 s and 10 s and is stopped at 15 s.
  if (now >= transfer.nextCheck) {
    if (now - transfer.lastByte >= transfer.limits.stallAfter) return transfer.stalled = true, 1;
    transfer.nextCheck += transfer.limits.stallCheck;
  }
  return 0;
}

// A span as the messages print it: 30s, 1.5s, 250ms.
std::string span(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000) {
    char fraction[8];
    // Three padded digits keep the place value: 1050 ms gives "1" and ".050", which loses its
    // trailing zero and becomes "1.05s".
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms % 1000));
    std::string digits(fraction);
    while (digits.ends_with('0')) digits.pop_back();
    text += digits;
  }
  return text + "s";
}

// A variable counts even when empty, and NO_PROXY alone is enough: the choice is then left wholly
// to libcurl.
bool proxyVariableSet() {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    if (std::getenv(name)) return true;
  }
  return false;
}

// The user's proxy settings for this address; "" for none.
std::string systemProxy(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, nullptr);
  std::string chosen;
  for (gchar** proxy = proxies; proxy && *proxy; ++proxy) {
    const std::string_view candidate(*proxy);
    if (candidate == "direct://") break;
    if (candidate.starts_with("http://") || candidate.starts_with("https://") ||
        candidate.starts_with("socks")) {
      chosen = candidate;
      break;
    }
  }
  g_strfreev(proxies);
  return chosen;
}

// Runs during static initialisation, before main starts other threads, because global setup was
// not thread-safe in older libcurl releases.
const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

}  // namespace

LinuxPlatform::LinuxPlatform(Options options) : options_(std::move(options)) {}

// Makes one GET request and blocks until it ends. The status and headers are filled in even when
// an error is returned, so the caller can use both. Redirects are not followed: the caller gets
// the address in location.
Returned<update::Response> LinuxPlatform::get(const std::string& url, const update::Limits& limits,
                                              const update::Deadline& deadline,
                                              const update::Body& body) {
  using Got = Returned<update::Response>;
  if (!curlReady) return Got::fail("the HTTPS client cannot start");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Got::fail("the HTTPS client cannot start");
  Transfer transfer{limits, deadline, body};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vusk-updater");
  // Keeps libcurl from using signals for its timeouts, which is required when transfers run in a
  // program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS,
                   1L);  // a proxy's answer is not the server's
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // Progress reporting is off by default, and onProgress, which enforces the time limits, would
  // never be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
  std::string proxy;
  if (update::loopbackHost(url)) {
    // An empty proxy string switches proxies off and also overrides the environment variables, so
    // requests to this machine go direct.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  } else if (!proxyVariableSet()) {
    proxy = systemProxy(url);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  }  // else libcurl takes the proxy that the variables name

  const CURLcode code = curl_easy_perform(c);

  Got got;
  update::Response& response = got.value;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = transfer.responded ? static_cast<int>(status ? status : transfer.status) : 0;
  response.statusLine = transfer.statusLine;
  // HTTP/2 sends no reason text, leaving just "200"; the line is rebuilt as "200 OK" so messages
  // read the same for each protocol version. An unlisted status stays a bare number.
  if (response.statusLine.find(' ') == std::string::npos && response.status != 0) {
    const auto text = reason(response.status);
    response.statusLine =
        std::to_string(response.status) + (text.empty() ? "" : " ") + std::string(text);
  }
  response.retryAfter = transfer.retryAfter;
  if (char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    response.location = location;
  // The flags come before libcurl's code because an abort from a callback also yields an error
  // code, whose text would hide the real cause.
  if (transfer.expired) {
    got.error = std::string(update::deadlineExceeded);
  } else if (transfer.late) {
    response.status = 0;
    got.error = "no response within " + span(limits.responseWithin);
  } else if (transfer.stalled) {
    got.error = "the download stalled: the connection sent nothing";
  } else if (transfer.stopped) {
    got.error = "stopped";
  } else if (code != CURLE_OK) {
    got.error = error[0] ? trimmed(error) : std::string(curl_easy_strerror(code));
  }
  return got;
}

// Returns true after the full span. If the deadline falls earlier, it sleeps only until then and
// returns false.
bool LinuxPlatform::wait(std::chrono::milliseconds span, const update::Deadline& deadline) {
  const auto until = Clock::now() + span;
  if (deadline.at < until) {
    std::this_thread::sleep_until(deadline.at);
    return false;
  }
  std::this_thread::sleep_until(until);
  return true;
}

namespace {

std::optional<update::RenameError> renamed(const char* what, const std::string& from,
                                           const std::string& to, unsigned flags) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return std::nullopt;
  const int error = errno;
  // These errors are marked as busy, apart from lasting ones such as a missing source or an
  // existing target.
  const bool busy = error == EBUSY || error == ETXTBSY || error == EACCES || error == EPERM;
  return update::RenameError{
      std::string(what) + " " + from + " " + to + ": " + std::strerror(error), busy};
}

}  // namespace

// RENAME_NOREPLACE makes an existing target an error, where a plain rename could silently replace
// it.
std::optional<update::RenameError> LinuxPlatform::rename(const std::string& from,
                                                         const std::string& to) {
  return renamed("rename", from, to, RENAME_NOREPLACE);
}

// Swaps two existing paths in one atomic step, so there is no moment at which either name is
// missing.
std::optional<update::RenameError> LinuxPlatform::exchange(const std::string& a,
                                                           const std::string& b) {
  return renamed("exchange", a, b, RENAME_EXCHANGE);
}

// Device and inode number stay the same through a rename on one file system, so a folder can be
// recognised under its new name. A link is identified as itself, not as its target.
std::optional<std::string> LinuxPlatform::identity(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// A path that does not exist counts as success, since remove_all reports no error for it.
Status LinuxPlatform::removeAll(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return Status::fail("remove " + path + ": " + error.message());
  return {};
}

Returned<std::vector<std::string>> LinuxPlatform::list(const std::string& folder) {
  using Names = Returned<std::vector<std::string>>;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return Names::fail(failed("open", folder, errno));
  Names names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.value.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.value.begin(), names.value.end());
  return names;
}

// Uses lstat, so a link whose target is gone still counts as existing.
bool LinuxPlatform::exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

Status LinuxPlatform::makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) return Status::fail(failed("mkdir", path, errno));
  return {};
}

// A missing file gives success with no value, which differs from an empty file's empty string.
// Other failures to open or read are errors.
Returned<std::optional<std::string>> LinuxPlatform::readFile(const std::string& path,
                                                             std::size_t limit) {
  using Read = Returned<std::optional<std::string>>;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Read{};
    return Read::fail(failed("open", path, errno));
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return Read::fail(failed("read", path, error));
    }
    // Checking the size before appending bounds memory at the limit plus one buffer, even if the
    // file grows while it is read.
    if (n == 0 || bytes.size() > limit) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (bytes.size() > limit) return Read::fail("read " + path + ": the file is too large");
  return Read{std::move(bytes), std::nullopt};
}

Status LinuxPlatform::writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // Through a temporary file beside it, so a failed write never leaves half a
  // file; flushed before and after the rename, so the file is on the disk,
  // whole, before whatever the caller does next.
  const std::string temporary = path + "." + randomDigits() + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Status::fail(failed("open", path, errno));
  FdOutput out(fd, path);
  Status done = out.write(bytes);
  // Must come before finish, which closes the descriptor. The variable fd is only borrowed here:
  // out owns it and also closes it on the failure paths.
  if (!done.error && fsync(fd) != 0) done = Status::fail(failed("fsync", path, errno));
  if (!done.error) done = out.finish(mode);
  if (!done.error && ::rename(temporary.c_str(), path.c_str()) != 0)
    done = Status::fail(failed("rename", path, errno));
  if (done.error) {
    unlink(temporary.c_str());
    return done;
  }
  // For "a/b" this is "a/"; without a slash, npos + 1 wraps to 0 and gives the empty text, which
  // opens the current folder below.
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  if (const int dir =
          open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return done;
}

Returned<std::unique_ptr<update::Output>> LinuxPlatform::createFile(const std::string& path) {
  using Made = Returned<std::unique_ptr<update::Output>>;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Made::fail(failed("open", path, errno));
  return Made{std::make_unique<FdOutput>(fd, path), std::nullopt};
}

Returned<std::unique_ptr<update::Input>> LinuxPlatform::openFile(const std::string& path) {
  using Opened = Returned<std::unique_ptr<update::Input>>;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Opened::fail(failed("open", path, errno));
  struct stat status {};
  fstat(fd, &status);
  return Opened{std::make_unique<FdInput>(fd, path, static_cast<std::uint64_t>(status.st_size)),
                std::nullopt};
}

// With create set, the folder must not exist yet, so an old one is not reused. In both cases a
// link in the last place is refused.
Returned<std::unique_ptr<update::Tree>> LinuxPlatform::openTree(const std::string& folder,
                                                                bool create) {
  using Opened = Returned<std::unique_ptr<update::Tree>>;
  if (create && mkdir(folder.c_str(), 0755) != 0)
    return Opened::fail(failed("mkdir", folder, errno));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Opened::fail(failed("open", folder, errno));
  return Opened{std::make_unique<DirTree>(fd, folder), std::nullopt};
}

// Follows links, so two different spellings of one folder compare equal. Testing one for being a
// folder is enough, as equal device and inode numbers mean the same object.
bool LinuxPlatform::sameFolder(const std::string& a, const std::string& b) {
  struct stat x {
  }, y{};
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && S_ISDIR(x.st_mode) &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Has three outcomes: an error, success without a value when someone else holds the lock, and
// success with the lock. It never waits. The lock file stays in place after release.
Returned<std::unique_ptr<update::Lock>> LinuxPlatform::tryLock(const std::string& path,
                                                               bool create) {
  using Locked = Returned<std::unique_ptr<update::Lock>>;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return Locked::fail(failed("open", path, errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return Locked{};
    return Locked::fail(failed("lock", path, error));
  }
  return Locked{std::make_unique<FdLock>(fd), std::nullopt};
}

void LinuxPlatform::startDetached(const std::string& executable,
                                  const std::vector<std::string>& arguments,
                                  const std::string& folder) {
  startProcess(executable, arguments, folder);
}

int LinuxPlatform::processId() { return static_cast<int>(getpid()); }

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
// belongs to another user.
bool LinuxPlatform::processAlive(int id) { return kill(id, 0) == 0 || errno == EPERM; }

std::string LinuxPlatform::randomDigits() {
  std::uint64_t value = 0;
  // Falls back to the clock if random bytes cannot be had. The result has one to ten digits
  // without leading zeros; writeFile's exclusive create turns a repeated name into an error.
  if (getrandom(&value, sizeof value, 0) != sizeof value)
    value = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
  return std::to_string(value % 10000000000ull);
}

std::string LinuxPlatform::uninstallKey(const std::string& identifier) const {
  return options_.registryRoot + "/Software/Microsoft/Windows/CurrentVersion/Uninstall/" +
         identifier;
}

std::optional<update::UninstallEntry> LinuxPlatform::uninstallEntry(const std::string& identifier) {
  auto text = readFile(uninstallKey(identifier) + "/values.json", 1 << 20);
  if (text.error || !text.value) return std::nullopt;
  // The false argument makes broken JSON give a discarded value instead of an exception, and
  // is_object then rejects it. A missing or unreadable file likewise counts as no entry.
  const auto values = nlohmann::json::parse(*text.value, nullptr, false);
  if (!values.is_object()) return std::nullopt;
  update::UninstallEntry entry;
  if (const auto at = values.find("InstallLocation"); at != values.end() && at->is_string())
    entry.installLocation = at->get<std::string>();
  if (const auto at = values.find("DisplayVersion"); at != values.end() && at->is_string())
    entry.displayVersion = at->get<std::string>();
  return entry;
}

// Changes one member and writes the whole object back, so the other values survive. A missing or
// damaged entry is an error and is not created anew.
Status LinuxPlatform::setDisplayVersion(const std::string& identifier, const std::string& version) {
  const std::string file = uninstallKey(identifier) + "/values.json";
  auto text = readFile(file, 1 << 20);
  if (text.error) return Status::fail(*text.error);
  if (!text.value) return Status::fail("the uninstall entry " + identifier + " does not exist");
  auto values = nlohmann::json::parse(*text.value, nullptr, false);
  if (!values.is_object()) return Status::fail("the uninstall entry " + identifier + " is damaged");
  values["DisplayVersion"] = version;
  return writeFile(file, values.dump(2) + "\n", 0600);
}

void LinuxPlatform::log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string defaultRegistryRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules demand. With it unset and HOME=/home/u
  // the base is /home/u/.local/share; without either, it is the temporary folder.
  std::string base = data && *data == '/' ? data
                     : home && *home      ? std::string(home) + "/.local/share"
                                          : std::string(g_get_tmp_dir());
  return base + "/vusk/registry/HKEY_CURRENT_USER";
}

}  // namespace vusk::gtk
