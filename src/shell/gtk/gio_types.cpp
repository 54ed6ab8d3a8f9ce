// GLib's type system can deadlock when two threads set up types at the same moment: one holds
// the class set-up lock while it waits for a type the other is registering, and registering a
// type that implements an interface needs that very lock. WebKit sets up GIO's socket and
// address types on the main thread during its start, while GIO's worker pool connects to the
// session bus for the desktop's colour scheme with the same types; a start could hang before
// the window appeared. Every such type is set up here, on the main thread, before any other
// thread exists, so later threads only ever find them ready (bench/start_off_main_types.sh
// lists what one start still sets up elsewhere: only private D-Bus types without interfaces).

#include <gio/gio.h>
#include <gio/gfiledescriptorbased.h>
#include <gio/gunixconnection.h>
#include <gio/gunixcredentialsmessage.h>
#include <gio/gunixfdlist.h>
#include <gio/gunixfdmessage.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <gio/gunixsocketaddress.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/gtk/internal.h"

namespace kobarin::shell {

namespace {

// The enumerators of the three kinds of address are private types, made by their addresses.
void enumerate_once(GSocketConnectable* address) {
  if (!address) return;
  g_object_unref(g_socket_connectable_enumerate(address));
  g_object_unref(address);
}

// A connected socket pair gives the private stream types of a socket connection.
void open_socket_streams() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  ::close(fds[1]);
  GSocket* socket = g_socket_new_from_fd(fds[0], nullptr);
  if (!socket) {
    ::close(fds[0]);
    return;
  }
  GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
  (void)g_io_stream_get_input_stream(G_IO_STREAM(connection));
  (void)g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_object_unref(connection);
  g_object_unref(socket);  // closes the descriptor
}

}  // namespace

void set_up_gio_types() {
  const GType types[] = {
      G_TYPE_CANCELLABLE, G_TYPE_TASK, G_TYPE_INITABLE, G_TYPE_ASYNC_INITABLE,
      G_TYPE_SOCKET_CONNECTABLE, G_TYPE_SOCKET_ADDRESS, G_TYPE_INET_ADDRESS, G_TYPE_INET_ADDRESS_MASK,
      G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_UNIX_SOCKET_ADDRESS, G_TYPE_NATIVE_SOCKET_ADDRESS, G_TYPE_PROXY_ADDRESS,
      G_TYPE_NETWORK_ADDRESS, G_TYPE_NETWORK_SERVICE, G_TYPE_SOCKET_ADDRESS_ENUMERATOR,
      G_TYPE_PROXY_ADDRESS_ENUMERATOR, G_TYPE_SOCKET, G_TYPE_DATAGRAM_BASED, G_TYPE_SOCKET_CLIENT,
      G_TYPE_SOCKET_CONNECTION, G_TYPE_TCP_CONNECTION, G_TYPE_TCP_WRAPPER_CONNECTION, G_TYPE_UNIX_CONNECTION,
      G_TYPE_SOCKET_LISTENER, G_TYPE_SOCKET_SERVICE, G_TYPE_THREADED_SOCKET_SERVICE, G_TYPE_SOCKET_CONTROL_MESSAGE,
      G_TYPE_UNIX_FD_LIST, G_TYPE_UNIX_FD_MESSAGE, G_TYPE_CREDENTIALS, G_TYPE_UNIX_CREDENTIALS_MESSAGE,
      G_TYPE_RESOLVER, G_TYPE_PROXY, G_TYPE_PROXY_RESOLVER, G_TYPE_NETWORK_MONITOR, G_TYPE_IO_STREAM,
      G_TYPE_INPUT_STREAM, G_TYPE_OUTPUT_STREAM, G_TYPE_POLLABLE_INPUT_STREAM, G_TYPE_POLLABLE_OUTPUT_STREAM,
      G_TYPE_FILE_DESCRIPTOR_BASED, G_TYPE_UNIX_INPUT_STREAM, G_TYPE_UNIX_OUTPUT_STREAM, G_TYPE_MEMORY_INPUT_STREAM,
      G_TYPE_MEMORY_OUTPUT_STREAM, G_TYPE_DATA_INPUT_STREAM, G_TYPE_DATA_OUTPUT_STREAM,
      G_TYPE_BUFFERED_INPUT_STREAM, G_TYPE_BUFFERED_OUTPUT_STREAM, G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_MESSAGE,
      G_TYPE_DBUS_AUTH_OBSERVER, G_TYPE_DBUS_PROXY, G_TYPE_DBUS_METHOD_INVOCATION, G_TYPE_DBUS_NODE_INFO,
      G_TYPE_FILE, G_TYPE_FILE_INFO, G_TYPE_FILE_ENUMERATOR, G_TYPE_FILE_MONITOR, G_TYPE_SETTINGS,
      G_TYPE_APP_INFO, G_TYPE_TLS_BACKEND, G_TYPE_TLS_CERTIFICATE, G_TYPE_TLS_CONNECTION,
      G_TYPE_TLS_CLIENT_CONNECTION, G_TYPE_TLS_DATABASE, G_TYPE_TLS_INTERACTION, G_TYPE_SUBPROCESS,
      G_TYPE_SUBPROCESS_LAUNCHER,
  };
  for (GType t : types) g_type_ensure(t);
  // Their classes too, and with them the enum and flags types of their properties and signals.
  for (GType t : {G_TYPE_SOCKET_CLIENT, G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_MESSAGE, G_TYPE_DATA_INPUT_STREAM})
    g_type_class_unref(g_type_class_ref(t));
  enumerate_once(G_SOCKET_CONNECTABLE(g_inet_socket_address_new_from_string("127.0.0.1", 1)));
  enumerate_once(G_SOCKET_CONNECTABLE(g_unix_socket_address_new("/")));
  enumerate_once(G_SOCKET_CONNECTABLE(g_network_address_new("localhost", 1)));
  open_socket_streams();
}

}  // namespace kobarin::shell
