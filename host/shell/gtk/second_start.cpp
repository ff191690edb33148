// A second start: WebKit's storage is not safe for two processes on one data
// folder: one copy's saved works would be overwritten by the other's. So the
// first copy listens on a local socket named after the data folder, and a
// later start asks it for a window of its own instead of opening the folder
// a second time.
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "state.hpp"

namespace vusk::gtk {

namespace {

GSocketAddress* abstractAddress(const std::string& name) {
  return g_unix_socket_address_new_with_type(name.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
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

}  // namespace

std::string copiesAddress(const std::string& dataFolder) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (const unsigned char c : dataFolder) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "%s/%u/%016llx", scheme().c_str(),
                static_cast<unsigned>(getuid()), static_cast<unsigned long long>(hash));
  return name;
}

// Becomes the copy that later starts ask; false when another copy already is.
bool listenForCopies(const std::string& name) {
  GSocketService* service = g_threaded_socket_service_new(2);
  GSocketAddress* address = abstractAddress(name);
  const bool bound =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  if (!bound) {
    g_object_unref(service);
    return false;
  }
  g_signal_connect(service, "run", G_CALLBACK(copyStarted), nullptr);
  g_socket_service_start(service);
  shell().copies = service;
  return true;
}

// Asks the running copy for a window; true once it has opened one.
bool handOver(const std::string& name) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 10);
  GSocketAddress* address = abstractAddress(name);
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) return false;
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
  return opened;
}

void stopListening() {
  Shell& state = shell();
  if (!state.copies) return;
  g_socket_service_stop(state.copies);
  g_socket_listener_close(G_SOCKET_LISTENER(state.copies));
}

}  // namespace vusk::gtk
