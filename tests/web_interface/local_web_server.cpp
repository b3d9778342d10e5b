#include "local_web_server.h"

LocalWebServer::LocalWebServer(std::string page) : m_page(std::move(page)) {
  m_service = g_threaded_socket_service_new(4);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr)) {
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  g_object_unref(address);
  g_object_unref(loopback);
  g_signal_connect(m_service, "run", G_CALLBACK(_onConnection), this);
  g_socket_service_start(m_service);
}

LocalWebServer::~LocalWebServer() {
  g_socket_service_stop(m_service);
  g_socket_listener_close(G_SOCKET_LISTENER(m_service));
  g_object_unref(m_service);
}

std::string LocalWebServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

gboolean LocalWebServer::_onConnection(GThreadedSocketService*, GSocketConnection* connection,
                                       GObject*, gpointer data) {
  auto* self = static_cast<LocalWebServer*>(data);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GDataInputStream* lines = g_data_input_stream_new(in);
  g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(lines), FALSE);
  // The request's head ends with an empty line.
  for (;;) {
    gsize length = 0;
    char* line = g_data_input_stream_read_line(lines, &length, nullptr, nullptr);
    bool end = !line || length == 0 || (length == 1 && line[0] == '\r');
    g_free(line);
    if (end) {
      break;
    }
  }
  g_object_unref(lines);
  ++self->m_requests;
  std::string answer =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(self->m_page.size()) + "\r\nConnection: close\r\n\r\n" + self->m_page;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return TRUE;
}
