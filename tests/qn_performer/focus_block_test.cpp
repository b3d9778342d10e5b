// The focus block on the private X display: a window shows a PNG at a known
// place, the macro finds it on the screen and clicks its centre, and the
// window records where the click landed.

#include "performer_support.h"

// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/data_utils.h"
#include "frame/frame_cpu.h"
#include "image/image.h"
#include "qn_appdata/image_data_url.h"
#include "support/x_test_window.h"
#include "video/screen_capture/screen_capturer_x11.h"
#include "window/input.h"

namespace {

using Button = XTestWindow::Button;

// Opaque pixels of colours the white test window has none of.
std::shared_ptr<OFrame> noiseImage(int width, int height, uint32_t seed) {
  auto frame = std::make_shared<OFrameCpu>(width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = frame->pixel(x, y);
      p[0] = static_cast<uint8_t>(random() % 200);
      p[1] = static_cast<uint8_t>(random() % 200);
      p[2] = static_cast<uint8_t>(random() % 200);
      p[3] = 255;
    }
  }
  return frame;
}

std::vector<uint8_t> encode(const std::shared_ptr<OFrame>& frame, const char* extension) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(OImage::saveToMemory(frame, extension, bytes));
  return bytes;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string text;
  ODataUtils::encodeBase64(bytes.data(), static_cast<unsigned>(bytes.size()), text);
  return text;
}

// As the recorder writes it.
std::string dataUrl(const std::vector<uint8_t>& png) { return "data:image/png;base64, " + base64(png); }

std::string focusBlock(int id, const std::string& area) {
  return R"({"type": "focus", "id": )" + std::to_string(id) + R"(, "props": {"area": [")" + area +
         R"(", true]}})";
}

std::string linkedClick(int id, int source) {
  return R"({"type": "click", "id": )" + std::to_string(id) + R"(, "props": {"position": [)" +
         std::to_string(source) + R"(, false], "duration": [0, true]}})";
}

std::string linkedEcho(int id, int source) {
  return R"({"type": "echo", "id": )" + std::to_string(id) + R"(, "props": {"message": [)" +
         std::to_string(source) + R"(, false]}})";
}

std::string echoValue(int id, const std::string& json) {
  return "g_algManager.echoMessage('" + json + "'," + std::to_string(id) + ",'Info');";
}

// A line of the run's account of where it looked and clicked.
std::string told(int id, const std::string& call) {
  return "g_algManager.echoMessage(" + call + "," + std::to_string(id) + ",'Info');";
}

std::string foundAt(int id, int x, int y) {
  return told(id, "_OTf('Block {0} found its picture at ({1}, {2})'," + std::to_string(id) + "," +
                      std::to_string(x) + "," + std::to_string(y) + ")");
}

std::string notFound(int id) {
  return told(id, "_OTf('Block {0} did not find its picture on the screen'," + std::to_string(id) + ")");
}

std::string clickedAt(int id, int x, int y) {
  return told(id, "_OTf('Block {0} clicked at ({1}, {2})'," + std::to_string(id) + "," + std::to_string(x) + "," +
                      std::to_string(y) + ")");
}

std::vector<Button> clickAt(int x, int y) { return {{1, true, x, y}, {1, false, x, y}}; }

// What the focus steps of the performers made while it lives: capturers
// made and still alive, pictures decoded. `afterCapture`, when set, runs on
// the performer's thread after each capture.
struct FocusCounts {
  std::atomic<int> capturersMade{0};
  std::atomic<int> capturersAlive{0};
  std::atomic<int> capturesTaken{0};
  std::atomic<int> picturesDecoded{0};
  std::function<void(int captureNumber)> afterCapture;
};

class CountedCapturer final : public OScreenCapturerX11 {
 public:
  explicit CountedCapturer(FocusCounts& counts) : m_counts(counts) {
    ++m_counts.capturersMade;
    ++m_counts.capturersAlive;
  }
  ~CountedCapturer() override { --m_counts.capturersAlive; }

  std::shared_ptr<OFrame> capture(const ORectBase<int>* rect) override {
    std::shared_ptr<OFrame> frame = OScreenCapturerX11::capture(rect);
    int number = ++m_counts.capturesTaken;
    if (m_counts.afterCapture) {
      m_counts.afterCapture(number);
    }
    return frame;
  }

 private:
  FocusCounts& m_counts;
};

class CountedFocus {
 public:
  CountedFocus()
      : m_makers({[this] { return std::make_unique<CountedCapturer>(counts); },
                  [this](const std::string& dataUrl) {
                    ++counts.picturesDecoded;
                    return OQNAppData::loadImageBase64(dataUrl);
                  }}) {}

  FocusCounts counts;

 private:
  OQNFocusResources::ScopedMakers m_makers;
};

// Shrinks the private screen (its one output off, as RandR requires for a
// screen smaller than its mode) and gives it back its size and output when
// it goes. The display tests never run side by side, so no other test sees
// the change.
class ScreenShrink {
 public:
  ScreenShrink() : m_display(OX11::openDisplay()) {}
  ~ScreenShrink() { restore(); }
  ScreenShrink(const ScreenShrink&) = delete;
  ScreenShrink& operator=(const ScreenShrink&) = delete;

  bool shrinkTo(int width, int height) {
    Display* d = m_display.get();
    if (!d) {
      return false;
    }
    Window root = DefaultRootWindow(d);
    m_resources = XRRGetScreenResources(d, root);
    if (!m_resources || m_resources->ncrtc < 1) {
      return false;
    }
    m_crtc = XRRGetCrtcInfo(d, m_resources, m_resources->crtcs[0]);
    if (!m_crtc) {
      return false;
    }
    m_width = DisplayWidth(d, DefaultScreen(d));
    m_height = DisplayHeight(d, DefaultScreen(d));
    m_mmWidth = DisplayWidthMM(d, DefaultScreen(d));
    m_mmHeight = DisplayHeightMM(d, DefaultScreen(d));
    if (XRRSetCrtcConfig(d, m_resources, m_resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                         0) != RRSetConfigSuccess) {
      return false;
    }
    m_shrunk = true;
    XRRSetScreenSize(d, root, width, height, m_mmWidth * width / m_width, m_mmHeight * height / m_height);
    XSync(d, False);
    return true;
  }

  void restore() {
    Display* d = m_display.get();
    if (m_shrunk) {
      XRRSetScreenSize(d, DefaultRootWindow(d), m_width, m_height, m_mmWidth, m_mmHeight);
      XRRSetCrtcConfig(d, m_resources, m_resources->crtcs[0], CurrentTime, m_crtc->x, m_crtc->y, m_crtc->mode,
                       m_crtc->rotation, m_crtc->outputs, m_crtc->noutput);
      XSync(d, False);
      m_shrunk = false;
    }
    if (m_crtc) {
      XRRFreeCrtcInfo(m_crtc);
      m_crtc = nullptr;
    }
    if (m_resources) {
      XRRFreeScreenResources(m_resources);
      m_resources = nullptr;
    }
  }

 private:
  OX11DisplayPtr m_display;
  XRRScreenResources* m_resources = nullptr;
  XRRCrtcInfo* m_crtc = nullptr;
  int m_width = 0;
  int m_height = 0;
  int m_mmWidth = 0;
  int m_mmHeight = 0;
  bool m_shrunk = false;
};

class FocusBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window = XTestWindow::open();
    ASSERT_NE(m_window, nullptr) << "these tests need the display that scripts/test starts";
  }

  // The window draws what the PNG decodes to, so the screen holds the
  // PNG's pixels exactly.
  void _show(const std::vector<uint8_t>& png, OPoint at) {
    std::shared_ptr<OFrame> decoded = OImage::loadFromMemory(png, ".png");
    ASSERT_NE(decoded, nullptr);
    m_window->showImage(decoded, at);
  }

  std::vector<Button> _waitForClick() {
    m_window->waitFor([](const XTestWindow& w) { return w.buttons().size() >= 2; });
    return m_window->buttons();
  }

  std::unique_ptr<XTestWindow> m_window;
};

TEST_F(FocusBlock, FindsTheShownImageAndClicksItsCentre) {
  std::vector<uint8_t> png = encode(noiseImage(40, 30, 1), ".png");
  _show(png, {300, 200});
  std::vector<std::string> statements =
      runToEnd(group({focusBlock(2, dataUrl(png)), linkedClick(3, 2), linkedEcho(4, 2)}));
  // Rows 200 to 229 hold the image: the centre row is counted from the
  // bottom of the screen and turned back, giving 215.
  EXPECT_EQ(_waitForClick(), clickAt(320, 215));
  EXPECT_EQ(statements, (std::vector<std::string>{foundAt(2, 320, 215), clickedAt(3, 320, 215),
                                                  echoValue(4, "[320.000000, 215.000000]"),
                                                  "g_algManager.onLaunchEnd(true);"}));
}

// A picture that shows at two places equally well leads to neither: the
// run ends naming the block and both places, and clicks nothing.
TEST_F(FocusBlock, APictureAtTwoPlacesEquallyWellFailsNamingThemAndClicksNothing) {
  std::vector<uint8_t> png = encode(noiseImage(24, 16, 2), ".png");
  _show(png, {100, 100});
  _show(png, {600, 500});
  std::vector<std::string> statements = runToEnd(group({focusBlock(2, dataUrl(png)), linkedClick(3, 2)}));
  // The finder scans the screen from its bottom row up.
  EXPECT_EQ(statements,
            (std::vector<std::string>{"g_algManager.echoMessage(_OTf('Block {0} does not guess: its picture shows "
                                      "equally well at ({1}, {2}) and at ({3}, {4})',2,612,508,112,108),2,'Fail');",
                                      "g_algManager.onLaunchEnd(true);"}));
  // The test's own click, after whatever the run sent, is the only one.
  ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 10, 10));
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyRightMouseButton, 0));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyRightMouseButton, 0));
  EXPECT_EQ(_waitForClick(), (std::vector<Button>{{3, true, 10, 10}, {3, false, 10, 10}}));
}

// Of two places that look alike, the one that matches clearly better is
// the picture's.
TEST_F(FocusBlock, OfTwoLikePlacesTheClearlyBetterOneIsClicked) {
  std::shared_ptr<OFrame> image = noiseImage(24, 16, 2);
  std::vector<uint8_t> png = encode(image, ".png");
  auto faded = std::make_shared<OFrameCpu>(24, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      const uint8_t* p = static_cast<OFrameCpu&>(*image).pixel(x, y);
      uint8_t* q = faded->pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        q[c] = static_cast<uint8_t>(p[c] + 12);  // within the match's slack
      }
      q[3] = 255;
    }
  }
  _show(png, {100, 100});
  _show(encode(faded, ".png"), {600, 500});
  runToEnd(group({focusBlock(2, dataUrl(png)), linkedClick(3, 2)}));
  EXPECT_EQ(_waitForClick(), clickAt(112, 108));
}

// Not finding the image is no failure: its false feeds an "if" as before. A
// click linked to it would read the place (0, 0) from the false; the run
// ends there instead, with a Fail naming both blocks, and nothing is
// clicked.
TEST_F(FocusBlock, AnImageNotOnTheScreenGivesFalseAndNoClick) {
  std::vector<uint8_t> absent = encode(noiseImage(20, 20, 3), ".png");
  // Wider than the screen: white like the window, but never searched.
  std::vector<uint8_t> tooWide = encode(
      [] {
        auto frame = std::make_shared<OFrameCpu>(4000, 2);
        frame->fillColor(0xFFFFFFFFu, nullptr, false);
        return std::shared_ptr<OFrame>(frame);
      }(),
      ".png");
  for (const std::vector<uint8_t>* png : {&absent, &tooWide}) {
    m_window->clear();
    std::string ifBlock = R"({"type": "if", "id": 5, "props": {"condition": [2, false]}, "children": [)"
                          R"({"type": "echo", "id": 6, "props": {"message": ["found", true]}},)"
                          R"({"type": "echo", "id": 7, "props": {"message": ["not found", true]}}]})";
    std::vector<std::string> statements = runToEnd(
        group({focusBlock(2, dataUrl(*png)), linkedEcho(3, 2), ifBlock, linkedClick(4, 2), linkedEcho(8, 2)}));
    EXPECT_EQ(statements,
              (std::vector<std::string>{
                  notFound(2), echoValue(3, "false"), echoValue(7, "\\\"not found\\\""),
                  "g_algManager.echoMessage(_OTf('Block {0} cannot take a position from the result of block "
                  "{1}',4,2),4,'Fail');",
                  "g_algManager.onLaunchEnd(true);"}));
    // The test's own click, after whatever the run sent, is the only one.
    ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 10, 10));
    ASSERT_TRUE(OInput::sendInput(MessageDown, KeyRightMouseButton, 0));
    ASSERT_TRUE(OInput::sendInput(MessageUp, KeyRightMouseButton, 0));
    EXPECT_EQ(_waitForClick(), (std::vector<Button>{{3, true, 10, 10}, {3, false, 10, 10}}));
  }
}

TEST_F(FocusBlock, ARunKeepsOneCapturerAndDecodesEachPictureOnce) {
  std::vector<uint8_t> shown = encode(noiseImage(40, 30, 5), ".png");
  std::vector<uint8_t> absent = encode(noiseImage(20, 20, 6), ".png");
  _show(shown, {300, 200});
  CountedFocus focus;
  std::string repeat = R"({"type": "repeat", "id": 5, "props": {"count": [3, true]}, "children": [)" +
                       focusBlock(2, dataUrl(shown)) + ", " + focusBlock(3, dataUrl(absent)) + "]}";
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(group({repeat, linkedEcho(6, 2), linkedEcho(7, 3)}), &page, &inputs);
  ASSERT_TRUE(page.waitFor(kLaunchEnd));
  // The results are those of a capturer and a decoding per step.
  EXPECT_EQ(page.statements(), (std::vector<std::string>{foundAt(2, 320, 215), notFound(3), foundAt(2, 320, 215),
                                                         notFound(3), foundAt(2, 320, 215), notFound(3),
                                                         echoValue(6, "[320.000000, 215.000000]"),
                                                         echoValue(7, "false"),
                                                         "g_algManager.onLaunchEnd(true);"}));
  EXPECT_EQ(focus.counts.capturesTaken, 6);
  EXPECT_EQ(focus.counts.capturersMade, 1);
  EXPECT_EQ(focus.counts.picturesDecoded, 2);
  // The run is over while the performer still stands: its capturer (the X
  // connection and the shared memory) has gone with the run.
  EXPECT_EQ(focus.counts.capturersAlive, 0);
}

TEST_F(FocusBlock, EachRunOfACommandHasItsOwnCapturerAndPictures) {
  std::vector<uint8_t> png = encode(noiseImage(20, 20, 8), ".png");
  CountedFocus focus;
  std::string document = group({R"({"type": "function", "id": 10, "children": [)" + focusBlock(11, dataUrl(png)) +
                                    ", " + focusBlock(12, dataUrl(png)) + "]}",
                                R"({"type": "command", "id": 30, "props": {"call": [[10, false]], )"
                                R"("hotkey": [["Ctrl", "K"], true]}})"});
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(document, &page, &inputs);
  ASSERT_TRUE(performer.waitForMainRun(OEvent::kInfinite));
  for (std::size_t run = 1; run <= 2; ++run) {
    ASSERT_TRUE(performer.execCommand(30));
    ASSERT_TRUE(page.waitFor("g_algManager.onCommandExecFinished(30);", run));
    EXPECT_EQ(focus.counts.capturesTaken, 2 * static_cast<int>(run));
    EXPECT_EQ(focus.counts.capturersMade, static_cast<int>(run));
    EXPECT_EQ(focus.counts.picturesDecoded, static_cast<int>(run));
    // The command has ended; the performer waits for the next one.
    EXPECT_EQ(focus.counts.capturersAlive, 0);
  }
}

TEST_F(FocusBlock, ACapturerIsMadeAnewWhenTheScreenChangesSize) {
  std::vector<uint8_t> png = encode(noiseImage(40, 30, 7), ".png");
  _show(png, {300, 200});
  CountedFocus focus;
  ScreenShrink shrink;
  std::atomic<bool> shrunk{false};
  // Between the first step and the second. A capturer kept across the
  // change would still capture the old, larger screen, which fails.
  focus.counts.afterCapture = [&](int number) {
    if (number == 1) {
      shrunk = shrink.shrinkTo(800, 600);
    }
  };
  RecordingWebInterface page;
  OQNAppData::InputManager inputs;
  OQNPerformer performer(
      group({focusBlock(2, dataUrl(png)), focusBlock(3, dataUrl(png)), linkedEcho(4, 3)}), &page, &inputs);
  ASSERT_TRUE(page.waitFor(kLaunchEnd));
  ASSERT_TRUE(shrunk) << "the private screen cannot change its size";
  // The image's rows are turned by the height of the screen now.
  EXPECT_EQ(page.statements(), (std::vector<std::string>{foundAt(2, 320, 215), foundAt(3, 320, 215),
                                                         echoValue(4, "[320.000000, 215.000000]"),
                                                         "g_algManager.onLaunchEnd(true);"}));
  EXPECT_EQ(focus.counts.capturersMade, 2);
  EXPECT_EQ(focus.counts.capturersAlive, 0);
}

TEST_F(FocusBlock, DataUrlsAreReadLenientlyAndBadOnesFail) {
  std::vector<uint8_t> png = encode(noiseImage(8, 8, 4), ".png");
  std::vector<uint8_t> jpeg = encode(noiseImage(8, 8, 4), ".jpeg");
  std::string pngText = base64(png);
  std::string withBlank = pngText;
  withBlank.insert(12, " ");
  const std::string after = echoValue(3, "\\\"after\\\"");
  // The failure names the format that the data URL gives, as the loader
  // took it; a URL that gives none says only that the image did not decode.
  const char* const loads = nullptr;
  const char* const noFormat = "Failed to decode image";
  static constexpr const char* kFileName =
      "_OT('The picture is the name of a file, not the image itself: load the file with Load image')";
  struct Case {
    std::string area;
    const char* failure;  // nullptr: the picture loads
    const char* why;
  };
  const Case cases[] = {
      {"data:image/png;base64, " + pngText, loads, "as the recorder writes it"},
      {"data:image/jpeg;base64," + base64(jpeg), loads, "jpeg, loaded by the extension .jpeg"},
      {"<data: image/ png \\t;base64 ,\\n " + pngText, loads, "blanks and other characters between"},
      {"data:image/png;b," + pngText, loads, "the encoding's word is matched up to its first difference"},
      {"data:image/png base64," + pngText, noFormat, "no \";\" after the format"},
      {"data:image/png;base64 " + pngText, noFormat, "no \",\""},
      {"data:image/png;xbase64," + pngText, noFormat, "no word after \";\""},
      {"data:image;base64," + pngText, noFormat, "no \"/\""},
      {"data:image/;base64," + pngText, noFormat, "no format name"},
      {"data:image/portablenetworkgraphics;base64," + pngText, noFormat, "a name no format has"},
      {"data:image/png;base64," + withBlank, "Failed to decode .png image", "a blank inside the base64"},
      {"data:image/png;base64," + base64(jpeg), "Failed to decode .png image", "the bytes are not of the named format"},
      {"data:image/jpeg;base64," + pngText, "Failed to decode .jpeg image", "the same the other way round"},
      {"data:image/png;base64,", "Failed to decode .png image", "no bytes"},
      {"data:image/tga;base64,/GUKQQQQQQQQQQVM4BBBBBDg", "Failed to decode .tga image",
       "a TGA header that crashed the decoder"},
      {"data:image/bmp;base64,Qk0=", "Failed to decode .bmp image", "a BMP cut after its signature"},
      {"data:image/gif;base64," + pngText, "Failed to decode .gif image", "a format the loader does not know"},
      {"", noFormat, "no text"},
      // A file's name typed where the picture belongs is said to be one.
      {"/home/ana/button.png", kFileName, "a file's name"},
      {"~/button.png", kFileName, "a file's name in the home folder"},
  };
  for (const Case& c : cases) {
    std::string document =
        group({focusBlock(2, c.area), R"({"type": "echo", "id": 3, "props": {"message": ["after", true]}})"});
    std::vector<std::string> expected;
    if (c.failure == kFileName) {
      expected.push_back(std::string("g_algManager.echoMessage(") + kFileName + ",2,'Fail');");
    } else if (c.failure) {
      expected.push_back("g_algManager.echoMessage('" + std::string(c.failure) + "\\n',2,'Fail');");
    } else {
      expected = {notFound(2), after};
    }
    expected.push_back("g_algManager.onLaunchEnd(true);");
    EXPECT_EQ(runToEnd(document), expected) << c.why;
  }
}

// A focus block that holds a place (a recorded click that keeps its
// place) leads there only where the place shows its picture; elsewhere,
// and where the place shows something else, the click after it fails
// naming both blocks and clicks nothing.
TEST_F(FocusBlock, APlaceIsClickedOnlyWhereItShowsThePicture) {
  std::vector<uint8_t> png = encode(noiseImage(16, 16, 9), ".png");
  _show(png, {400, 300});
  auto placedFocus = [&](int x, int y) {
    return R"({"type": "focus", "id": 2, "props": {"area": [")" + dataUrl(png) + R"(", true], "place": [[)" +
           std::to_string(x) + "," + std::to_string(y) + R"(], true]}})";
  };
  std::vector<std::string> statements = runToEnd(group({placedFocus(408, 308), linkedClick(3, 2)}));
  EXPECT_EQ(_waitForClick(), clickAt(408, 308));
  EXPECT_EQ(statements, (std::vector<std::string>{foundAt(2, 408, 308), clickedAt(3, 408, 308),
                                                  "g_algManager.onLaunchEnd(true);"}));
  m_window->clear();
  statements = runToEnd(group({placedFocus(208, 308), linkedClick(3, 2)}));
  EXPECT_EQ(statements,
            (std::vector<std::string>{
                told(2, "_OTf('Block {0} did not find its picture at ({1}, {2}), where the recording saw it',2,208,"
                        "308)"),
                "g_algManager.echoMessage(_OTf('Block {0} cannot take a position from the result of block {1}',3,2),"
                "3,'Fail');",
                "g_algManager.onLaunchEnd(true);"}));
  ASSERT_TRUE(OInput::sendInput(MessageMouseMove, 10, 10));
  ASSERT_TRUE(OInput::sendInput(MessageDown, KeyRightMouseButton, 0));
  ASSERT_TRUE(OInput::sendInput(MessageUp, KeyRightMouseButton, 0));
  EXPECT_EQ(_waitForClick(), (std::vector<Button>{{3, true, 10, 10}, {3, false, 10, 10}}));
}

TEST_F(FocusBlock, AnAreaLinkedToAValueOfAnotherTypeIsAMismatch) {
  std::string document = group({R"({"type": "nothing", "id": 2})", R"({"type": "focus", "id": 3, "props": {"area": [2, false]}})",
                                R"({"type": "echo", "id": 4, "props": {"message": ["unreached", true]}})"});
  EXPECT_EQ(runToEnd(document),
            (std::vector<std::string>{"g_algManager.echoMessage(_OTf('Type mismatch: block {0} cannot use the result "
                                      "of block {1}',3,2),3,'Fatal');",
                                      "g_algManager.onLaunchEnd(true);"}));
}

}  // namespace
