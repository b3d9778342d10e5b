// A console run on a wlroots compositor, as a person starts it in a
// terminal of a sway session: the program plays on the compositor (never
// on an X display), types text that no key of a layout carries exactly into
// a Wayland-native GTK window, finds a picture on the compositor's screen
// and clicks it; and a run killed while it holds Shift leaves nothing held
// for the next text.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "support/program_run.h"
#include "support/sway_session.h"
#include "support/temp_dir.h"

namespace {

// A picture that nothing else on the screen shows: stripes of colour over
// a checkerboard.
std::string pictureDataUrl(const std::string& file) {
  constexpr int kSide = 40;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kSide, kSide);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      guchar* pixel = pixels + y * stride + x * 3;
      pixel[0] = static_cast<guchar>(x * 6);
      pixel[1] = static_cast<guchar>(y * 6);
      pixel[2] = ((x / 8 + y / 8) % 2) ? 255 : 30;
    }
  }
  gchar* png = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
  std::string url = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  g_free(png);
  return url;
}

class WlrootsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SwaySession::whyNot()) {
      GTEST_SKIP() << *why;
    }
    m_sway = std::make_unique<SwaySession>();
    ASSERT_TRUE(m_sway->started()) << m_sway->log();
    m_picture = m_sway->folder() + "/picture.png";
    m_pictureUrl = pictureDataUrl(m_picture);
    // A busy window: it learns of the run's keyboard late, as many do.
    m_window = std::make_unique<ProgramRun>(QN_TEXT_WINDOW, std::vector<std::string>{m_picture, "busy"},
                                            m_sway->clientEnvironment());
    ASSERT_TRUE(m_window->waitForOutput("drawn\n")) << m_window->both() << m_sway->log();
  }

  // Runs the document as `quennel <document> -console` in the session.
  std::unique_ptr<ProgramRun> start(const std::string& document) {
    std::string path = m_dir / ("run" + std::to_string(++m_runs) + ".qnsc");
    writeFile(path, document);
    std::vector<std::string> env = m_sway->clientEnvironment();
    env.push_back("HOME=" + m_dir.path());
    return std::make_unique<ProgramRun>(QN_PROGRAM, std::vector<std::string>{path, "-console"}, env);
  }

  // What the window said after the first `skip` bytes.
  std::string windowSaid(std::size_t skip = 0) const { return m_window->output().substr(skip); }

  // The first text that the window took (Return in its field) after the
  // first `skip` bytes of what it said; "<none>" when none came.
  std::string nextText(std::size_t skip) {
    std::string text;
    m_window->waitUntil([&] {
      std::string said = windowSaid(skip);
      std::size_t start = said.find("text: ");
      std::size_t end = start == std::string::npos ? start : said.find('\n', start);
      if (end == std::string::npos) {
        return false;
      }
      text = said.substr(start + 6, end - start - 6);
      return true;
    });
    return text.empty() ? "<none>" : text;
  }

  TempDir m_dir;
  std::unique_ptr<SwaySession> m_sway;
  std::unique_ptr<ProgramRun> m_window;
  std::string m_picture;
  std::string m_pictureUrl;
  int m_runs = 0;
};

TEST_F(WlrootsRun, TypesExactlyPressesReturnFindsThePictureAndClicksIt) {
  // The focus block looks until the picture is on the screen: the window
  // has drawn it, but the compositor shows it at its next frame.
  std::string document = R"({"type": "group", "id": 1, "children": [
    {"type": "type", "id": 2, "props": {"text": ["héllo 漢字 😀 ß→", true]}},
    {"type": "press", "id": 3, "props": {"key": ["Enter", true]}},
    {"type": "while", "id": 10, "children": [
      {"type": "not", "id": 11, "props": {"input": [13, false]}},
      {"type": "group", "id": 12, "children": [
        {"type": "focus", "id": 4, "props": {"area": [")" + m_pictureUrl + R"(", true]}},
        {"type": "and", "id": 13, "props": {"input1": [4, false], "input2": [true, true]}}]}]},
    {"type": "click", "id": 6, "props": {"position": [4, false], "duration": [0.1, true]}},
    {"type": "wheel", "id": 8, "props": {"delta": [1, true], "duration": [0, true]}},
    {"type": "wheel", "id": 9, "props": {"delta": [-1, true], "duration": [0, true]}},
    {"type": "echo", "id": 7, "props": {"message": ["done", true]}}]})";
  auto run = start(document);
  // The first key of the text too: the run's keyboard is new to the seat.
  EXPECT_EQ(nextText(0), "héllo 漢字 😀 ß→") << windowSaid();
  EXPECT_EQ(run->waitForExit(), 0) << run->both();
  EXPECT_EQ(run->output(), "Info (block 7): done\n") << run->both();
  // The one line that says where the run plays.
  EXPECT_TRUE(run->errors().starts_with("Plays on the Wayland desktop \"wayland-")) << run->errors();
  ASSERT_TRUE(m_window->waitForOutput("clicked\n")) << m_window->output() << run->both();
  // A notch away from the person is up.
  ASSERT_TRUE(m_window->waitForOutput("scrolled down\n")) << m_window->output();
  std::string said = windowSaid();
  std::size_t up = said.find("scrolled up\n");
  EXPECT_TRUE(up != std::string::npos && up < said.find("scrolled down\n")) << said;
}

TEST_F(WlrootsRun, AKillNineWhileHoldingShiftLeavesNothingHeldForTheNextText) {
  auto holder = start(R"({"type": "group", "id": 1, "children": [
    {"type": "hold", "id": 2, "props": {"key": ["Shift", true]}},
    {"type": "echo", "id": 3, "props": {"message": ["held", true]}},
    {"type": "wait", "id": 4, "props": {"duration": [600, true]}}]})");
  ASSERT_TRUE(holder->waitForOutput("held\n")) << holder->both();
  ASSERT_TRUE(m_window->waitForOutput("pressed Shift_L\n")) << m_window->output();
  std::size_t before = m_window->output().size();
  holder->signal(SIGKILL);
  holder->waitForExit();
  // The compositor let go of the key as the connection closed.
  ASSERT_TRUE(m_window->waitForOutput("released Shift_L\n")) << m_window->output();

  auto typist = start(R"({"type": "group", "id": 1, "children": [
    {"type": "type", "id": 2, "props": {"text": ["abc", true]}},
    {"type": "press", "id": 3, "props": {"key": ["Enter", true]}}]})");
  EXPECT_EQ(nextText(before), "abc") << windowSaid(before) << typist->both();
  EXPECT_EQ(typist->waitForExit(), 0) << typist->both();
  EXPECT_EQ(windowSaid(before).find("shifted"), std::string::npos) << windowSaid(before);
}

// Where no compositor answers, the run says so in one line and fails: it
// never falls back to an X display (an XWayland beside it would take the
// keys where no Wayland window sees them).
TEST(WaylandConsoleRun, ACompositorThatDoesNotAnswerIsNamedAndTheRunFails) {
  TempDir runtime;
  std::string document = runtime / "run.qnsc";
  writeFile(document, R"({"type": "type", "id": 1, "props": {"text": ["x", true]}})");
  ProgramRun run(QN_PROGRAM, {document, "-console"},
                 {"XDG_RUNTIME_DIR=" + runtime.path(), "WAYLAND_DISPLAY=wayland-9", "DISPLAY=:0", "HOME=" + runtime.path()});
  EXPECT_EQ(run.waitForExit(), 1) << run.both();
  std::string errors = run.errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("Cannot reach the Wayland compositor \"wayland-9\""), std::string::npos) << errors;
  EXPECT_EQ(run.output(), "");
}

}  // namespace
