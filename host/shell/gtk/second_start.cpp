// A second start: WebKit's storage is not safe for two processes on one data
// folder: one copy's saved works would be overwritten by the other's. So the
// first copy listens on a local socket named after the data folder, and a
// later start asks it for a window of its own instead of opening the folder
// a second time. The socket lies in a folder only this user may enter, so no
// one else can take its name first; a lock beside it keeps two starts from
// deciding at once.
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "../folders.hpp"
#include "state.hpp"

namespace vusk::gtk {

namespace {

GSocketAddress* socketAddress(const std::string& path) {
  return g_unix_socket_address_new_with_type(path.c_str(), -1, G_UNIX_SOCKET_ADDRESS_PATH);
}

bool sameUser(GSocketConnection* connection) {
  GCredentials* credentials =
      g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
  const bool same = credentials && g_credentials_get_unix_user(credentials, nullptr) == getuid();
  if (credentials) g_object_unref(credentials);
  return same;
}

gboolean copyStarted(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  if (!sameUser(connection)) return TRUE;
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
  char line[8] = {};
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  gsize got = 0;
  g_input_stream_read_all(in, line, 5, &got, nullptr, nullptr);
  if (std::string_view(line, got) != "open\n") return TRUE;
  auto opened = std::make_shared<std::promise<bool>>();
  onUi([opened] {
    Shell& state = shell();
    const bool can = !state.quitting && state.firstOptions;
    if (can) openWindow(*state.firstOptions);
    opened->set_value(can);
  });
  auto answer = opened->get_future();
  if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready && answer.get()) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
  }
  return TRUE;
}

// Becomes the copy that later starts ask; false when the name is taken.
bool listenForCopies(const std::string& path) {
  GSocketService* service = g_threaded_socket_service_new(2);
  GSocketAddress* address = socketAddress(path);
  const bool bound =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  struct stat made {};
  if (!bound || lstat(path.c_str(), &made) != 0) {
    g_object_unref(service);
    return false;
  }
  g_signal_connect(service, "run", G_CALLBACK(copyStarted), nullptr);
  g_socket_service_start(service);
  Shell& state = shell();
  state.copies = service;
  state.copiesPath = path;
  state.copiesFile = {made.st_dev, made.st_ino};
  return true;
}

enum class Asked { opened, unanswered, nobody };

// Asks the running copy for a window. Nobody: no copy listens there (the
// socket of one that ended without removing it, or none at all).
Asked handOver(const std::string& path) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 10);
  GSocketAddress* address = socketAddress(path);
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) {
    const bool nobody = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
                        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    g_error_free(error);
    return nobody ? Asked::nobody : Asked::unanswered;
  }
  bool opened = false;
  if (sameUser(connection)) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    char line[4] = {};
    gsize got = 0;
    opened = g_output_stream_write_all(out, "open\n", 5, nullptr, nullptr, nullptr) &&
             g_input_stream_read_all(in, line, 3, &got, nullptr, nullptr) &&
             std::string_view(line, got) == "ok\n";
  }
  g_object_unref(connection);
  return opened ? Asked::opened : Asked::unanswered;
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
    case Asked::unanswered:
      return false;  // a copy runs but did not open a window: this one goes on alone
  }
  return false;
}

void stopListening() {
  Shell& state = shell();
  if (!state.copies) return;
  g_socket_service_stop(state.copies);
  g_socket_listener_close(G_SOCKET_LISTENER(state.copies));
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
