// A second start: WebKit's storage is not safe for two processes on one data
// folder: one copy's saved works would be overwritten by the other's. So the
// first copy listens on a local socket named after the data folder, and a
// later start asks it for a window of its own instead of opening the folder
// a second time. The socket lies in a folder only this user may enter, so no
// one else can take its name first; a lock beside it keeps two starts from
// deciding at once.
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "../folders.hpp"
#include "state.hpp"

namespace vusk::gtk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view request = "open\n";
constexpr std::string_view answer = "ok\n";
// The running copy serves every connection on its UI thread, holds at most
// this many waiting for their request, and closes one that sends nothing
// for this long, so a flood of idle connections neither keeps a later start
// out nor piles up.
constexpr std::size_t heldAtMost = 8;
constexpr guint silentFor = 2000;  // ms
// A later start asks again until this has passed, then runs alone.
constexpr auto handOverWithin = std::chrono::seconds(10);
constexpr auto askAgainAfter = std::chrono::milliseconds(200);

bool sameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

std::optional<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// ---- the running copy -------------------------------------------------------

// One connection of a later start, waiting for its request.
struct Asking {
  int fd = -1;
  guint watch = 0, timer = 0;
  std::string said;
};

struct Listening {
  int fd = -1;
  guint watch = 0;
  std::list<std::unique_ptr<Asking>> held;  // oldest first
};

Listening& listening() {
  static Listening* const state = new Listening;  // UI thread only
  return *state;
}

void drop(Asking* asking) {
  if (asking->watch) g_source_remove(asking->watch);
  if (asking->timer) g_source_remove(asking->timer);
  close(asking->fd);
  listening().held.remove_if([&](const auto& held) { return held.get() == asking; });
}

// Reads what has come; true once the connection is served or refused.
bool served(Asking& asking) {
  char bytes[8];
  for (;;) {
    const ssize_t n = recv(asking.fd, bytes, request.size() - asking.said.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;  // closed, or broken
    asking.said.append(bytes, static_cast<std::size_t>(n));
    if (!request.starts_with(asking.said)) return true;
    if (asking.said.size() < request.size()) continue;
    Shell& state = shell();
    if (!state.quitting && state.firstOptions) {
      openWindow(*state.firstOptions);
      send(asking.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    return true;
  }
}

gboolean readable(gint, GIOCondition, gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  if (!served(*asking)) return G_SOURCE_CONTINUE;
  asking->watch = 0;  // this source ends with the callback
  drop(asking);
  return G_SOURCE_REMOVE;
}

gboolean silent(gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  asking->timer = 0;
  drop(asking);
  return G_SOURCE_REMOVE;
}

gboolean incoming(gint fd, GIOCondition, gpointer) {
  for (;;) {
    const int connection = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // EAGAIN: none waits any more. Anything else (out of descriptors)
      // passes: the next connection tries again.
      return G_SOURCE_CONTINUE;
    }
    if (!sameUser(connection)) {
      close(connection);
      continue;
    }
    Listening& state = listening();
    Asking* asking = state.held.emplace_back(std::make_unique<Asking>()).get();
    asking->fd = connection;
    if (served(*asking)) {
      drop(asking);
      continue;
    }
    asking->watch =
        g_unix_fd_add(connection, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, asking);
    asking->timer = g_timeout_add(silentFor, silent, asking);
    if (state.held.size() > heldAtMost) drop(state.held.front().get());
  }
}

// Becomes the copy that later starts ask; false when the name is taken.
bool listenForCopies(const std::string& path) {
  const auto address = socketAddress(path);
  if (!address) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat made {};
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      listen(fd, 16) != 0 || lstat(path.c_str(), &made) != 0) {
    close(fd);
    return false;
  }
  Listening& state = listening();
  state.fd = fd;
  state.watch = g_unix_fd_add(fd, G_IO_IN, incoming, nullptr);
  Shell& shellState = shell();
  shellState.copiesPath = path;
  shellState.copiesFile = {made.st_dev, made.st_ino};
  return true;
}

// ---- a later start -----------------------------------------------------------

enum class Asked { opened, unanswered, stranger, nobody };

// Waits until the socket has something to read, but not past `until`.
bool waitToRead(int fd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int n = poll(&watched, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// Asks the running copy once for a window. Nobody: no copy listens there
// (the socket of one that ended without removing it, or none at all).
Asked askOnce(const sockaddr_un& address, Clock::time_point until) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Asked::unanswered;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    // EAGAIN: its queue of connections is full for now.
    return error == ECONNREFUSED || error == ENOENT ? Asked::nobody : Asked::unanswered;
  }
  if (!sameUser(fd)) {
    close(fd);
    return Asked::stranger;
  }
  Asked asked = Asked::unanswered;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    std::string heard;
    while (heard.size() < answer.size() && waitToRead(fd, until)) {
      char bytes[4];
      const ssize_t n = recv(fd, bytes, answer.size() - heard.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      heard.append(bytes, static_cast<std::size_t>(n));
    }
    if (heard == answer) asked = Asked::opened;
  }
  close(fd);
  return asked;
}

// Asks again while the running copy does not answer (a flood may keep it
// busy, or it is not ready yet), until the deadline.
Asked handOver(const std::string& path) {
  const auto address = socketAddress(path);
  if (!address) return Asked::unanswered;
  const auto until = Clock::now() + handOverWithin;
  for (;;) {
    const Asked asked = askOnce(*address, until);
    if (asked != Asked::unanswered || Clock::now() + askAgainAfter >= until) return asked;
    std::this_thread::sleep_for(askAgainAfter);
  }
}

// Held while a start decides between listening and handing over.
struct Deciding {
  explicit Deciding(const std::string& path)
      : fd(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~Deciding() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

}  // namespace

std::string copiesAddress(const std::string& dataFolder) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (const unsigned char c : dataFolder) hash = (hash ^ c) * 1099511628211ull;
  const Environment environment = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  const std::string folder =
      runtimeFolder(scheme(), environment, g_get_tmp_dir(), static_cast<unsigned>(getuid()));
  if (const Status made = privateFolder(folder); made.error) {
    std::fprintf(stderr, "vusk: no hand-over to a running copy: %s\n", made.error->c_str());
    return {};
  }
  char name[24];
  std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(hash));
  const std::string path = folder + name;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    std::fprintf(stderr, "vusk: no hand-over to a running copy: %s is too long a name\n",
                 path.c_str());
    return {};
  }
  return path;
}

bool handedOver(const std::string& path) {
  if (path.empty()) return false;
  const Deciding deciding(path);
  if (listenForCopies(path)) return false;
  switch (handOver(path)) {
    case Asked::opened:
      return true;
    case Asked::nobody:
      // Left by a copy that ended without removing it.
      unlink(path.c_str());
      listenForCopies(path);
      return false;
    case Asked::unanswered:  // a copy runs but did not open a window in time
    case Asked::stranger:    // the socket is not this user's
      return false;          // this one goes on alone
  }
  return false;
}

void stopListening() {
  Shell& state = shell();
  Listening& listened = listening();
  if (listened.fd < 0) return;
  g_source_remove(listened.watch);
  close(std::exchange(listened.fd, -1));
  while (!listened.held.empty()) drop(listened.held.front().get());
  // The socket file goes too, unless a later start decides right now: it
  // then finds nobody listening and takes the name over itself.
  const int fd = open((state.copiesPath + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat now {};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(state.copiesPath.c_str(), &now) == 0 &&
      now.st_dev == state.copiesFile.first && now.st_ino == state.copiesFile.second) {
    unlink(state.copiesPath.c_str());
  }
  close(fd);
}

}  // namespace vusk::gtk
