// Escape from the person stops the editor's run wherever the keyboard focus
// is: on the private display another window holds the focus, a separate
// XTest client presses Escape as a person would, and the raw input goes to
// the application object as the page window hands it on.

#include "app_support.h"

// After the test framework, whose names Xlib's macros would clash with.
#include "support/raw_input_pump.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/x_test_window.h"
#include "window/input.h"

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// A person's key: a client of its own, not this program's injection.
void personTaps(KeySym keysym) {
  OX11DisplayPtr person = OX11::openDisplay();
  ASSERT_NE(person, nullptr);
  KeyCode code = XKeysymToKeycode(person.get(), keysym);
  ASSERT_NE(code, 0);
  XTestFakeKeyEvent(person.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(person.get(), code, False, CurrentTime);
  XSync(person.get(), False);
}

bool waitForStatement(const ClosingPage& page, const std::string& statement) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    std::vector<std::string> statements = page.statements();
    if (std::find(statements.begin(), statements.end(), statement) != statements.end()) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(AppEscape, ThePersonsEscapeStopsTheRunWhereverTheFocusIs) {
  std::unique_ptr<XTestWindow> focused = XTestWindow::open();
  ASSERT_NE(focused, nullptr) << "these tests need the display that scripts/test starts";
  ClosingPage page;
  OAppQuennel app(&page);
  RawInputPump pump([&app](const OMessage& message) { app.onMessage(0, message); });
  ASSERT_TRUE(pump.ready());
  {
    OX11DisplayPtr display = OX11::openDisplay();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    ASSERT_EQ(focus, focused->window());
  }
  // The macro presses Escape itself, which must not stop it, then waits.
  OAppQuennelTestAccess::send(app, {"qn_launch", R"({"type": "group", "id": 1, "children": [
      {"type": "press", "id": 2, "props": {"key": ["Escape", true]}},
      {"type": "echo", "id": 3, "props": {"message": ["pressed", true]}},
      {"type": "wait", "id": 4, "props": {"duration": [600, true]}}]})"});
  ASSERT_TRUE(waitForStatement(page, R"(g_algManager.echoMessage('\"pressed\"',3,'Info');)"));
  ASSERT_TRUE(pump.pumpThroughMarker());
  ASSERT_NE(OAppQuennelTestAccess::performer(app), nullptr);
  EXPECT_TRUE(OAppQuennelTestAccess::performer(app)->isRunning());

  // Past the time in which the macro's own events may still come.
  std::this_thread::sleep_for(std::chrono::milliseconds(OInput::kOwnInputGraceMs + 100));
  personTaps(XK_Escape);
  ASSERT_TRUE(pump.pumpThroughMarker());
  EXPECT_EQ(OAppQuennelTestAccess::performer(app), nullptr);
  EXPECT_TRUE(waitForStatement(page, "g_algManager.echoMessage('Process cancelled',4,'Fail');"));
  EXPECT_TRUE(waitForStatement(page, "g_algManager.onLaunchEnd(true);"));
  EXPECT_TRUE(waitForStatement(page, "g_algManager.onLaunchEnd(true, false);"));

  // With no run going on, Escape is the focused window's alone.
  std::size_t before = page.statements().size();
  personTaps(XK_Escape);
  ASSERT_TRUE(pump.pumpThroughMarker());
  EXPECT_EQ(page.statements().size(), before);
}

}  // namespace
