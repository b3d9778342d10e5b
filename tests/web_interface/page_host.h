#pragma once
// Runs the real page host on the test's thread, records every message it
// delivers, and lets a test react to them. A watchdog closes the host when a
// test hangs, so a lost message fails the test instead of stalling it.

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

#include "web_interface/web_interface_webkit.h"

using Message = std::vector<std::string>;

class PageHost {
 public:
  // Called on the UI thread for every message, after it was recorded.
  std::function<void(const Message&)> onMessage;
  // The local scheme's reader the host is started with (none by default).
  OWebInterfaceSettings::ResourceReader resourceCallback = nullptr;
  void* resourceContext = nullptr;

  // Runs until the page window has closed; run's result.
  int run(const char* startUrl = nullptr, const ORectBase<int>& windowRect = {});

  OWebInterfaceWebKit& host() { return m_host; }
  const std::vector<Message>& messages() const { return m_messages; }
  // The messages named `name`.
  std::vector<Message> named(const std::string& name) const;
  bool timedOut() const { return m_timedOut; }

  // Calls `poll` on the UI thread every `intervalMs` while the host runs.
  void every(unsigned intervalMs, std::function<void()> poll);

 private:
  static void _onMessage(const std::vector<std::string>& args, void* self);

  OWebInterfaceWebKit m_host;
  std::vector<Message> m_messages;
  std::vector<std::function<void()>> m_polls;
  std::vector<unsigned> m_intervals;
  bool m_timedOut = false;
};

// A page whose scripts can call post(name, args...) to send a message.
std::string makePage(const std::string& head, const std::string& body = "");
