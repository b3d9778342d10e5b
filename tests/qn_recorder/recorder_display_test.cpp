// Recording on the private X display: a session injected through XTest comes
// back as raw input, which this test's thread hands to the listener registry
// as the program's main thread does; the recording, played back as a macro,
// must reach a window exactly as the session did.

#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros would clash with.
#include "support/raw_input_pump.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XRes.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "common/data_utils.h"
#include "common/singleton.h"
#include "cv/finder/image_finder.h"
#include "frame/frame_cpu.h"
#include "hpu/hpu_opencl.h"
#include "qn_appdata/appdata_folder.h"
#include "image/image.h"
#include "qn_performer/qn_performer.h"
#include "process/process_posix.h"
#include "qn_recorder/qn_recorder.h"
#include "recording_text.h"
#include "x_clients.h"
#include "support/desktop_window_manager.h"
#include "support/eventually.h"
#include "support/json.h"
#include "support/recording_web_interface.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "window/x11_window_connection.h"

namespace {

[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

const std::string kLaunchEnd = "g_algManager.onLaunchEnd(";

// The key where a US keyboard has "[" carries the German u umlaut while the
// test runs, as on a German keyboard. The display outlives the test: the key
// goes back however the test ends.
class UmlautKey {
 public:
  static constexpr KeyCode kKeycode = 34;

  explicit UmlautKey(Display* display) : m_display(display) {
    OX11Ptr<KeySym> row(XGetKeyboardMapping(display, kKeycode, 1, &m_width));
    m_saved.assign(row.get(), row.get() + m_width);
    KeySym umlaut[] = {XK_udiaeresis, XK_Udiaeresis};
    XChangeKeyboardMapping(display, kKeycode, 2, umlaut, 1);
    XSync(display, False);
  }
  ~UmlautKey() {
    XChangeKeyboardMapping(m_display, kKeycode, m_width, m_saved.data(), 1);
    XSync(m_display, False);
  }

 private:
  Display* m_display;
  int m_width = 0;
  std::vector<KeySym> m_saved;
};

void key(OKeyCode code, bool down) { ASSERT_TRUE(OInput::sendInput(down ? MessageDown : MessageUp, code, 0)); }

void tap(OKeyCode code) {
  key(code, true);
  key(code, false);
}

void moveTo(int x, int y) { ASSERT_TRUE(OInput::sendInput(MessageMouseMove, x, y)); }

// The mouse buttons and the wheel as the window saw them, each with the
// modifiers and buttons held; the pump's marker left out.
struct Clicks {
  std::vector<XTestWindow::Button> buttons;
  std::vector<unsigned> states;
  bool operator==(const Clicks&) const = default;
};

Clicks clicksOf(const XTestWindow& window) {
  Clicks clicks;
  auto buttons = window.buttons();
  auto states = window.buttonStates();
  for (std::size_t i = 0; i < buttons.size() && i < states.size(); ++i) {
    if (buttons[i].button <= 5) {
      clicks.buttons.push_back(buttons[i]);
      clicks.states.push_back(states[i]);
    }
  }
  return clicks;
}

// The recording as the editor makes it a document: every block gets an id.
std::string asDocument(const std::string& recording) {
  OVariant root = fromJson(recording.c_str());
  root.set("id", 1000);
  OVariant children = root.get("children");
  for (int64_t i = 0; children.has(i); ++i) {
    OVariant child = children.get(i);
    if (!child.has("id")) {
      child.set("id", 100 + i);
    }
  }
  return root.toJson();
}

class RecorderOnTheDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    m_control = OX11::openDisplay();
    ASSERT_TRUE(m_control) << "these tests need the display that scripts/test starts";
    m_umlaut = std::make_unique<UmlautKey>(m_control.get());
    // Opened after the key changed, so that both read the new map.
    m_window = XTestWindow::open();
    ASSERT_TRUE(m_window);
    m_pump = std::make_unique<RawInputPump>(m_inputs);
    ASSERT_TRUE(m_pump->ready());
  }

  void typeUmlaut() {
    ASSERT_TRUE(XTestFakeKeyEvent(m_control.get(), UmlautKey::kKeycode, True, CurrentTime));
    ASSERT_TRUE(XTestFakeKeyEvent(m_control.get(), UmlautKey::kKeycode, False, CurrentTime));
    XSync(m_control.get(), False);
  }

  RecordingWebInterface m_page;
  OWebInterfaceBase* m_pageHost = &m_page;
  OQNAppData::InputManager m_inputs;
  OX11DisplayPtr m_control;
  std::unique_ptr<UmlautKey> m_umlaut;
  std::unique_ptr<XTestWindow> m_window;
  std::unique_ptr<RawInputPump> m_pump;
};

TEST_F(RecorderOnTheDisplay, ARecordedSessionPlaysBackTheSame) {
  const std::string sentence = "Hi Bob \xC3\xBC";
  moveTo(20, 20);
  auto recorder = std::make_unique<OQNRecorder>(m_pageHost, 1, &m_inputs, "ctx");

  // A click; the pointer is sampled when something happens, so each part
  // is pumped before the pointer goes on.
  moveTo(100, 120);
  tap(KeyLeftMouseButton);
  ASSERT_TRUE(m_pump->pumpThroughMarker());
  // A sentence with capitals and an umlaut.
  moveTo(300, 200);
  key(KeyLeftShift, true);
  tap(KeyH);
  key(KeyLeftShift, false);
  tap(KeyI);
  tap(KeySpace);
  key(KeyRightShift, true);
  tap(KeyB);
  key(KeyRightShift, false);
  tap(KeyO);
  tap(KeyB);
  tap(KeySpace);
  typeUmlaut();
  ASSERT_TRUE(m_pump->pumpThroughMarker());
  // Three notches toward the user.
  moveTo(400, 300);
  ASSERT_TRUE(OInput::sendInput(MessageWheel, -360, 0));
  ASSERT_TRUE(m_pump->pumpThroughMarker());
  // A click with Ctrl held.
  moveTo(500, 400);
  key(KeyLeftCtrl, true);
  tap(KeyLeftMouseButton);
  key(KeyLeftCtrl, false);
  ASSERT_TRUE(m_pump->pumpThroughMarker());
  // A macro that runs meanwhile is not recorded as the user's doing.
  {
    RecordingWebInterface macroPage;
    OQNPerformer macro(R"({"type": "group", "id": 1, "children": [
        {"type": "press", "id": 2, "props": {"key": ["F9", true]}}]})",
                       &macroPage, &m_inputs);
    ASSERT_TRUE(macroPage.waitFor(kLaunchEnd));
    ASSERT_TRUE(m_pump->pumpThroughMarker());
  }

  ASSERT_EQ(m_window->waitForText(sentence), sentence);
  Clicks recorded = clicksOf(*m_window);
  ASSERT_EQ(recorded.buttons.size(), 10u);  // 2 clicks and 3 notches, each pressed and released

  recorder->finish(OQNRecorder::EndedBy::Page);
  auto statements = m_page.statements();
  ASSERT_EQ(statements.size(), 1u);
  const std::string& call = statements[0];
  EXPECT_TRUE(call.ends_with("]}', 'ctx');\n")) << call;
  std::string recording = recordingJson(call);
  ASSERT_FALSE(recording.empty()) << call;
  EXPECT_NE(recording.find(R"("type":"type","props":{"text": [")" + sentence + R"(",true]})"), std::string::npos)
      << recording;
  EXPECT_NE(recording.find(R"("delta": [-3.000000,true])"), std::string::npos) << recording;
  EXPECT_EQ(recording.find("F9"), std::string::npos) << recording;
  EXPECT_EQ(recording.find("Shift"), std::string::npos) << recording;

  // Played back as a macro from elsewhere on the screen.
  recorder.reset();
  moveTo(5, 5);
  m_window->clear();
  RecordingWebInterface playbackPage;
  {
    OQNPerformer playback(asDocument(recording), &playbackPage, &m_inputs);
    ASSERT_TRUE(playbackPage.waitFor(kLaunchEnd));
    EXPECT_EQ(playbackPage.count("g_algManager.onLaunchEnd(true"), 1u) << testing::PrintToString(playbackPage.statements());
  }
  EXPECT_EQ(m_window->waitForText(sentence), sentence);
  EXPECT_TRUE(m_window->waitFor([&](const XTestWindow& w) { return clicksOf(w).buttons.size() >= 10; }));
  Clicks played = clicksOf(*m_window);
  EXPECT_EQ(played.buttons, recorded.buttons);
  EXPECT_EQ(played.states, recorded.states);
}

TEST_F(RecorderOnTheDisplay, TheKeyRecorderReportsOneKeysName) {
  OQNKeyRecorderForEditor keys(m_pageHost, "hotkey");
  m_inputs.addListener(&keys);
  tap(KeyF7);
  tap(KeyF8);
  ASSERT_TRUE(m_pump->pumpThroughMarker());
  EXPECT_FALSE(m_inputs.has(&keys));
  EXPECT_EQ(m_page.statements(), std::vector<std::string>{"g_propsIO.keycode._setControlData('hotkey', 'F7');"});
}

// The pointer moves and wheel turns of a macro that runs while the user
// records are the program's own doing, as its keys are: the recording holds
// none of them, not even the move as the wheel would sample it.
TEST_F(RecorderOnTheDisplay, AMacrosMovesAndWheelAreNotRecorded) {
  moveTo(20, 20);
  OQNRecorder recorder(m_pageHost, 1, &m_inputs, "");
  {
    RecordingWebInterface macroPage;
    OQNPerformer macro(R"({"type": "group", "id": 1, "children": [
        {"type": "move", "id": 2, "props": {"position": [[500, 800], true], "duration": [0.1, true]}},
        {"type": "wheel", "id": 3, "props": {"delta": [1, true], "duration": [0, true]}}]})",
                       &macroPage, &m_inputs);
    ASSERT_TRUE(macroPage.waitFor(kLaunchEnd));
    EXPECT_EQ(macroPage.statements(), std::vector<std::string>{"g_algManager.onLaunchEnd(true);"});
    ASSERT_TRUE(m_pump->pumpThroughMarker());
  }
  recorder.finish(OQNRecorder::EndedBy::Page);
  auto statements = m_page.statements();
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(recordingJson(statements[0]), R"({"children": []})");
}

}  // namespace

namespace {

// Plain windows of one colour, which the server paints itself.
class Scenery {
 public:
  explicit Scenery(Display* display) : m_display(display) {}
  ~Scenery() {
    for (Window window : m_windows) {
      XDestroyWindow(m_display, window);
    }
    XSync(m_display, False);
  }

  void add(int x, int y, int width, int height, unsigned long pixel) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = pixel;
    Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                  &attributes);
    XMapRaised(m_display, window);
    XSync(m_display, False);
    m_windows.push_back(window);
  }

 private:
  Display* m_display;
  std::vector<Window> m_windows;
};

// At level 2 the move onto a small object is a move to where its picture is
// found; a large object is pictured with what lies around it.
TEST(RecorderPictures, AtLevel2TheMoveOntoASmallObjectFindsItsPicture) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  Display* d = display.get();
  Scenery scenery(d);
  scenery.add(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)),
              WhitePixel(d, DefaultScreen(d)));
  scenery.add(200, 150, 26, 26, BlackPixel(d, DefaultScreen(d)));
  scenery.add(400, 300, 200, 200, BlackPixel(d, DefaultScreen(d)));

  RecordingWebInterface page;
  OWebInterfaceBase* pageHost = &page;
  OQNAppData::InputManager inputs;
  RawInputPump pump(inputs);
  ASSERT_TRUE(pump.ready());
  // The session is injected too: not while the recorder would take it for
  // the program's own, shortly after an earlier test's macro.
  EXPECT_TRUE(eventually([] { return !OInput::isOwnInjectionTime(); }));
  moveTo(10, 10);
  // The scenery is this test's own, as the program's windows would be, but
  // stands for other programs' here.
  OQNRecorder::Desktop desktop = OQNRecorder::liveDesktop();
  desktop.isOwnWindowAt = nullptr;
  desktop.windowsOnTop = nullptr;
  OQNRecorder recorder(pageHost, 2, &inputs, "", std::move(desktop));
  moveTo(213, 163);
  tap(KeyLeftMouseButton);
  ASSERT_TRUE(pump.pumpThroughMarker());
  moveTo(500, 400);
  tap(KeyLeftMouseButton);
  ASSERT_TRUE(pump.pumpThroughMarker());
  recorder.finish(OQNRecorder::EndedBy::Escape);

  auto statements = page.statements();
  ASSERT_EQ(statements.size(), 1u);
  OVariant recording = fromJson(recordingJson(statements[0]).c_str());
  const OVariant& blocks = recording.get("children");
  std::vector<std::string> types;
  for (int64_t i = 0; blocks.has(i); ++i) {
    types.push_back(blocks.get(i).get("type").getString());
  }
  ASSERT_EQ(types, (std::vector<std::string>{"focus", "move", "press", "focus", "move", "press"}));
  EXPECT_EQ(blocks.get(0).get("id").toInt(), 1);
  const OVariant& linked = blocks.get(1).get("props").get("position");
  EXPECT_EQ(linked.get(0).toInt(), 1);
  EXPECT_FALSE(linked.get(1).toBool());
  // The large object is pictured with its surroundings, up to the white
  // around it, which lead back to the point alone.
  EXPECT_EQ(blocks.get(3).get("id").toInt(), 2);
  const OVariant& grown = blocks.get(4).get("props").get("position");
  EXPECT_EQ(grown.get(0).toInt(), 2);
  EXPECT_FALSE(grown.get(1).toBool());

  // The picture: the object with the finder's margin.
  const std::string prefix = "data:image/png;base64, ";
  std::string picture = blocks.get(0).get("props").get("area").get(0).getString();
  ASSERT_EQ(picture.rfind(prefix, 0), 0u);
  std::vector<uint8_t> png;
  ASSERT_TRUE(ODataUtils::decodeBase64(picture.c_str() + prefix.size(), png));
  std::shared_ptr<OFrame> frame = OImage::loadFromMemory(png, ".png");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->getWidth(), 30);
  EXPECT_EQ(frame->getHeight(), 30);

  // Played back, the picture leads the pointer to the object's middle.
  OVariant children;
  for (int64_t i = 0; i < 3; ++i) {
    children.set(i, blocks.get(i));
  }
  OVariant firstClick;
  firstClick.set("children", children);
  moveTo(5, 5);
  RecordingWebInterface playbackPage;
  {
    OQNPerformer playback(asDocument(firstClick.toJson()), &playbackPage, &inputs);
    ASSERT_TRUE(playbackPage.waitFor(kLaunchEnd));
    EXPECT_EQ(playbackPage.count("g_algManager.onLaunchEnd(true"), 1u)
        << testing::PrintToString(playbackPage.statements());
  }
  OPointBase<int> pointer;
  ASSERT_TRUE(OInput::getPointerPosition(pointer));
  EXPECT_NEAR(pointer.x, 213, 1);
  EXPECT_NEAR(pointer.y, 163, 1);

  // And the surroundings of the second click to its point.
  OVariant secondChildren;
  for (int64_t i = 3; i < 6; ++i) {
    secondChildren.set(i - 3, blocks.get(i));
  }
  OVariant secondClick;
  secondClick.set("children", secondChildren);
  moveTo(5, 5);
  RecordingWebInterface secondPage;
  {
    OQNPerformer playback(asDocument(secondClick.toJson()), &secondPage, &inputs);
    ASSERT_TRUE(secondPage.waitFor(kLaunchEnd));
    EXPECT_EQ(secondPage.count("g_algManager.onLaunchEnd(true"), 1u) << testing::PrintToString(secondPage.statements());
  }
  ASSERT_TRUE(OInput::getPointerPosition(pointer));
  EXPECT_NEAR(pointer.x, 500, 1);
  EXPECT_NEAR(pointer.y, 400, 1);
}

// The observer's debug files, asked for through the environment, show that
// it runs beside a recording at level 2 and not at level 1.
// The RECORD contexts that the clients of this process hold on the server,
// as the server's X-Resource extension counts them.
int recordContextsOfThisProcess(Display* display) {
  int clientCount = 0;
  XResClient* clients = nullptr;
  if (!XResQueryClients(display, &clientCount, &clients)) {
    ADD_FAILURE() << "the server does not list its clients";
    return -1;
  }
  int contexts = 0;
  for (int i = 0; i < clientCount; ++i) {
    XResClientIdSpec spec{clients[i].resource_base, XRES_CLIENT_ID_PID_MASK};
    long idCount = 0;
    XResClientIdValue* ids = nullptr;
    pid_t pid = 0;
    if (XResQueryClientIds(display, 1, &spec, &idCount, &ids) == Success) {
      for (long j = 0; j < idCount; ++j) {
        pid = std::max(pid, XResGetClientPid(&ids[j]));
      }
      XResClientIdsDestroy(idCount, ids);
    }
    int typeCount = 0;
    XResType* types = nullptr;
    if (pid != getpid() || !XResQueryClientResources(display, clients[i].resource_base, &typeCount, &types)) {
      continue;
    }
    for (int j = 0; j < typeCount; ++j) {
      char* name = XGetAtomName(display, types[j].resource_type);
      if (name && std::string(name) == "RecordContext") {
        contexts += static_cast<int>(types[j].count);
      }
      XFree(name);
    }
    XFree(types);
  }
  XFree(clients);
  return contexts;
}

// The server records every client's input for the program only while a
// recording runs: not while the program merely reads the desktop's raw
// input (its window does so from the start), nor after two Escapes ended
// the recording while the recorder is still kept, nor after it is gone.
TEST(RecorderInputPlaces, TheServerRecordsInputForTheProgramOnlyWhileARecordingRuns) {
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  OX11WindowConnection* connection = OX11WindowConnection::get();
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(connection->setRawInputTarget(1));
  EXPECT_EQ(recordContextsOfThisProcess(display.get()), 0);
  RecordingWebInterface page;
  OWebInterfaceBase* pageHost = &page;
  OQNAppData::InputManager inputs;
  for (OQNRecorder::EndedBy ending : {OQNRecorder::EndedBy::Escape, OQNRecorder::EndedBy::Page}) {
    auto recorder = std::make_unique<OQNRecorder>(pageHost, 1, &inputs, "");
    EXPECT_EQ(recordContextsOfThisProcess(display.get()), 1);
    EXPECT_TRUE(connection->isRecordingInput());
    if (ending == OQNRecorder::EndedBy::Escape) {
      recorder->finish(ending);
    } else {
      recorder.reset();
    }
    EXPECT_FALSE(connection->isRecordingInput());
    EXPECT_TRUE(eventually([&] { return recordContextsOfThisProcess(display.get()) == 0; }));
  }
}

TEST(RecorderObserver, RunsBesideARecordingAtLevel2Only) {
  ASSERT_EQ(setenv("QUENNEL_OBSERVER_DEBUG", "1", 1), 0);
  std::string folder = OQNAppData::getAppDataPath("observer");
  OQNAppData::createPrivateFolders(folder);
  for (const char* name : {"test1.png", "test2.png"}) {
    auto image = std::make_shared<OFrameCpu>(16, 16);
    image->fillColor(name[4] == '1' ? 0x808080FFu : 0x8080F0FFu, nullptr, false);
    ASSERT_TRUE(OImage::save(image, (folder + "/" + name).c_str()));
  }
  OX11DisplayPtr display = OX11::openDisplay();
  ASSERT_TRUE(display) << "these tests need the display that scripts/test starts";
  Display* d = display.get();
  Scenery scenery(d);
  RecordingWebInterface page;
  OWebInterfaceBase* pageHost = &page;
  OQNAppData::InputManager inputs;
  RawInputPump pump(inputs);
  ASSERT_TRUE(pump.ready());

  auto waitForFile = [](const std::string& path) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(path);
  };
  const std::string firstFrame = folder + "/hputest.png";
  for (uint32_t level : {1u, 2u}) {
    std::filesystem::remove(firstFrame);
    std::filesystem::remove(folder + "/diff.png");
    // The session is injected too: not while the recorder would take it
    // for the program's own, shortly after an earlier test's replay.
    EXPECT_TRUE(eventually([] { return !OInput::isOwnInjectionTime(); }));
    moveTo(10, 10);
    {
      OQNRecorder recorder(pageHost, level, &inputs, "");
      // Changes on the screen give the observer frames after its first.
      for (int i = 0; i < 3; ++i) {
        scenery.add(50 + i * 40, 50, 30, 30, BlackPixel(d, DefaultScreen(d)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      moveTo(600, 400);
      tap(KeyLeftMouseButton);
      ASSERT_TRUE(pump.pumpThroughMarker());
      if (level == 2) {
        EXPECT_TRUE(waitForFile(firstFrame));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      recorder.finish(OQNRecorder::EndedBy::Escape);
    }
    EXPECT_EQ(std::filesystem::exists(firstFrame), level == 2) << "level " << level;
    EXPECT_EQ(std::filesystem::exists(folder + "/diff.png"), level == 2) << "level " << level;
  }
  auto statements = page.statements();
  ASSERT_EQ(statements.size(), 2u);
  // At level 2 the click on this test's own window, which stands for the
  // program's, gets the check of its place.
  const std::vector<std::string> expected[] = {{"move", "press"}, {"focus", "move", "press"}};
  for (std::size_t level = 0; level < 2; ++level) {
    OVariant recording = fromJson(recordingJson(statements[level]).c_str());
    const OVariant& blocks = recording.get("children");
    std::vector<std::string> types;
    for (int64_t i = 0; blocks.has(i); ++i) {
      types.push_back(blocks.get(i).get("type").getString());
    }
    EXPECT_EQ(types, expected[level]) << "level " << level + 1;
  }
  unsetenv("QUENNEL_OBSERVER_DEBUG");
  OSingleton<OHpuOpenCl>::val().shutdown();
}

}  // namespace

namespace {

// Recording at level 2 beside real X clients under a desktop's window
// manager, played back after the client has moved.
class RecorderOnXClients : public ::testing::Test {
 protected:
  void SetUp() override {
    m_display = OX11::openDisplay();
    ASSERT_TRUE(m_display) << "these tests need the display that scripts/test starts";
    m_windowManager = std::make_unique<DesktopWindowManager>();
    ASSERT_TRUE(m_windowManager->running());
    m_pump = std::make_unique<RawInputPump>(m_inputs);
    ASSERT_TRUE(m_pump->ready());
  }

  // A person's click on the point: the pointer comes from elsewhere and
  // rests there, the button goes down, and the client has drawn the
  // pressed control before the recorder hears of the press, which it
  // then looks at the screen for. `pressed` is the part of the screen that
  // the press redraws.
  std::string recordClick(OPointBase<int> point, const ORectBase<int>& pressed) {
    // The session is injected too: not while the recorder would take it
    // for the program's own, shortly after a replay.
    EXPECT_TRUE(eventually([] { return !OInput::isOwnInjectionTime(); }));
    RecordingWebInterface page;
    OWebInterfaceBase* pageHost = &page;
    moveTo(1, 1);
    OQNRecorder recorder(pageHost, 2, &m_inputs, "");
    moveTo(5, 5);
    EXPECT_TRUE(m_pump->pumpThroughMarker());
    // The recorder looks at the screen at most ten times a second as the
    // pointer moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    moveTo(point.x, point.y);
    EXPECT_TRUE(m_pump->pumpThroughMarker());
    auto released = pixelsOf(m_display.get(), pressed);
    key(KeyLeftMouseButton, true);
    EXPECT_TRUE(eventually([&] { return pixelsOf(m_display.get(), pressed) != released; }))
        << "the control was not drawn pressed";
    // Without the pump's marker, which would come between the press and
    // the release: some clients take only the two together for a click.
    Time pressedAt = 0, releasedAt = 0;
    EXPECT_TRUE(m_pump->pumpUntil([&](const XIRawEvent& raw) {
      pressedAt = raw.time;
      return raw.evtype == XI_RawButtonPress && raw.detail == 1;
    }));
    key(KeyLeftMouseButton, false);
    EXPECT_TRUE(m_pump->pumpUntil([&](const XIRawEvent& raw) {
      releasedAt = raw.time;
      return raw.evtype == XI_RawButtonRelease && raw.detail == 1;
    }));
    m_clickMs = static_cast<long>(releasedAt - pressedAt);
    EXPECT_TRUE(m_pump->pumpThroughMarker());
    recorder.finish(OQNRecorder::EndedBy::Escape);
    auto statements = page.statements();
    return statements.size() == 1 ? recordingJson(statements[0]) : std::string();
  }

  // Plays the recording back once its picture is on the screen, from a
  // pointer elsewhere; false when the picture did not show or the run
  // did not end well.
  bool replay(const std::string& recording) {
    OVariant blocks = fromJson(recording.c_str()).get("children");
    std::vector<std::string> types;
    int64_t focus = -1;
    for (int64_t i = 0; blocks.has(i); ++i) {
      std::string type = blocks.get(i).get("type").getString();
      // A loaded machine may hand the first input on later than a pause.
      if (types.empty() && type == "wait") {
        continue;
      }
      if (type == "focus" && focus < 0) {
        focus = i;
      }
      types.push_back(type);
    }
    // The button goes up only once the recorder has handled its press,
    // picture and all: on a loaded machine that takes longer than a tap,
    // and the click is then as long a hold, as it really was.
    // The server's times of the press and the release tell which: a click
    // of up to 300 ms is a tap.
    const std::vector<std::string> tap = {"focus", "move", "press"};
    const std::vector<std::string> held = {"focus", "move", "hold", "release"};
    const std::vector<std::string> heldLonger = {"focus", "move", "hold", "wait", "release"};
    if (m_clickMs <= 300) {
      EXPECT_EQ(types, tap) << "a click of " << m_clickMs << " ms\n" << recording;
    } else {
      EXPECT_TRUE(types == held || types == heldLonger) << "a click of " << m_clickMs << " ms\n" << recording;
    }
    std::string area = blocks.get(std::max<int64_t>(focus, 0)).get("props").get("area").get(0).getString();
    const std::string prefix = "data:image/png;base64, ";
    std::vector<uint8_t> png;
    if (area.rfind(prefix, 0) != 0 || !ODataUtils::decodeBase64(area.c_str() + prefix.size(), png)) {
      ADD_FAILURE() << "no picture in " << recording;
      return false;
    }
    std::shared_ptr<OFrame> picture = OImage::loadFromMemory(png, ".png");
    OScreenCapturerX11 capturer;
    moveTo(5, 5);
    if (!picture || !eventually([&] {
          std::shared_ptr<OFrame> screen = capturer.capture(nullptr);
          return screen && !OImageFinder::findPattern(*screen, *picture).empty();
        })) {
      ADD_FAILURE() << "the picture never showed on the screen";
      return false;
    }
    RecordingWebInterface page;
    OQNPerformer playback(asDocument(recording), &page, &m_inputs);
    EXPECT_TRUE(page.waitFor(kLaunchEnd));
    EXPECT_EQ(page.count("g_algManager.onLaunchEnd(true"), 1u) << testing::PrintToString(page.statements());
    return page.count("g_algManager.onLaunchEnd(true") == 1;
  }

  OX11DisplayPtr m_display;
  std::unique_ptr<DesktopWindowManager> m_windowManager;
  OQNAppData::InputManager m_inputs;
  std::unique_ptr<RawInputPump> m_pump;
  // How long the last recorded click held the button down, by the server's
  // times of its press and release.
  long m_clickMs = 0;
};

// The object around the middle button holds its neighbour too: the replay
// clicks the middle button all the same, in the moved window.
TEST_F(RecorderOnXClients, AClickOnAButtonAmongNeighboursReplaysThatButton) {
  auto command = [](const char* geometry) {
    return std::string("xmessage -print -geometry ") + geometry + " -buttons Alpha,Beta,Gamma Pick one";
  };
  std::string recording;
  {
    XClient message;
    ASSERT_TRUE(message.start(m_display.get(), command("+100+100")));
    std::vector<Place> widgets = message.widgets();
    ASSERT_EQ(widgets.size(), 4u);  // the text, then the three buttons
    recording = recordClick(middleOf(widgets[2].rect), widgets[2].rect);
    EXPECT_TRUE(message.output().ends_with("Beta\n"));
  }
  XClient moved;
  ASSERT_TRUE(moved.start(m_display.get(), command("+600+500")));
  ASSERT_TRUE(replay(recording));
  std::string chosen = moved.output();
  EXPECT_TRUE(chosen.ends_with("Beta\n")) << chosen;
}

// A calculator's key is drawn otherwise while pressed; the replay finds
// it as it usually looks and presses that key, so the display shows the
// same digit.
TEST_F(RecorderOnXClients, AControlThatRedrawsOnPressIsFoundOnReplay) {
  constexpr int kColumns = 5;
  constexpr std::size_t kSeven = 1 + 7 * kColumns + 1;  // after the display: row 8, column 2
  std::string recording;
  std::vector<unsigned long> seven;
  {
    XClient calculator;
    ASSERT_TRUE(calculator.start(m_display.get(), "xcalc -geometry +100+100"));
    std::vector<Place> widgets = calculator.widgets();
    ASSERT_GT(widgets.size(), kSeven);
    auto zero = pixelsOf(m_display.get(), widgets[0].rect);
    recording = recordClick(middleOf(widgets[kSeven].rect), widgets[kSeven].rect);
    ASSERT_TRUE(eventually([&] { return pixelsOf(m_display.get(), widgets[0].rect) != zero; }));
    seven = pixelsOf(m_display.get(), widgets[0].rect);
  }
  XClient moved;
  ASSERT_TRUE(moved.start(m_display.get(), "xcalc -geometry +700+400"));
  ORectBase<int> display = moved.widgets()[0].rect;
  ASSERT_TRUE(replay(recording));
  EXPECT_TRUE(eventually([&] { return pixelsOf(m_display.get(), display) == seven; }))
      << "the display does not show the 7";
}

// The live desktop tells the program's own windows from the others, also
// inside the window manager's frames: a window of this process beside the
// calculator is its own, the calculator is not, and each lies where it
// shows.
TEST_F(RecorderOnXClients, TheProgramsOwnWindowsAreToldFromOthers) {
  XClient calculator;
  ASSERT_TRUE(calculator.start(m_display.get(), "xcalc -geometry +400+100"));
  const ORectBase<int> key = calculator.widgets()[1].rect;
  Display* d = m_display.get();
  Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 200, 300, 0, BlackPixel(d, DefaultScreen(d)),
                                   WhitePixel(d, DefaultScreen(d)));
  XMapRaised(d, own);
  XSync(d, False);
  const OQNRecorder::Desktop desktop = OQNRecorder::liveDesktop();
  auto ownAt = [&](OPointBase<int> point) -> std::optional<bool> {
    for (const OQNRecorder::Desktop::ShownWindow& window : desktop.windowsOnTop()) {
      if (window.rect.left <= point.x && point.x < window.rect.right && window.rect.top <= point.y &&
          point.y < window.rect.bottom) {
        return window.own;
      }
    }
    return std::nullopt;
  };
  // Where the window manager put it.
  auto middleOfOwn = [&] {
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(d, own, DefaultRootWindow(d), 100, 150, &x, &y, &child);
    return OPointBase<int>{x, y};
  };
  EXPECT_TRUE(eventually([&] { return ownAt(middleOfOwn()) == true; })) << "the window of this process";
  EXPECT_EQ(ownAt(middleOf(key)), false) << "the calculator";
  XDestroyWindow(d, own);
  XSync(d, False);
}

}  // namespace
