// The capture and position tools on the private display, driven as the user
// drives them (XTest) through the application's page messages: the screen
// shows a known picture, so each picture the page gets is compared pixel by
// pixel with what the screen showed.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/data_utils.h"
#include "frame/frame_cpu.h"
#include "image/image.h"
#include "qn_main/app_support.h"
#include "qn_overlays/qn_desktop_overlay.h"
#include "qn_overlays/qn_desktop_position_tools.h"
#include "support/compositing_manager.h"
#include "support/desktop_window_manager.h"
#include "support/fake_message.h"
#include "support/gtk_session.h"
#include "support/log_capture.h"
#include "support/program_run.h"
#include "support/raw_input_pump.h"
#include "support/temp_dir.h"
#include "window/input.h"
#include "window/key_codes.h"
#include "window/local_window.h"
#include "window/main_loop.h"
#include "window/window_frame.h"
#include "window/x11_window_connection.h"
#include "x11/x11.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

using Statements = std::vector<std::string>;

// The picture on the screen: on the left a pattern in which every pixel of
// a picture tells where it came from; on the right a plain grey with one
// object to click.
constexpr int kPatternRight = 640;
constexpr ORectBase<int> kObject{900, 500, 940, 540};
// The object's twin beside it, and an object found nowhere else.
constexpr ORectBase<int> kTwin{1000, 500, 1040, 540};
constexpr ORectBase<int> kLone{1100, 800, 1130, 830};
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kObjectColour = 0x2040C0;
constexpr uint32_t kLoneColour = 0xC04020;

// 0xRRGGBB of the screen pixel (x, y).
uint32_t screenColour(int x, int y) {
  if (x < kPatternRight) {
    return (static_cast<uint32_t>((x >> 8) << 6 | (y >> 8) << 2) << 16) | ((y & 0xff) << 8) | (x & 0xff);
  }
  auto in = [x, y](const ORectBase<int>& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  if (in(kLone)) {
    return kLoneColour;
  }
  return in(kObject) || in(kTwin) ? kObjectColour : kGrey;
}

// Pixels of a memory frame by image row, counted from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // bottom-up, as the frame holds them

  bool valid() const { return width > 0 && height > 0; }
  // 0xRRGGBB and the alpha byte of pixel (x, y from the top).
  uint32_t rgb(int x, int y) const {
    const uint8_t* p = &bgra[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  uint8_t alpha(int x, int y) const { return bgra[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4 + 3]; }
};

Picture readPicture(const std::shared_ptr<OFrame>& frame) {
  Picture picture;
  if (!frame) {
    return picture;
  }
  frame->readData([&](const uint8_t* data, uint32_t size) { picture.bgra.assign(data, data + size); });
  picture.width = frame->getWidth();
  picture.height = frame->getHeight();
  return picture;
}

// The base64 text of a "logicBlock.onReceiveImageBase64" statement.
std::string base64Of(const std::string& statement) {
  const std::string separator = "', '";
  std::size_t first = statement.find(separator);
  std::size_t second = statement.find(separator, first + separator.size());
  if (first == std::string::npos || second == std::string::npos) {
    return "?";
  }
  return statement.substr(first + separator.size(), second - first - separator.size());
}

Picture decodePicture(const std::string& statement) {
  std::vector<uint8_t> png;
  if (!ODataUtils::decodeBase64(base64Of(statement).c_str(), png)) {
    return {};
  }
  return readPicture(OImage::loadFromMemory(png, ".png"));
}

// Counts the pixels of the picture that differ from the screen's pixels
// from (left, top) on.
int mismatches(const Picture& picture, int left, int top) {
  int wrong = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      wrong += picture.rgb(x, y) != screenColour(left + x, top + y);
    }
  }
  return wrong;
}

bool isViewable(int64_t handle) {
  Display* display = OX11::threadDisplay();
  OX11ErrorTrap trap(display);
  XWindowAttributes attributes{};
  bool read = XGetWindowAttributes(display, static_cast<Window>(handle), &attributes);
  return trap.sync() && read && attributes.map_state == IsViewable;
}

// Lets the main loop hand every event that the server has sent so far to
// our windows.
void settle() {
  XSync(OX11::threadDisplay(), False);
  if (OX11WindowConnection* connection = OX11WindowConnection::get()) {
    XSync(connection->display(), False);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void moveTo(int x, int y) {
  OInput::sendInput(MessageMouseMove, x, y);
  settle();
}

void key(int kind, int code) {
  OInput::sendInput(kind, code, 0);
  settle();
}

void click(int x, int y) {
  moveTo(x, y);
  key(MessageDown, KeyLeftMouseButton);
  key(MessageUp, KeyLeftMouseButton);
}

void drag(const OPointBase<int>& from, const OPointBase<int>& to) {
  moveTo(from.x, from.y);
  key(MessageDown, KeyLeftMouseButton);
  moveTo((from.x + to.x) / 2, (from.y + to.y) / 2);
  moveTo(to.x, to.y);
  key(MessageUp, KeyLeftMouseButton);
}

class OverlayTools : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_gtk = startGtkForTests(); }

  void SetUp() override {
    ASSERT_TRUE(s_gtk) << "these tests need the display that scripts/test starts";
    m_screen = OWindow().getRect();
    ASSERT_GE(m_screen.right, 1000);
    ASSERT_GE(m_screen.bottom, 600);
    _showPattern();
    m_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(m_widget), 100, 100);
    gtk_window_set_default_size(GTK_WINDOW(m_widget), 400, 300);
    gtk_widget_show_all(m_widget);
    m_pageHandle = static_cast<int64_t>(gdk_x11_window_get_xid(gtk_widget_get_window(m_widget)));
    ASSERT_TRUE(pumpUntil([&] { return isViewable(m_pageHandle); }));
    m_page = std::make_unique<ClosingPage>(m_pageHandle);
    m_app = std::make_unique<OAppQuennel>(m_page.get());
    moveTo(kParking.x, kParking.y);
  }

  void TearDown() override {
    m_app.reset();
    if (m_widget) {
      gtk_widget_destroy(m_widget);
    }
    m_pattern.reset();
    settle();
  }

  // The page window has the keyboard, as when the user clicked the page's
  // button that started the tool.
  void focusPage() {
    Display* display = OX11::threadDisplay();
    XSetInputFocus(display, static_cast<Window>(m_pageHandle), RevertToPointerRoot, CurrentTime);
    settle();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    ASSERT_EQ(static_cast<int64_t>(focus), m_pageHandle);
  }

  void send(const std::vector<std::string>& args) {
    OAppQuennelTestAccess::send(*m_app, args);
    settle();
  }
  OQNDesktopOverlay* overlay() { return OAppQuennelTestAccess::overlay(*m_app); }
  OLocalWindow* overlayWindow() { return overlay() ? overlay()->getOverlayWindow() : nullptr; }

  // The one statement the tool sent.
  std::string waitForStatement() {
    EXPECT_TRUE(pumpUntil([&] { return !m_page->statements().empty(); }));
    Statements statements = m_page->statements();
    EXPECT_EQ(statements.size(), 1u);
    return statements.empty() ? std::string() : statements.front();
  }

  void expectPageShownAndToolClosed() {
    EXPECT_TRUE(pumpUntil([&] { return isViewable(m_pageHandle); }));
    EXPECT_EQ(overlayWindow(), nullptr);
  }

  static constexpr OPointBase<int> kParking{1100, 900};
  static inline bool s_gtk = false;

 private:
  void _showPattern() {
    auto frame = std::make_shared<OFrameCpu>(m_screen.right, m_screen.bottom);
    Picture picture;
    for (int y = 0; y < frame->getHeight(); ++y) {
      for (int x = 0; x < frame->getWidth(); ++x) {
        uint32_t rgb = screenColour(x, y);
        uint8_t* p = reinterpret_cast<uint8_t*>(frame->getDataHandle()) +
                     (static_cast<std::size_t>(frame->getHeight() - 1 - y) * frame->getWidth() + x) * 4;
        p[0] = rgb & 0xff;
        p[1] = (rgb >> 8) & 0xff;
        p[2] = (rgb >> 16) & 0xff;
        p[3] = 0xff;
      }
    }
    OLocalWindow::Props props;
    props.rect = m_screen;
    props.flags = OLocalWindow::FlagPopup;
    m_pattern = std::make_unique<OLocalWindow>(props, nullptr);
    ASSERT_NE(m_pattern->getHandle(), 0);
    ASSERT_TRUE(m_pattern->getFrame().overlay(frame, nullptr, nullptr, false));
    settle();
  }

 protected:
  ORectBase<int> m_screen;
  std::unique_ptr<OLocalWindow> m_pattern;
  GtkWidget* m_widget = nullptr;
  int64_t m_pageHandle = 0;
  std::unique_ptr<ClosingPage> m_page;
  std::unique_ptr<OAppQuennel> m_app;
};

TEST_F(OverlayTools, ARectangleSendsTheDraggedPartOfTheScreen) {
  send({"qn_capture_area", "area1", "screenshot", "Drag a rectangle", "0"});
  ASSERT_NE(overlayWindow(), nullptr);
  // The page window is out of the way while the tool is shown.
  EXPECT_FALSE(isViewable(m_pageHandle));
  drag({200, 150}, {360, 300});
  std::string statement = waitForStatement();
  EXPECT_EQ(statement.rfind("logicBlock.onReceiveImageBase64('area1', '", 0), 0u) << statement;
  EXPECT_EQ(statement.substr(statement.size() - 12), "', '.png');\n");
  Picture picture = decodePicture(statement);
  ASSERT_EQ(picture.width, 160);
  ASSERT_EQ(picture.height, 150);
  EXPECT_EQ(mismatches(picture, 200, 150), 0);
  expectPageShownAndToolClosed();
}

// The whole gesture is made before the program handles any of it, as when
// it is busy: each tool takes the places of the press and the release from
// the events, not from where the pointer is by the time it handles them.
TEST_F(OverlayTools, ToolsHandlingInputLateTakeThePlacesOfThePressAndTheRelease) {
  auto heldBack = [](const std::vector<std::pair<int, OPointBase<int>>>& steps) {
    for (const auto& [kind, place] : steps) {
      if (kind == MessageMouseMove) {
        OInput::sendInput(MessageMouseMove, place.x, place.y);
      } else {
        OInput::sendInput(kind, KeyLeftMouseButton, 0);
      }
    }
    OInput::sendInput(MessageMouseMove, kParking.x, kParking.y);
    XSync(OX11::threadDisplay(), False);
  };
  std::size_t seen = 0;
  auto nextStatement = [&] {
    EXPECT_TRUE(pumpUntil([&] { return m_page->statements().size() > seen; }));
    Statements statements = m_page->statements();
    seen = statements.size();
    return statements.empty() ? std::string() : statements.back();
  };
  {
    SCOPED_TRACE("rectangle: a press, a move in ten steps, a release");
    send({"qn_capture_area", "area1", "screenshot", "Drag a rectangle", "0"});
    ASSERT_NE(overlayWindow(), nullptr);
    std::vector<std::pair<int, OPointBase<int>>> steps = {{MessageMouseMove, {310, 310}}, {MessageDown, {}}};
    for (int i = 1; i <= 10; ++i) {
      steps.push_back({MessageMouseMove, {310 + 38 * i, 310 + 28 * i}});
    }
    steps.push_back({MessageUp, {}});
    heldBack(steps);
    Picture picture = decodePicture(nextStatement());
    ASSERT_EQ(picture.width, 380);
    ASSERT_EQ(picture.height, 280);
    EXPECT_EQ(mismatches(picture, 310, 310), 0);
    expectPageShownAndToolClosed();
  }
  {
    SCOPED_TRACE("click to position");
    send({"qn_click_to_position", "pos1", "Click a position"});
    ASSERT_NE(overlayWindow(), nullptr);
    heldBack({{MessageMouseMove, {321, 234}}, {MessageDown, {}}, {MessageUp, {}}});
    EXPECT_EQ(nextStatement(), "g_propsIO.position._setControlData(\"pos1\", [321, 234]);");
    expectPageShownAndToolClosed();
  }
  {
    SCOPED_TRACE("clicked object");
    send({"qn_capture_area", "area3", "click", "Click an object", "0"});
    ASSERT_NE(overlayWindow(), nullptr);
    heldBack({{MessageMouseMove, {920, 520}}, {MessageDown, {}}, {MessageUp, {}}});
    Picture picture = decodePicture(nextStatement());
    ASSERT_TRUE(picture.valid());
    EXPECT_EQ(picture.rgb(picture.width / 2, picture.height / 2), kObjectColour);
    expectPageShownAndToolClosed();
  }
}

// The hint reads clearly whatever the screen shows: it is drawn whole over
// the dimmed screen, black text on its green, which differ by a contrast
// ratio of at least 4.5:1; no pixel of its middle lets the screen through
// (each is the green, the black or a shade between them).
TEST_F(OverlayTools, TheHintIsDrawnWholeAtAContrastOfAtLeastFourAndAHalf) {
  send({"qn_capture_area", "area1", "screenshot", "Drag a rectangle over the object", "0"});
  ASSERT_NE(overlayWindow(), nullptr);
  settle();
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display);
  const int w = 160, h = 24;
  int left = (m_screen.left + m_screen.right) / 2 - w / 2, top = (m_screen.top + m_screen.bottom) / 2 - h / 2;
  auto destroy = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display.get(), DefaultRootWindow(display.get()), left, top, w, h, AllPlanes, ZPixmap), destroy);
  ASSERT_TRUE(image);
  const uint32_t ground = OQNDesktopOverlayCapture::kHintBackColor >> 8;  // 0xRRGGBB
  auto channel = [](unsigned long c, int shift) { return static_cast<double>((c >> shift) & 0xff); };
  auto linear = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](unsigned long c) {
    return 0.2126 * linear(channel(c, 16)) + 0.7152 * linear(channel(c, 8)) + 0.0722 * linear(channel(c, 0));
  };
  EXPECT_GE((luminance(ground) + 0.05) / (luminance(0) + 0.05), 4.5);
  int throughScreen = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(image.get(), x, y);
      double shade = channel(p, 8) / channel(ground, 8);
      bool onTheHint = std::abs(channel(p, 16) - shade * channel(ground, 16)) <= 8 &&
                       std::abs(channel(p, 0) - shade * channel(ground, 0)) <= 8;
      throughScreen += !onTheHint;
    }
  }
  EXPECT_EQ(throughScreen, 0) << "pixels of the hint's middle that are not its green, its black or between";
  key(MessageDown, KeyEscape);
  key(MessageUp, KeyEscape);
  expectPageShownAndToolClosed();
}

TEST_F(OverlayTools, ARectangleNarrowerThanFivePixelsSendsNoPicture) {
  send({"qn_capture_area", "area1", "screenshot", "", "0"});
  drag({200, 150}, {203, 300});
  EXPECT_EQ(waitForStatement(), "logicBlock.onReceiveImageBase64('area1', '', '.png');\n");
  expectPageShownAndToolClosed();
}

// The triangle's right angle is at its top left: the picture must show the
// screen there and be transparent at the bottom right, not the other way.
TEST_F(OverlayTools, ALassoSendsThePathsAreaTransparentOutsideIt) {
  send({"qn_capture_area", "area2", "lasso", "Draw around it", "0"});
  moveTo(300, 300);
  key(MessageDown, KeyLeftMouseButton);
  for (OPointBase<int> p : {OPointBase<int>{350, 300}, {400, 300}, {350, 350}, {300, 400}, {300, 350}, {302, 304}}) {
    moveTo(p.x, p.y);
  }
  std::string statement = waitForStatement();
  key(MessageUp, KeyLeftMouseButton);
  Picture picture = decodePicture(statement);
  ASSERT_EQ(picture.width, 100);
  ASSERT_EQ(picture.height, 100);
  EXPECT_EQ(picture.alpha(10, 10), 0xff);
  EXPECT_EQ(picture.rgb(10, 10), screenColour(310, 310));
  EXPECT_EQ(picture.rgb(40, 20), screenColour(340, 320));
  EXPECT_EQ(picture.alpha(90, 90), 0);
  EXPECT_EQ(picture.alpha(80, 60), 0);
  expectPageShownAndToolClosed();
}

TEST_F(OverlayTools, AClickSendsTheObjectUnderThePointer) {
  send({"qn_capture_area", "area3", "click", "Click an object", "0"});
  click(1115, 815);
  std::string statement = waitForStatement();
  Picture picture = decodePicture(statement);
  ASSERT_TRUE(picture.valid());
  // The whole object, with a margin of the background around it.
  EXPECT_GE(picture.width, 30);
  EXPECT_GE(picture.height, 30);
  EXPECT_LE(picture.width, 60);
  EXPECT_LE(picture.height, 60);
  EXPECT_EQ(picture.rgb(picture.width / 2, picture.height / 2), kLoneColour);
  EXPECT_EQ(picture.rgb(0, 0), kGrey);
  EXPECT_EQ(statement.find("grown"), std::string::npos) << statement;
  expectPageShownAndToolClosed();
}

// An object whose twin the screen shows too is taken with its
// surroundings, around the same centre, until the picture shows at its
// place alone; the page is told that it grew.
TEST_F(OverlayTools, AClickOnAnObjectWithATwinSendsItWithItsSurroundings) {
  send({"qn_capture_area", "area3", "click", "Click an object", "0"});
  click(920, 520);
  std::string statement = waitForStatement();
  EXPECT_NE(statement.find("', '.png', 'grown');"), std::string::npos) << statement;
  Picture picture = decodePicture(statement);
  ASSERT_TRUE(picture.valid());
  EXPECT_GT(picture.width, 80);
  const int left = 920 - picture.width / 2;
  const int top = 520 - picture.height / 2;
  EXPECT_LE(std::abs(left + picture.width / 2 - 920), 1);
  EXPECT_EQ(mismatches(picture, left, top), 0);
  // Found at its own place, not at the twin's.
  EXPECT_GT(mismatches(picture, left + 100, top), 0);
  expectPageShownAndToolClosed();
}

TEST_F(OverlayTools, EscapeCancelsEachCaptureToolWhileThePageHadTheFocus) {
  for (const char* mode : {"screenshot", "lasso", "click", "motion"}) {
    SCOPED_TRACE(mode);
    m_page->statements();
    focusPage();
    send({"qn_capture_area", "area", mode, "Press Escape", "0"});
    ASSERT_NE(overlayWindow(), nullptr);
    key(MessageDown, KeyEscape);
    key(MessageUp, KeyEscape);
    EXPECT_TRUE(pumpUntil([&] { return overlayWindow() == nullptr; }));
    expectPageShownAndToolClosed();
    EXPECT_EQ(m_page->statements(), Statements{});
  }
}

TEST_F(OverlayTools, ClickToPositionSendsTheFirstLeftClickAndIgnoresEscape) {
  focusPage();
  send({"qn_click_to_position", "pos1", "Click a position"});
  ASSERT_NE(overlayWindow(), nullptr);
  key(MessageDown, KeyEscape);
  key(MessageUp, KeyEscape);
  moveTo(321, 234);
  key(MessageDown, KeyRightMouseButton);
  key(MessageUp, KeyRightMouseButton);
  EXPECT_NE(overlayWindow(), nullptr);
  EXPECT_EQ(m_page->statements(), Statements{});
  click(321, 234);
  EXPECT_EQ(waitForStatement(), "g_propsIO.position._setControlData(\"pos1\", [321, 234]);");
  expectPageShownAndToolClosed();
}

TEST_F(OverlayTools, MotionCaptureSendsWhatChangedInTheSelectedArea) {
  send({"qn_capture_area", "area4", "motion", "Select the area to watch", "0"});
  drag({200, 150}, {400, 350});
  auto* tool = dynamic_cast<OQNDesktopMotionCapture*>(overlay());
  ASSERT_NE(tool, nullptr);
  ASSERT_EQ(tool->getWatchState(), OQNDesktopMotionCapture::WatchState::Selected);
  EXPECT_EQ(overlayWindow(), nullptr);
  // The user works with the desktop meanwhile: part of the area changes.
  ORectBase<float> changed{250, 200, 290, 230};
  ASSERT_TRUE(m_pattern->getFrame().fillColor(0xFF00FFFF, &changed, false));
  settle();
  OQNAppData::InputManager& inputs = OAppQuennelTestAccess::inputs(*m_app);
  inputs.dispatch(0, FakeMessage(MessageDown, KeyEscape));  // only arms the watch
  EXPECT_EQ(m_page->statements(), Statements{});
  inputs.dispatch(0, FakeMessage(MessageUp, KeyEscape));
  std::string statement = waitForStatement();
  EXPECT_EQ(statement.rfind("logicBlock.onReceiveImageBase64('area4', '", 0), 0u);
  // The changed part as it was when the area was selected. The finder's
  // difference rectangle ends at the last differing column and row rather
  // than after them, so the picture is one pixel short on the right and, as
  // frames count rows from the bottom, at the top.
  Picture picture = decodePicture(statement);
  ASSERT_EQ(picture.width, 39);
  ASSERT_EQ(picture.height, 29);
  EXPECT_EQ(mismatches(picture, 250, 201), 0);
  EXPECT_FALSE(inputs.has(tool));
  EXPECT_TRUE(isViewable(m_pageHandle));
}

TEST_F(OverlayTools, MotionCaptureOfAnUnchangedAreaSendsNoPicture) {
  send({"qn_capture_area", "area4", "motion", "", "0"});
  drag({200, 150}, {204, 350});  // too narrow: still selecting
  auto* tool = dynamic_cast<OQNDesktopMotionCapture*>(overlay());
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->getWatchState(), OQNDesktopMotionCapture::WatchState::Selecting);
  ASSERT_NE(overlayWindow(), nullptr);
  drag({200, 150}, {400, 350});
  OQNAppData::InputManager& inputs = OAppQuennelTestAccess::inputs(*m_app);
  inputs.dispatch(0, FakeMessage(MessageMouseMove, KeyUnknown));
  inputs.dispatch(0, FakeMessage(MessageDown, KeyEscape));
  EXPECT_EQ(waitForStatement(), "logicBlock.onReceiveImageBase64('area4', '', '.png');\n");
}

TEST_F(OverlayTools, ShowPositionCentresTheCrosshairAndGoesByItself) {
  TempDir dir;
  std::filesystem::path bin = std::filesystem::path(dir.path()) / "bin";
  std::filesystem::path img = std::filesystem::path(dir.path()) / "apps/quennel/img";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(img);
  auto crosshair = std::make_shared<OFrameCpu>(32, 32);
  crosshair->fillColor(0xFF0000FF, nullptr, false);
  ASSERT_TRUE(OImage::save(crosshair, (img / "crosshair_outline.png").c_str()));
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(bin);
  send({"qn_show_position", "100", "200"});
  std::filesystem::current_path(previous);
  OLocalWindow* window = overlayWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getRect(), (ORectBase<int>{84, 184, 116, 216}));
  EXPECT_TRUE(pumpUntil([&] { return overlayWindow() == nullptr; }));
  EXPECT_EQ(m_page->statements(), Statements{});
}

TEST_F(OverlayTools, ShowPositionWithoutItsImageShowsNothing) {
  LogCapture log;
  send({"qn_show_position", "100", "200"});
  EXPECT_EQ(overlayWindow(), nullptr);
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages().back(), "OASSERT failed on imageFrame!");
}

// What else runs on the desktop.
enum class Desktop { Bare, Compositor, WindowManager };

// A real X client under the editor, which draws itself on exposure, in
// another process: xmessage. The dragged picture of its place shows it as
// it looks, never the editor and never its window before it has redrawn:
// on a bare display, where the editor is hidden; with a compositing
// manager, which paints the editor's going a moment later; and with a
// window manager, which takes the editor's frame away a moment later.
class UnderTheEditor : public OverlayTools, public testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_TRUE(m_display);
    if (GetParam() == Desktop::Compositor) {
      m_compositor = std::make_unique<CompositingManager>(m_display.get());
      ASSERT_TRUE(CompositingManager::ownsCompositing(m_display.get())) << "xcompmgr is installed by scripts/setup";
    } else if (GetParam() == Desktop::WindowManager) {
      m_windowManager = std::make_unique<DesktopWindowManager>();
      ASSERT_TRUE(m_windowManager->running()) << "scripts/setup installs openbox";
    }
    OverlayTools::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    // The picture on the screen stays the desktop, below the windows a
    // window manager stacks.
    XLowerWindow(OX11::threadDisplay(), static_cast<Window>(m_pattern->getHandle()));
    // Inside the page window, wherever a window manager put it.
    int pageX = 0, pageY = 0;
    Window child = 0;
    ASSERT_TRUE(pumpUntil([&] {
      XTranslateCoordinates(OX11::threadDisplay(), static_cast<Window>(m_pageHandle),
                            DefaultRootWindow(OX11::threadDisplay()), 0, 0, &pageX, &pageY, &child);
      return pageX > 0 && pageY > 0;
    }));
    std::string place = "+" + std::to_string(pageX + 40) + "+" + std::to_string(pageY + 40);
    m_client = std::make_unique<ProgramRun>(
        "/usr/bin/xmessage", std::vector<std::string>{"-geometry", place, "-buttons", "Alpha,Beta,Gamma",
                                                      "Under the editor, drawn on exposure"});
    ASSERT_TRUE(m_client->started()) << "xmessage is installed by scripts/setup";
    ASSERT_TRUE(pumpUntil([&] { return (m_clientWindow = _findClient()) != 0; }));
    _raise(m_clientWindow);
    m_clientRect = _rectOf(m_clientWindow);
    ASSERT_GT(m_clientRect.right - m_clientRect.left, 100);
    // Drawn once it shows the same twice, a while apart, with its text.
    Picture before;
    ASSERT_TRUE(pumpUntil([&] {
      Picture now = _grab(m_clientRect);
      bool same = now.valid() && now.bgra == before.bgra && _darkPixels(now) > 50;
      before = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return same;
    }));
    m_reference = before;
    _raise(m_pageHandle);
    ASSERT_TRUE(pumpUntil([&] { return _grab(m_clientRect).bgra != m_reference.bgra; }));
  }

  void TearDown() override {
    m_client.reset();
    OverlayTools::TearDown();
    m_compositor.reset();
    m_windowManager.reset();
  }

  // The dragged picture of the client's inside.
  void expectTheClientAsItLooks() {
    ORectBase<int> inner{m_clientRect.left + 5, m_clientRect.top + 5, m_clientRect.right - 5,
                         m_clientRect.bottom - 5};
    drag({inner.left, inner.top}, {inner.right, inner.bottom});
    Picture picture = decodePicture(waitForStatement());
    ASSERT_EQ(picture.width, inner.right - inner.left);
    ASSERT_EQ(picture.height, inner.bottom - inner.top);
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        wrong += picture.rgb(x, y) != m_reference.rgb(x + 5, y + 5);
      }
    }
    EXPECT_EQ(wrong, 0) << "of " << picture.width * picture.height << " pixels";
    expectPageShownAndToolClosed();
  }

  ORectBase<int> m_clientRect;

  // The child of the root that holds `handle`: a window manager's frame, or
  // the window itself.
  static Window _topLevelOf(int64_t handle) {
    Display* display = OX11::threadDisplay();
    auto window = static_cast<Window>(handle);
    for (;;) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return window;
      }
      OX11Ptr<Window> holder(children);
      if (parent == root) {
        return window;
      }
      window = parent;
    }
  }

  // Whether the window `upper` lies above `lower` (each with its frame).
  static bool _isAbove(int64_t upper, int64_t lower) {
    Display* display = OX11::threadDisplay();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      return false;
    }
    OX11Ptr<Window> holder(children);
    // Bottom first.
    std::vector<Window> stack(children, children + count);
    auto upperAt = std::find(stack.begin(), stack.end(), _topLevelOf(upper));
    auto lowerAt = std::find(stack.begin(), stack.end(), _topLevelOf(lower));
    return upperAt != stack.end() && lowerAt != stack.end() && upperAt > lowerAt;
  }

  // Puts a window over the others; a window manager, which keeps the
  // stacking of the windows it frames, is asked to, as a pager asks.
  void _raise(int64_t handle) {
    Display* display = OX11::threadDisplay();
    auto window = static_cast<Window>(handle);
    if (!m_windowManager) {
      XRaiseWindow(display, window);
      XSync(display, False);
      return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(display, False);
  }

 private:
  int64_t _findClient() {
    Display* display = OX11::threadDisplay();
    return _findClientBelow(display, DefaultRootWindow(display), 0);
  }

  // The client's window, also inside a window manager's frame.
  int64_t _findClientBelow(Display* display, Window parentWindow, int depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (depth > 2 || !XQueryTree(display, parentWindow, &root, &parent, &children, &count)) {
      return 0;
    }
    OX11Ptr<Window> holder(children);
    for (unsigned i = 0; i < count; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint)) {
        bool found = hint.res_name && std::string(hint.res_name) == "xmessage";
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (found && isViewable(static_cast<int64_t>(children[i]))) {
          return static_cast<int64_t>(children[i]);
        }
      }
      if (int64_t below = _findClientBelow(display, children[i], depth + 1)) {
        return below;
      }
    }
    return 0;
  }

 protected:
  static ORectBase<int> _rectOf(int64_t window) {
    Display* display = OX11::threadDisplay();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, x + attributes.width, y + attributes.height};
  }

 private:
  // The screen's pixels in `rect`, top row first stored as a frame's.
  static Picture _grab(const ORectBase<int>& rect) {
    Picture picture;
    Display* display = OX11::threadDisplay();
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    XImage* image = XGetImage(display, DefaultRootWindow(display), rect.left, rect.top, width, height, AllPlanes,
                              ZPixmap);
    if (!image) {
      return picture;
    }
    picture.width = width;
    picture.height = height;
    picture.bgra.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        uint8_t* p = &picture.bgra[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
        p[0] = pixel & 0xff;
        p[1] = (pixel >> 8) & 0xff;
        p[2] = (pixel >> 16) & 0xff;
        p[3] = 0xff;
      }
    }
    XDestroyImage(image);
    return picture;
  }

  static int _darkPixels(const Picture& picture) {
    int dark = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        dark += (picture.rgb(x, y) & 0xf0f0f0) == 0;
      }
    }
    return dark;
  }

  OX11DisplayPtr m_display;
  std::unique_ptr<CompositingManager> m_compositor;
  std::unique_ptr<DesktopWindowManager> m_windowManager;
  std::unique_ptr<ProgramRun> m_client;
  int64_t m_clientWindow = 0;
  Picture m_reference;
};

TEST_P(UnderTheEditor, TheRectanglesScreenshotHoldsTheWindowUnderTheEditorAsItLooks) {
  send({"qn_capture_area", "area1", "screenshot", "Drag a rectangle", "0"});
  ASSERT_NE(overlayWindow(), nullptr);
  expectTheClientAsItLooks();
}

// A program's window that answers each exposure late, as a busy program
// does, or never: black and white stripes of 10 rows on the white that the
// server paints at once. Until it is armed it answers at once, so that it
// looks drawn when the editor comes over it; one that never draws shows the
// white alone. A window manager frames it, as any program's window.
class SlowPainter {
 public:
  using Delay = std::optional<std::chrono::milliseconds>;

  // Asks for `rect` on the screen; a window manager may put it elsewhere.
  SlowPainter(const ORectBase<int>& rect, Delay delay) : m_delay(delay), m_display(OX11::openDisplay()) {
    Display* display = m_display.get();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    attributes.backing_store = NotUseful;
    attributes.event_mask = ExposureMask;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    m_window = XCreateWindow(display, DefaultRootWindow(display), rect.left, rect.top, width, height, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWBackingStore | CWEventMask,
                             &attributes);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, m_window, &hints);
    XStoreName(display, m_window, "Slow painter");
    XMapWindow(display, m_window);
    XSync(display, False);
    m_thread = std::thread([this] { _serve(); });
  }
  ~SlowPainter() {
    m_stop = true;
    m_thread.join();
    XDestroyWindow(m_display.get(), m_window);
    XSync(m_display.get(), False);
  }

  int64_t window() const { return static_cast<int64_t>(m_window); }
  // The colour of the window's row y once it has drawn itself.
  uint32_t colourAt(int y) const { return m_delay && y % 20 < 10 ? 0x000000 : 0xFFFFFF; }

  // From now on an exposure is answered late; returns once every exposure
  // before it has been answered at once (false when the painter hangs).
  bool arm() {
    m_armAsked = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_armed && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_armed;
  }

 private:
  void _serve() {
    Display* display = m_display.get();
    GC gc = XCreateGC(display, m_window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    while (!m_stop) {
      if (m_armAsked && !m_armed) {
        XSync(display, False);  // every exposure so far is in the queue now
        while (XPending(display) > 0) {
          _answer(gc);
        }
        m_armed = true;
      }
      if (!XPending(display)) {
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 20);
        continue;
      }
      _answer(gc);
    }
    XFreeGC(display, gc);
  }

  void _answer(GC gc) {
    Display* display = m_display.get();
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != Expose || event.xexpose.count != 0 || !m_delay) {
      return;
    }
    auto until = std::chrono::steady_clock::now() + (m_armed ? *m_delay : std::chrono::milliseconds(0));
    while (!m_stop && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, m_window, &attributes);
    for (int y = 0; y < attributes.height; y += 20) {
      XFillRectangle(display, m_window, gc, 0, y, attributes.width, 10);
    }
    XFlush(display);
  }

  Delay m_delay;
  OX11DisplayPtr m_display;
  Window m_window = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_armAsked{false};
  std::atomic<bool> m_armed{false};
  std::thread m_thread;
};

// Programs under the editor that draw themselves a while after they are
// exposed, or never. The screenshot waits until each window that the
// editor's going exposed has drawn itself after that, at most a bound after
// the editor went: a window drawn 1.5 s after its exposure shows drawn; one
// that never draws shows the white that the server painted, and holds the
// tool only up to the bound (the time is printed, not checked).
TEST_P(UnderTheEditor, TheScreenshotWaitsForWindowsThatDrawLateAfterTheirExposure) {
  struct Case {
    const char* what;
    SlowPainter::Delay delay;
  };
  const Case cases[] = {
      {"draws 100 ms after its exposure", std::chrono::milliseconds(100)},
      {"draws 1.5 s after its exposure", std::chrono::milliseconds(1500)},
      {"never draws", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ORectBase<int> asked{m_clientRect.left, m_clientRect.bottom + 20, m_clientRect.left + 200,
                         m_clientRect.bottom + 100};
    SlowPainter painter(asked, c.delay);
    ASSERT_TRUE(pumpUntil([&] { return isViewable(painter.window()); }));
    _raise(m_pageHandle);
    ASSERT_TRUE(pumpUntil([&] { return _isAbove(m_pageHandle, painter.window()); }));
    ORectBase<int> place = _rectOf(painter.window());
    ASSERT_TRUE(painter.arm());
    std::size_t sent = m_page->statements().size();

    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    send({"qn_capture_area", "area1", "screenshot", "Drag a rectangle", "0"});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("[          ] a window that %s: the tool opened after %lld ms\n", c.what,
                static_cast<long long>(took.count()));
    ASSERT_NE(overlayWindow(), nullptr);
    // The tool waited for the painter (and xmessage, in its inner windows)
    // to draw, and names the one that never did; a compositing manager
    // exposes nothing.
    char undrawn[80];
    std::snprintf(undrawn, sizeof undrawn, "The window 0x%lx had not drawn itself again",
                  static_cast<unsigned long>(painter.window()));
    EXPECT_EQ(log.contains(undrawn), !c.delay && GetParam() != Desktop::Compositor);
    EXPECT_EQ(log.contains("The screen under the editor did not settle"), log.contains(undrawn));
    // The log panel names it too, by its title, as a warning.
    Statements said = m_page->statements();
    std::string warning = "g_algManager.echoMessage('The window \\\"Slow painter\\\" had not drawn itself again";
    bool warned = std::any_of(said.begin() + static_cast<std::ptrdiff_t>(sent), said.end(), [&](const std::string& s) {
      return s.rfind(warning, 0) == 0 && s.find(",0,'Warning');") != std::string::npos;
    });
    EXPECT_EQ(warned, log.contains(undrawn)) << (said.size() > sent ? said.back() : std::string());
    sent = said.size();

    drag({place.left + 5, place.top + 5}, {place.right - 5, place.bottom - 5});
    ASSERT_TRUE(pumpUntil([&] { return m_page->statements().size() > sent; }));
    Picture picture = decodePicture(m_page->statements()[sent]);
    ASSERT_EQ(picture.width, place.right - place.left - 10);
    ASSERT_EQ(picture.height, place.bottom - place.top - 10);
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        wrong += picture.rgb(x, y) != painter.colourAt(y + 5);
      }
    }
    EXPECT_EQ(wrong, 0) << "of " << picture.width * picture.height << " pixels";
    expectPageShownAndToolClosed();
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, UnderTheEditor,
                         testing::Values(Desktop::Bare, Desktop::Compositor, Desktop::WindowManager),
                         [](const testing::TestParamInfo<Desktop>& info) {
                           return info.param == Desktop::Compositor      ? "WithCompositor"
                                  : info.param == Desktop::WindowManager ? "WithWindowManager"
                                                                         : "Bare";
                         });

// The delay before the screenshot is a wait on the main loop, not a sleep of
// it: a day's delay leaves the program answering. The person's Escape, from
// wherever the focus is, or a newer request ends the wait; a short delay
// shows the tool when it has passed.
TEST_F(OverlayTools, ADelayWaitsOnTheMainLoopUntilItEndsOrIsCancelled) {
  RawInputPump pump([this](const OMessage& message) { m_app->onMessage(0, message); });
  ASSERT_TRUE(pump.ready());
  send({"qn_capture_area", "a", "screenshot", "Later", "100000"});
  auto* tool = dynamic_cast<OQNDesktopOverlayCapture*>(overlay());
  ASSERT_NE(tool, nullptr);
  EXPECT_TRUE(tool->isDelayed());
  EXPECT_EQ(overlayWindow(), nullptr);
  key(MessageDown, KeyEscape);
  key(MessageUp, KeyEscape);
  ASSERT_TRUE(pump.pumpThroughMarker());
  EXPECT_FALSE(tool->isDelayed());
  expectPageShownAndToolClosed();

  send({"qn_capture_area", "b", "lasso", "Later", "100000"});
  send({"qn_capture_area", "c", "screenshot", "Now", "0"});
  ASSERT_NE(overlayWindow(), nullptr);
  key(MessageDown, KeyEscape);
  key(MessageUp, KeyEscape);
  expectPageShownAndToolClosed();

  send({"qn_capture_area", "d", "screenshot", "Soon", "1"});
  EXPECT_EQ(overlayWindow(), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return overlayWindow() != nullptr; }));
  drag({100, 100}, {120, 130});
  std::string statement = waitForStatement();
  EXPECT_EQ(statement.rfind("logicBlock.onReceiveImageBase64('d', '", 0), 0u) << statement;
  EXPECT_EQ(decodePicture(statement).width, 20);
  expectPageShownAndToolClosed();
}

// A new tool replaces the open one, whose window is gone first; an unknown
// mode only closes it.
TEST_F(OverlayTools, ANewRequestReplacesTheOpenTool) {
  send({"qn_capture_area", "a", "screenshot", "", "0"});
  OLocalWindow* first = overlayWindow();
  ASSERT_NE(first, nullptr);
  int64_t firstHandle = first->getHandle();
  send({"qn_click_to_position", "p", ""});
  ASSERT_NE(overlayWindow(), nullptr);
  EXPECT_EQ(OLocalWindow::find(firstHandle), nullptr);
  {
    LogCapture log;
    send({"qn_capture_area", "a", "snapshot", "", "0"});
    EXPECT_EQ(log.messages(), Statements{"OASSERT failed on capture!"});
  }
  EXPECT_EQ(overlay(), nullptr);
  EXPECT_TRUE(isViewable(m_pageHandle));
}

}  // namespace
