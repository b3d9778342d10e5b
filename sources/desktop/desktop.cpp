#include "desktop/desktop.h"

#include <atomic>
#include <cstdlib>

#include "video/screen_capture/screen_capturer_x11.h"
#include "wayland/wayland_connection.h"
#include "wayland/wlroots/screen_capturer_wlroots.h"
#include "wayland/wlroots/wlroots_input.h"
#include "window/input.h"

namespace {

// The X11 display's input is OInput's own: each thread injects on its own
// X connection.
class OX11DesktopInput final : public ODesktopInput {
 public:
  bool sendInput(int kind, int a, int b) override { return OInput::sendInput(kind, a, b); }
  bool getPointerPosition(OPointBase<int>& out) override { return OInput::getPointerPosition(out); }
  int letGoOfEverything() override { return OInput::letGoOfEverything(); }
};

std::atomic<ODesktopKind> g_kind{ODesktopKind::X11};

const char* waylandDisplayName() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return name && *name ? name : nullptr;
}

}  // namespace

void ODesktop::choose() {
  if (!waylandDisplayName()) {
    g_kind = ODesktopKind::X11;
    return;
  }
  // Which compositor it is shows in what it offers; one that cannot be
  // reached now is taken for a wlroots one, and the run says why it fails.
  std::string why;
  std::unique_ptr<OWaylandConnection> connection = OWaylandConnection::open(why);
  if (connection && !OWlrootsInput::isOffered(*connection)) {
    g_kind = ODesktopKind::WaylandUnserved;
    return;
  }
  g_kind = ODesktopKind::Wlroots;
}

void ODesktop::chooseForTest(ODesktopKind kind) { g_kind = kind; }

ODesktopKind ODesktop::kind() { return g_kind.load(); }

std::string ODesktop::describe() {
  switch (kind()) {
    case ODesktopKind::X11: {
      const char* display = std::getenv("DISPLAY");
      return std::string("Plays on the X11 display \"") + (display ? display : "") + "\"";
    }
    case ODesktopKind::Wlroots: {
      const char* name = waylandDisplayName();
      return std::string("Plays on the Wayland desktop \"") + (name ? name : "") +
             "\" through its wlroots protocols (virtual pointer and keyboard, screencopy)";
    }
    case ODesktopKind::WaylandUnserved: {
      const char* name = waylandDisplayName();
      return std::string("The Wayland desktop \"") + (name ? name : "") + "\" is not one this program plays on yet";
    }
  }
  return {};
}

bool ODesktop::check(std::string& why) {
  switch (kind()) {
    case ODesktopKind::X11:
      return true;
    case ODesktopKind::WaylandUnserved:
      why = describe() +
            ": it offers neither the wlroots virtual pointer and keyboard nor a remote-desktop interface served "
            "here (GNOME and KDE are not served yet)";
      return false;
    case ODesktopKind::Wlroots: {
      std::unique_ptr<OWaylandConnection> connection = OWaylandConnection::open(why);
      if (!connection) {
        return false;
      }
      if (!OWlrootsInput::isOffered(*connection) || !OScreenCapturerWlroots::isOffered(*connection)) {
        why = "The Wayland compositor no longer offers the virtual pointer, keyboard and screencopy a run needs";
        return false;
      }
      return true;
    }
  }
  return false;
}

ODesktopInput& ODesktop::input() {
  if (kind() == ODesktopKind::X11) {
    static OX11DesktopInput x11;
    return x11;
  }
  // Never destroyed: a run's thread may still inject while the program's
  // static objects go, and the compositor lets go of what it held when the
  // connection closes with the process.
  static auto* wlroots = new OWlrootsInput;
  return *wlroots;
}

std::unique_ptr<OScreenCapturerBase> ODesktop::makeScreenCapturer() {
  switch (kind()) {
    case ODesktopKind::X11:
      return std::make_unique<OScreenCapturerX11>();
    case ODesktopKind::Wlroots:
      return std::make_unique<OScreenCapturerWlroots>();
    case ODesktopKind::WaylandUnserved:
      break;
  }
  return nullptr;
}
