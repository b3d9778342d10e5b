#include "page_host.h"

namespace {

// Only a page that never answers runs into it: a loaded machine with the
// sanitizers may take many seconds over a page load.
constexpr unsigned kWatchdogMs = 4 * 60 * 1000;

}  // namespace

int PageHost::run(const char* startUrl, const ORectBase<int>& windowRect) {
  OWebInterfaceSettings settings;
  settings.messageCallback = &PageHost::_onMessage;
  settings.messageContext = this;
  settings.windowRect = windowRect;
  settings.resourceCallback = resourceCallback;
  settings.resourceContext = resourceContext;

  std::vector<guint> sources;
  sources.push_back(g_timeout_add(
      kWatchdogMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PageHost*>(data);
        self->m_timedOut = true;
        self->m_host.closeAll();
        return G_SOURCE_CONTINUE;
      },
      this));
  for (size_t i = 0; i < m_polls.size(); ++i) {
    sources.push_back(g_timeout_add(
        m_intervals[i],
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        &m_polls[i]));
  }
  int result = m_host.run(&settings, startUrl);
  for (guint source : sources) {
    g_source_remove(source);
  }
  return result;
}

std::vector<Message> PageHost::named(const std::string& name) const {
  std::vector<Message> found;
  for (const Message& message : m_messages) {
    if (!message.empty() && message[0] == name) {
      found.push_back(message);
    }
  }
  return found;
}

void PageHost::every(unsigned intervalMs, std::function<void()> poll) {
  m_polls.push_back(std::move(poll));
  m_intervals.push_back(intervalMs);
}

void PageHost::_onMessage(const std::vector<std::string>& args, void* data) {
  auto* self = static_cast<PageHost*>(data);
  self->m_messages.push_back(args);
  if (self->onMessage) {
    self->onMessage(args);
  }
}

std::string makePage(const std::string& head, const std::string& body) {
  return "<html>\n<head>\n<meta charset=\"UTF-8\">\n<script>\n"
         "function post() {\n"
         "  window.webkit.messageHandlers.user_action.postMessage(\n"
         "      Array.prototype.map.call(arguments, String));\n"
         "}\n"
         "</script>\n" +
         head + "\n</head>\n<body>\n" + body + "\n</body>\n</html>\n";
}
