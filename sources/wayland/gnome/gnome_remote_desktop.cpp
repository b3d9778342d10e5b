#include "wayland/gnome/gnome_remote_desktop.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

#include "common/log.h"

namespace {

constexpr const char* kRemoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCastService = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kCastStream = "org.gnome.Mutter.ScreenCast.Stream";

// A call's own bound: GNOME answers at once unless it hangs.
constexpr int kCallTimeoutMs = 5000;

// The cursor is left out of the cast, as an X screen capture leaves it out.
constexpr uint32_t kCursorHidden = 0;

// One notch of a wheel in the smooth scroll units GNOME's discrete steps
// stand for.
constexpr double kScrollUnitsPerNotch = 10.0;

uint32_t evdevButton(OGnomeRemoteDesktop::Button button) {
  switch (button) {
    case OGnomeRemoteDesktop::Button::Left:
      return BTN_LEFT;
    case OGnomeRemoteDesktop::Button::Right:
      return BTN_RIGHT;
    case OGnomeRemoteDesktop::Button::Middle:
      return BTN_MIDDLE;
    case OGnomeRemoteDesktop::Button::Back:
      return BTN_SIDE;
    case OGnomeRemoteDesktop::Button::Forward:
      return BTN_EXTRA;
  }
  return BTN_LEFT;
}

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) {
      g_variant_unref(value);
    }
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

void onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
              GVariant* parameters, gpointer data) {
  auto* self = static_cast<OGnomeRemoteDesktop*>(data);
  if (g_strcmp0(signal, "PipeWireStreamAdded") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
    guint32 node = 0;
    g_variant_get(parameters, "(u)", &node);
    self->_onStreamAdded(node);
  } else if (g_strcmp0(signal, "Closed") == 0) {
    self->_onClosed();
  }
}

}  // namespace

std::unique_ptr<OGnomeRemoteDesktop> OGnomeRemoteDesktop::start(const Options& options,
                                                                 std::string* error) {
  std::unique_ptr<OGnomeRemoteDesktop> self(new OGnomeRemoteDesktop());
  std::string address = options.busAddress;
  if (address.empty()) {
    const char* fromEnvironment = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    address = fromEnvironment ? fromEnvironment : "";
  }
  if (address.empty()) {
    *error = "There is no session bus to reach GNOME's remote desktop on (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  // A connection of our own: when it closes, GNOME ends our session and
  // nothing else of the process.
  GError* failure = nullptr;
  self->m_bus.reset(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure));
  if (!self->m_bus) {
    *error = std::string("Cannot reach the session bus: ") + failure->message;
    g_error_free(failure);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(self->m_bus.get(), FALSE);
  self->m_context = g_main_context_new();

  GVariant* reply = nullptr;
  if (!self->_call(kRemoteDesktopService, kRemoteDesktopPath, kRemoteDesktop, "CreateSession",
                   nullptr, &reply, error)) {
    *error = "GNOME's remote desktop cannot be had: " + *error;
    return nullptr;
  }
  GVariantPtr owned(reply);
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  self->m_remoteSession = path;

  GVariantPtr sessionId(self->_property(kRemoteDesktopService, path, kRemoteSession, "SessionId"));
  if (!sessionId || !g_variant_is_of_type(sessionId.get(), G_VARIANT_TYPE_STRING)) {
    *error = "GNOME's remote desktop session has no id";
    return nullptr;
  }
  GVariantBuilder castOptions;
  g_variant_builder_init(&castOptions, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&castOptions, "{sv}", "remote-desktop-session-id",
                        g_variant_new_string(g_variant_get_string(sessionId.get(), nullptr)));
  if (!self->_call(kScreenCastService, kScreenCastPath, kScreenCast, "CreateSession",
                   g_variant_new("(a{sv})", &castOptions), &reply, error)) {
    *error = "GNOME's screen cast cannot be had: " + *error;
    return nullptr;
  }
  owned.reset(reply);
  g_variant_get(reply, "(&o)", &path);
  self->m_castSession = path;

  // Signals are handled on our own context, by whichever thread waits.
  g_main_context_push_thread_default(self->m_context);
  self->m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
      self->m_bus.get(), kRemoteDesktopService, kRemoteSession, "Closed",
      self->m_remoteSession.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self.get(),
      nullptr));
  self->m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
      self->m_bus.get(), kScreenCastService, kCastStream, "PipeWireStreamAdded", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self.get(), nullptr));
  g_main_context_pop_thread_default(self->m_context);

  // The primary monitor: an empty connector names it.
  GVariantBuilder recordOptions;
  g_variant_builder_init(&recordOptions, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&recordOptions, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorHidden));
  if (!self->_call(kScreenCastService, self->m_castSession.c_str(), kCastSession, "RecordMonitor",
                   g_variant_new("(sa{sv})", "", &recordOptions), &reply, error)) {
    *error = "GNOME does not cast the screen: " + *error;
    return nullptr;
  }
  owned.reset(reply);
  g_variant_get(reply, "(&o)", &path);
  self->m_stream = path;

  if (!self->_call(kRemoteDesktopService, self->m_remoteSession.c_str(), kRemoteSession, "Start",
                   nullptr, nullptr, error)) {
    *error = "GNOME's remote desktop session does not start: " + *error;
    return nullptr;
  }
  if (!self->_waitUntil([&] { return self->m_streamAdded; }, options.timeoutMs)) {
    *error = "GNOME's screen cast sent no stream";
    return nullptr;
  }
  if (!self->_readStreamArea()) {
    *error = "GNOME's screen cast does not say where its monitor is";
    return nullptr;
  }
  self->m_frames = OPipeWireFrameStream::connect(self->m_nodeId, error);
  if (!self->m_frames) {
    return nullptr;
  }
  // GNOME sends the screen as the cast starts, then only what changes: a
  // stream that shows nothing now would never show anything.
  if (!self->m_frames->frame(nullptr, options.timeoutMs)) {
    *error = "GNOME's screen cast sends no pictures (PipeWire's session manager, WirePlumber, "
             "links the cast to its reader: is it running?)";
    return nullptr;
  }

  self->m_seat = OWaylandSeatKeymap::connect(options.waylandDisplay, error);
  if (!self->m_seat) {
    return nullptr;
  }
  if (!self->_wakeDevices(options.timeoutMs)) {
    *error = "GNOME's remote desktop keyboard and pointer did not reach the seat";
    return nullptr;
  }
  return self;
}

OGnomeRemoteDesktop::~OGnomeRemoteDesktop() {
  if (m_bus && !m_remoteSession.empty() && !m_closed) {
    (void)_call(kRemoteDesktopService, m_remoteSession.c_str(), kRemoteSession, "Stop", nullptr,
                nullptr);
  }
  m_frames.reset();
  for (guint subscription : m_subscriptions) {
    g_dbus_connection_signal_unsubscribe(m_bus.get(), subscription);
  }
  if (m_bus) {
    g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
  }
  m_bus.reset();
  if (m_context) {
    // Unsubscribing leaves idle callbacks that free the subscriptions.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_unref(m_context);
  }
}

void OGnomeRemoteDesktop::_onStreamAdded(uint32_t nodeId) {
  m_nodeId = nodeId;
  m_streamAdded = true;
}

void OGnomeRemoteDesktop::_onClosed() { m_closed = true; }

// GNOME adds the session's keyboard and pointer to the seat only when their
// first events go through. On a seat without a keyboard of its own (a
// headless desktop) no client listens to keys until then, so the first key
// of a text went nowhere while the clients took their new keyboard. A
// device the seat lacks is woken by an event that no client can receive (no
// client has a keyboard, or a pointer, on that seat yet), and the seat's
// word that it has the device is waited for; the clients hear it at the
// same moment as we do.
bool OGnomeRemoteDesktop::_wakeDevices(int timeoutMs) {
  if (!m_seat->refresh()) {
    return false;
  }
  uint32_t lacking = ~m_seat->capabilities();
  if (lacking & OWaylandSeatKeymap::CapabilityKeyboard) {
    if (!keycode(KEY_LEFTSHIFT, KeyState::Pressed) || !keycode(KEY_LEFTSHIFT, KeyState::Released)) {
      return false;
    }
  }
  if (lacking & OWaylandSeatKeymap::CapabilityPointer) {
    // The end of a scroll that never began: it moves nothing.
    constexpr guint32 kFinish = 1u << 0;
    if (!_notify("NotifyPointerAxis", g_variant_new("(ddu)", 0.0, 0.0, kFinish))) {
      return false;
    }
  }
  return m_seat->waitFor(OWaylandSeatKeymap::CapabilityKeyboard | OWaylandSeatKeymap::CapabilityPointer,
                         timeoutMs);
}

bool OGnomeRemoteDesktop::isClosed() {
  while (g_main_context_iteration(m_context, FALSE)) {
  }
  return m_closed || g_dbus_connection_is_closed(m_bus.get());
}

bool OGnomeRemoteDesktop::_call(const char* service, const char* path, const char* interface,
                                const char* method, GVariant* parameters, GVariant** reply,
                                std::string* error) {
  GError* failure = nullptr;
  GVariant* result = g_dbus_connection_call_sync(m_bus.get(), service, path, interface, method,
                                                 parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 kCallTimeoutMs, nullptr, &failure);
  if (!result) {
    std::string message = failure->message;
    g_error_free(failure);
    if (error) {
      *error = message;
    } else {
      OLOG_ERROR("%s.%s: %s", interface, method, message.c_str());
    }
    return false;
  }
  if (reply) {
    *reply = result;
  } else {
    g_variant_unref(result);
  }
  return true;
}

bool OGnomeRemoteDesktop::_notify(const char* method, GVariant* parameters) {
  if (m_closed) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  return _call(kRemoteDesktopService, m_remoteSession.c_str(), kRemoteSession, method, parameters,
               nullptr);
}

bool OGnomeRemoteDesktop::_notifyWithoutAnswer(const char* method, GVariant* parameters) {
  OGObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(
      kRemoteDesktopService, m_remoteSession.c_str(), kRemoteSession, method));
  g_dbus_message_set_body(message.get(), parameters);
  g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  GError* failure = nullptr;
  if (!g_dbus_connection_send_message(m_bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                      nullptr, &failure)) {
    OLOG_ERROR("%s.%s: %s", kRemoteSession, method, failure->message);
    g_error_free(failure);
    return false;
  }
  return true;
}

GVariant* OGnomeRemoteDesktop::_property(const char* service, const char* path,
                                         const char* interface, const char* name) {
  GVariant* reply = nullptr;
  if (!_call(service, path, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", interface, name), &reply)) {
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

bool OGnomeRemoteDesktop::_waitUntil(const std::function<bool()>& done, int timeoutMs) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!done()) {
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0 || m_closed) {
      return done();
    }
    // A wake-up at the deadline, so that the iteration cannot sleep past it.
    OGSourcePtr timer(g_timeout_source_new(static_cast<guint>(left / 1000 + 1)));
    g_source_set_callback(timer.get(), [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer.get(), m_context);
    g_main_context_iteration(m_context, TRUE);
  }
  return true;
}

bool OGnomeRemoteDesktop::_readStreamArea() {
  GVariantPtr parameters(_property(kScreenCastService, m_stream.c_str(), kCastStream, "Parameters"));
  if (!parameters || !g_variant_is_of_type(parameters.get(), G_VARIANT_TYPE_VARDICT)) {
    return false;
  }
  int x = 0, y = 0, width = 0, height = 0;
  if (!g_variant_lookup(parameters.get(), "position", "(ii)", &x, &y) ||
      !g_variant_lookup(parameters.get(), "size", "(ii)", &width, &height) || width <= 0 ||
      height <= 0) {
    return false;
  }
  m_screen = {x, y, x + width, y + height};
  return true;
}

bool OGnomeRemoteDesktop::moveTo(int x, int y) {
  // GNOME places the pointer on the cast stream, in its own pixels.
  double streamX = std::clamp(x - m_screen.left, 0, m_screen.right - m_screen.left - 1);
  double streamY = std::clamp(y - m_screen.top, 0, m_screen.bottom - m_screen.top - 1);
  return _notify("NotifyPointerMotionAbsolute",
                 g_variant_new("(sdd)", m_stream.c_str(), streamX, streamY));
}

bool OGnomeRemoteDesktop::moveBy(double dx, double dy) {
  return _notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

bool OGnomeRemoteDesktop::button(Button button, KeyState state) {
  return _notify("NotifyPointerButton", g_variant_new("(ib)", static_cast<gint32>(evdevButton(button)),
                                                      state == KeyState::Pressed));
}

bool OGnomeRemoteDesktop::wheel(int amount, WheelAxis axis) {
  if (amount == 0) {
    return true;
  }
  // GNOME's steps count towards the user (down) and to the right.
  if (amount % 120 == 0) {
    guint32 axisCode = axis == WheelAxis::Vertical ? 0 : 1;
    return _notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axisCode, -amount / 120));
  }
  double units = -amount / 120.0 * kScrollUnitsPerNotch;
  double dx = axis == WheelAxis::Horizontal ? units : 0.0;
  double dy = axis == WheelAxis::Vertical ? units : 0.0;
  // Flag 2: the wheel as the source, so that clients scroll as by a wheel.
  constexpr guint32 kSourceWheel = 1u << 1;
  return _notify("NotifyPointerAxis", g_variant_new("(ddu)", dx, dy, kSourceWheel));
}

bool OGnomeRemoteDesktop::key(uint32_t keysym, KeyState state) {
  return _notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, state == KeyState::Pressed));
}

bool OGnomeRemoteDesktop::keycode(uint32_t evdevCode, KeyState state) {
  return _notify("NotifyKeyboardKeycode",
                 g_variant_new("(ub)", evdevCode, state == KeyState::Pressed));
}

char32_t OGnomeRemoteDesktop::firstUntypable(std::u32string_view text) {
  if (!m_seat->refresh()) {
    return text.empty() ? 0 : text.front();
  }
  for (char32_t codePoint : text) {
    if (!m_seat->keysymTyping(codePoint)) {
      return codePoint;
    }
  }
  return 0;
}

bool OGnomeRemoteDesktop::typeCharacter(char32_t codePoint) {
  uint32_t keysym = m_seat->keysymTyping(codePoint);
  if (!keysym) {
    return false;
  }
  // Clients repeat a held key themselves: a release that reached them more
  // than the repeat delay after its press typed the character twice or
  // more on a busy machine, so the press does not wait for GNOME's answer
  // and the release goes right behind it. GNOME answers the release only
  // after it took the press (a connection's calls are taken in order).
  if (m_closed || !_notifyWithoutAnswer("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE))) {
    return false;
  }
  return key(keysym, KeyState::Released);
}

bool OGnomeRemoteDesktop::typeText(std::u32string_view text, char32_t* refused) {
  *refused = firstUntypable(text);
  if (*refused) {
    return false;
  }
  for (char32_t codePoint : text) {
    if (!typeCharacter(codePoint)) {
      return false;
    }
  }
  return true;
}

ORectBase<int> OGnomeRemoteDesktop::_toStream(const ORectBase<int>* rect) const {
  if (!rect) {
    return {0, 0, m_screen.right - m_screen.left, m_screen.bottom - m_screen.top};
  }
  return {rect->left - m_screen.left, rect->top - m_screen.top, rect->right - m_screen.left,
          rect->bottom - m_screen.top};
}

std::shared_ptr<OFrame> OGnomeRemoteDesktop::capture(const ORectBase<int>* rect, int timeoutMs) {
  ORectBase<int> area = _toStream(rect);
  return m_frames->frame(&area, timeoutMs);
}

std::shared_ptr<OFrame> OGnomeRemoteDesktop::captureNext(const ORectBase<int>* rect, int timeoutMs) {
  ORectBase<int> area = _toStream(rect);
  return m_frames->frame(&area, timeoutMs, m_frames->frameCount());
}
