#pragma once
// A web server on 127.0.0.1 that answers every request with one HTML page
// and counts the requests, so a test can tell whether a page of another
// origin was ever fetched. It answers on threads of its own.

#include <gio/gio.h>

#include <atomic>
#include <string>

class LocalWebServer {
 public:
  explicit LocalWebServer(std::string page);
  ~LocalWebServer();
  LocalWebServer(const LocalWebServer&) = delete;
  LocalWebServer& operator=(const LocalWebServer&) = delete;

  // "http://127.0.0.1:<port>" + path; 0 as the port when it could not listen.
  std::string url(const std::string& path) const;
  int requests() const { return m_requests; }

 private:
  static gboolean _onConnection(GThreadedSocketService* service, GSocketConnection* connection,
                                GObject* source, gpointer self);

  std::string m_page;
  std::atomic<int> m_requests{0};
  GSocketService* m_service = nullptr;
  int m_port = 0;
};
