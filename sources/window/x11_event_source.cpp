#include "window/x11_event_source.h"

#include "common/log.h"

namespace {

// A burst of events is handled a part at a time, so that timers and the
// toolkit's own sources get their turn in between.
constexpr int kEventsPerDispatch = 64;

constexpr GIOCondition kBroken = static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_NVAL);

}  // namespace

struct OX11EventSource::Source {
  GSource base;
  Display* display;
  gpointer fdTag;
  OX11EventSource* owner;
};

OX11EventSource::OX11EventSource(Display* display, Handler handler, GMainContext* context)
    : m_handler(std::move(handler)) {
  static GSourceFuncs funcs = {&OX11EventSource::_prepare, &OX11EventSource::_check,
                               &OX11EventSource::_dispatch, nullptr, nullptr, nullptr};
  GSource* base = g_source_new(&funcs, sizeof(Source));
  m_source.reset(base);
  auto* source = reinterpret_cast<Source*>(base);
  source->display = display;
  source->owner = this;
  source->fdTag = g_source_add_unix_fd(
      base, ConnectionNumber(display), static_cast<GIOCondition>(G_IO_IN | kBroken));
  g_source_set_name(base, "X events");
  g_source_attach(base, context);
}

gboolean OX11EventSource::_prepare(GSource* base, gint* timeout) {
  *timeout = -1;
  auto* source = reinterpret_cast<Source*>(base);
  return source->fdTag && XPending(source->display) > 0;
}

gboolean OX11EventSource::_check(GSource* base) {
  auto* source = reinterpret_cast<Source*>(base);
  if (!source->fdTag) {
    return FALSE;
  }
  if (g_source_query_unix_fd(base, source->fdTag) & kBroken) {
    return TRUE;
  }
  return XPending(source->display) > 0;
}

gboolean OX11EventSource::_dispatch(GSource* base, GSourceFunc, gpointer) {
  auto* source = reinterpret_cast<Source*>(base);
  if (source->fdTag && (g_source_query_unix_fd(base, source->fdTag) & kBroken)) {
    // A dead connection would wake the loop forever.
    OLOG_ERROR("The X connection of our windows closed; its events are no longer read");
    g_source_remove_unix_fd(base, source->fdTag);
    source->fdTag = nullptr;
    return G_SOURCE_CONTINUE;
  }
  for (int i = 0; i < kEventsPerDispatch && XPending(source->display) > 0; ++i) {
    XEvent event;
    XNextEvent(source->display, &event);
    source->owner->m_handler(event);
  }
  return G_SOURCE_CONTINUE;
}
