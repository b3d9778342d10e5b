// The last keystrokes outlive every end of the program or of its page:
// 20 keys typed into a field at 30 ms a key, and 100 ms after the last one
// the program is killed, ended by SIGTERM or SIGHUP, loses its X server, or
// its page's web process is killed. The next start (or the page loaded
// again) offers all 20 keys, and Ctrl+S writes them. Once in a small
// document and once in one of 5 MB of pictures.
//
// On a busy machine the page may show a key later than 100 ms after it was
// typed, and a key it has not shown is nobody's to keep. So each end comes
// 100 ms after the last key or once that key is shown, whichever is later:
// for the web process's kill, once the page's field holds it; for the
// program's ends, once its journal holds it (the program writes what the
// page sends at once). How long that took is printed.

#include "program_editing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <filesystem>
#include <optional>

#include "noise_picture.h"
#include "qn_appdata/recovery_copies.h"
#include "support/private_x_server.h"
#include "support/program_folders.h"

// As editor_page_test.cpp: GLib's leaks need the slow unwinder to match
// their suppressions, and JavaScriptCore's objects go through our standard
// library.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __ubsan_default_options() { return "suppressions=" QN_SOURCE_DIR "/scripts/ubsan.supp"; }

namespace {

[[maybe_unused]] auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// Twenty keys, each its own character.
const std::string kTyped = "abcdefghij0123456789";
constexpr auto kKeyGap = std::chrono::milliseconds(30);
constexpr auto kEndAfterLastKey = std::chrono::milliseconds(100);


// A wait, the echo typed into (id 3) and, for a large one, focus blocks
// whose pictures make it 5 MB.
std::string documentOf(bool large) {
  std::string text = R"({"type": "group", "id": 1, "children": [)"
                     R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
                     R"({"type": "echo", "id": 3, "props": {"message": ["hi", true]}})";
  for (int i = 0; large && i < 3; ++i) {
    std::string picture = noisePictureBase64(800, 600, 7 + i);
    EXPECT_FALSE(picture.empty());
    text += R"(, {"type": "focus", "id": )" + std::to_string(4 + i) +
            R"(, "props": {"area": ["data:image/png;base64, )" + picture + R"(", true]}})";
  }
  return text + "]}";
}

// The echo's message as the saved file holds it.
std::string savedMessage(const std::string& document) {
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(document), nullptr, false);
  if (!saved.is_object()) {
    return "(no document)";
  }
  for (const nlohmann::json& child : saved["children"]) {
    if (child["id"] == 3) {
      return child["props"]["message"][0].get<std::string>();
    }
  }
  return "(no echo)";
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The count of UTF-16 code units of the UTF-8 `text`, as the page counts
// a text's characters.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    units += (c & 0xC0) != 0x80 ? 1 : 0;
    units += c >= 0xF0 ? 1 : 0;
  }
  return units;
}

// Whether a journal of the kept copies holds the echo's message with every
// key, as its whole value or as the last key typed at the end of `before`
// and the keys before it.
bool journalHoldsAllKeys(const std::string& before = "hi", const std::string& typed = kTyped) {
  const std::string message = nlohmann::json(before + typed).dump();
  // A last key taken back removes one character at the end.
  const std::string lastKey = typed.empty() ? "\t~" + std::to_string(utf16Length(before)) + " 1\t\"\"\n"
                                            : "\t~" + std::to_string(utf16Length(before + typed) - 1) + " 0\t" +
                                                  nlohmann::json(typed.substr(typed.size() - 1)).dump() + "\n";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(OQNAppData::getRecoveryFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".journal") != 0) {
      continue;
    }
    const std::string journal = readFileOrMissing(entry.path().string());
    if (journal.find(message) != std::string::npos || journal.ends_with(lastKey)) {
      return true;
    }
  }
  return false;
}

// True once the echo holds `message`; else what it holds, for the report.
std::string echoHolds(const std::string& message) {
  return "(Editor.node(3) !== null && Editor.node(3).props.message[0] === " + jsString(message) +
         ") || 'the echo holds ' + JSON.stringify(Editor.node(3) && Editor.node(3).props)";
}
const std::string kAllKeys = echoHolds("hi" + kTyped);

void offersAllKeysAndSavesThem(const std::string& document, const std::string& why,
                               const std::string& allKeys = kAllKeys) {
  NextStart next;
  OAppQuennelTestAccess::setArgs(next.app(), {"quennel", document});
  next.run({
      Step{"the typed text is offered", "", 0, nullptr,
           "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf(" + jsString(why) + ") >= 0"},
      clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length && (" + allKeys + ")"),
      keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
}

enum class End { KillProgram, Terminate, HangUp, Quit, KillServer };

struct ProgramCase {
  const char* name;
  End end;
};

const ProgramCase kProgramCases[] = {
    {"kill -9 of the program", End::KillProgram},
    {"SIGTERM", End::Terminate},
    {"SIGHUP", End::HangUp},
    // Ctrl+\ in the shell that started it.
    {"SIGQUIT", End::Quit},
    {"the X server's death", End::KillServer},
};

// The real program on a server of its own: the echo's message field gets
// the keys, and the program ends as `c` says 100 ms after the last.
// `before`: the text the field holds, which the keys follow; in a script's
// code (a text area) when `script`.
void typeThenEnd(const ProgramCase& c, const std::string& document, const std::string& before = "hi",
                 bool script = false) {
  PrivateXServer server({"-screen", "0", "1280x1024x24", "-noreset"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ProgramEditing editing(document, ProgramRun::Output::File, server.display());
  ASSERT_TRUE(editing.program().started());
  // Down twice selects the echo, Enter goes to its first field (the kind
  // of the message), Tab to the message's text. A script's first field is
  // the kind of its code, then the code.
  ASSERT_TRUE(editing.reach({XK_Down, XK_Down, XK_Return, XK_Tab}));
  ServerKeyboard& keyboard = editing.keyboard();
  if (script) {
    keyboard.chord(XK_Control_L, XK_End);
  } else {
    keyboard.press(XK_End);
  }
  // The first key marks the document unsaved: the field has the keys.
  ASSERT_TRUE(editing.type(kTyped.substr(0, 1)));
  for (std::size_t i = 1; i < kTyped.size(); ++i) {
    std::this_thread::sleep_for(kKeyGap);
    keyboard.type(kTyped.substr(i, 1));
  }
  const Clock::time_point lastKey = Clock::now();
  ASSERT_TRUE(editing.waitUntilKept("the last key", [&] { return journalHoldsAllKeys(before); }));
  std::printf("%s: the journal held the last key %.0f ms after it was typed\n", c.name, millisecondsSince(lastKey));
  std::this_thread::sleep_until(lastKey + kEndAfterLastKey);
  keyboard.close();
  switch (c.end) {
    case End::KillProgram:
      editing.end(SIGKILL);
      break;
    case End::Terminate:
      editing.end(SIGTERM);
      break;
    case End::HangUp:
      editing.end(SIGHUP);
      break;
    case End::Quit:
      editing.end(SIGQUIT);
      break;
    case End::KillServer:
      server.kill();
      EXPECT_EQ(editing.program().waitForExit(), 1) << editing.program().both();
      break;
  }
}

class KeystrokesKept : public EditorPage {
 protected:
  // When the last key of the web process's case was typed.
  static inline Clock::time_point s_lastKey;

  // Every end of the program, then the page's web process killed.
  void everyEnd(bool large) {
    const std::string text = documentOf(large);
    std::printf("document of %zu bytes\n", text.size());
    for (const ProgramCase& c : kProgramCases) {
      SCOPED_TRACE(c.name);
      removeProgramFolders();
      writeFile(m_document, text);
      writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
      typeThenEnd(c, m_document);
      if (HasFatalFailure()) {
        return;
      }
      EXPECT_EQ(readFileOrMissing(m_document), text) << "not saved by itself";
      offersAllKeysAndSavesThem(m_document, "ended before");
      EXPECT_EQ(savedMessage(m_document), "hi" + kTyped);
    }
    SCOPED_TRACE("kill -9 of the web process");
    removeProgramFolders();
    writeFile(m_document, text);
    typeThenKillTheWebProcess();
    EXPECT_EQ(savedMessage(m_document), "hi" + kTyped);
  }

  // In this process's own editor: the keys go one every 30 ms from the main
  // loop, which meanwhile hands them to the page, and 100 ms after the last
  // the web process is killed.
  void typeThenKillTheWebProcess() {
    OAppQuennelTestAccess::state(m_app).set("current_file", m_document);
    const std::string field = prop("message", "textarea.txt");
    drive({
        Step{"page ready", "", 0, nullptr, "Editor.count() >= 2 && Editor.dirty === false"},
        clickOn("select echo", block("echo"), "Editor.selectedId === 3"),
        Step{"focus the message", field, 0, [](int x, int y) { click(x, y); },
             "$(" + jsString(field) + ").first().is(':focus')"},
        Step{"type", "", 0,
             [](int, int) {
               press({KeyEnd});
               static std::size_t next;
               next = 0;
               g_timeout_add(kKeyGap.count(), [](gpointer) -> gboolean {
                 typeText(kTyped.substr(next++, 1));
                 if (next < kTyped.size()) {
                   return G_SOURCE_CONTINUE;
                 }
                 s_lastKey = Clock::now();
                 return G_SOURCE_REMOVE;
               }, nullptr);
             },
             "$(" + jsString(field) + ").first().val() === " + jsString("hi" + kTyped)},
        Step{"the web process dies 100 ms after the last key, or once it shows", "", 0,
             [](int, int) {
               std::printf("the page showed the last key %.0f ms after it was typed\n", millisecondsSince(s_lastKey));
               auto wait = std::chrono::ceil<std::chrono::milliseconds>(s_lastKey + kEndAfterLastKey - Clock::now());
               g_timeout_add(static_cast<guint>(std::max<int64_t>(0, wait.count())), [](gpointer) -> gboolean {
                 EXPECT_TRUE(killWebProcess());
                 return G_SOURCE_REMOVE;
               }, nullptr);
             },
             "$('.recovery-offer').is(':visible') && $('.recovery-offer').text().indexOf('stopped unexpectedly') >= 0"},
        clickOn("restore", ".ui-dialog .ui-button.primary", "!$('.recovery-offer').length && (" + kAllKeys + ")"),
        keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
    });
  }
};

TEST_F(KeystrokesKept, InASmallDocument) { everyEnd(false); }

// Block ids beyond what the page holds exactly (the two read as one 64-bit
// id by the program): the keys typed into the first echo outlive a kill,
// and are saved in that echo, not in the other.
TEST_F(KeystrokesKept, InADocumentWhoseIdsAreBeyond64Bits) {
  const std::string text = R"({"type": "group", "id": 1, "children": [)"
                           R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
                           R"({"type": "echo", "id": 100000000000000000000, "props": {"message": ["hi", true]}},)"
                           R"({"type": "echo", "id": 200000000000000000000, "props": {"message": ["other", true]}}]})";
  writeFile(m_document, text);
  writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
  typeThenEnd(kProgramCases[0], m_document);
  if (HasFatalFailure()) {
    return;
  }
  offersAllKeysAndSavesThem(m_document, "ended before",
                            "Editor.root.children[1].props.message[0] === " + jsString("hi" + kTyped) +
                                " && Editor.root.children[2].props.message[0] === 'other'");
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  ASSERT_TRUE(saved.is_object() && saved["children"].size() == 3) << readFileOrMissing(m_document);
  EXPECT_EQ(saved["children"][1]["props"]["message"][0], "hi" + kTyped);
  EXPECT_EQ(saved["children"][2]["props"]["message"][0], "other");
  EXPECT_NE(saved["children"][1]["id"], saved["children"][2]["id"]);
  for (const nlohmann::json& child : saved["children"]) {
    EXPECT_TRUE(child["id"].is_number_integer()) << child["id"].dump();
  }
}

// A document whose file is dated before 1970 (unpacked from an old archive
// with its dates): its copy is offered after a kill like any other, not
// set aside as one that cannot be read.
TEST_F(KeystrokesKept, OfADocumentDatedBefore1970) {
  removeProgramFolders();
  writeFile(m_document, documentOf(false));
  writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {-18446400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, m_document.c_str(), times, 0), 0);
  typeThenEnd(kProgramCases[0], m_document);
  if (HasFatalFailure()) {
    return;
  }
  unsigned copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(OQNAppData::getRecoveryFolder())) {
    if (entry.path().extension() == ".qnrecovery") {
      ++copies;
      std::printf("the kept copy begins %s\n", readFileOrMissing(entry.path()).substr(0, 80).c_str());
    }
  }
  EXPECT_EQ(copies, 1u);
  offersAllKeysAndSavesThem(m_document, "ended before");
  EXPECT_EQ(savedMessage(m_document), "hi" + kTyped);
}

// A kill while the program makes a new copy durable (its fsync takes tens
// of milliseconds) leaves that copy whole under its temporary name, newer
// than the copy in place and its journal: the next start offers it.
TEST_F(KeystrokesKept, ANewCopyLeftWholeByAKillBeforeItsRenameIsOffered) {
  removeProgramFolders();
  const std::string text = documentOf(false);
  writeFile(m_document, text);
  writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
  typeThenEnd(kProgramCases[0], m_document);
  if (HasFatalFailure()) {
    return;
  }
  std::string copyFile;
  for (const auto& entry : std::filesystem::directory_iterator(OQNAppData::getRecoveryFolder())) {
    if (entry.path().extension() == ".qnrecovery") {
      copyFile = entry.path().string();
    }
  }
  std::optional<OQNAppData::RecoveryCopies::Copy> kept = OQNAppData::RecoveryCopies::parse(readFileOrMissing(copyFile));
  ASSERT_TRUE(kept.has_value()) << copyFile;
  // What the page sent next, as the writer left it when the kill came.
  const std::string more = "hi" + kTyped + " and more";
  std::string newer = text;
  const std::string before = R"("message": ["hi", true])";
  newer.replace(newer.find(before), before.size(), R"("message": [")" + more + R"(", true])");
  kept->text = newer;
  kept->token = std::string(32, 'e');
  const std::string temporary = copyFile + ".tmp";
  writeFile(temporary, OQNAppData::RecoveryCopies::format(*kept));
  std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::last_write_time(temporary, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(1));
  offersAllKeysAndSavesThem(m_document, "ended before", echoHolds(more));
  EXPECT_EQ(savedMessage(m_document), more);
}

TEST_F(KeystrokesKept, InADocumentOf5MBOfPictures) { everyEnd(true); }

// One thread per core that only burns the processor, while it lives.
class CpuBurners {
 public:
  CpuBurners() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      m_threads.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!m_stop.load(std::memory_order_relaxed)) {
          spin = spin + 1;
        }
      });
    }
  }
  ~CpuBurners() {
    m_stop = true;
    for (std::thread& thread : m_threads) {
      thread.join();
    }
  }

 private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

// A window's pixels as the X server shows them.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture pictureOf(Display* display, Window window) {
  Picture picture;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) {
    return picture;
  }
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) {
    return picture;
  }
  picture.width = attributes.width;
  picture.height = attributes.height;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = static_cast<uint32_t>(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return picture;
}

// Rows `top` to `bottom` of the message's field, as the first key typed
// into it showed them.
struct Band {
  int top = 0;
  int bottom = -1;
  int left = 0;
};

// The rightmost column of the band where `now` differs from `base` (the
// field before the keys): how far the typed text reaches on the screen,
// the caret with it; -1 where nothing differs.
int reach(const Picture& base, const Picture& now, const Band& band) {
  if (now.width != base.width || now.height != base.height) {
    return -1;
  }
  for (int x = base.width - 1; x >= band.left; --x) {
    for (int y = band.top; y <= band.bottom; ++y) {
      if (now.at(x, y) != base.at(x, y)) {
        return x;
      }
    }
  }
  return -1;
}

// The band of the message's field: of the rows that `after` changed in
// the right half of the window (the property panel; the tree's line of the
// echo changes on the left), the run of rows around the change farthest to
// the right. A caret's blink changes a column alone: a glyph is wider.
std::optional<Band> bandOfChange(const Picture& before, const Picture& after) {
  if (before.width != after.width || before.height != after.height || before.width == 0) {
    return std::nullopt;
  }
  int rightmost = -1, rowOfIt = -1, leftmost = before.width;
  for (int y = 0; y < before.height; ++y) {
    for (int x = before.width / 2; x < before.width; ++x) {
      if (before.at(x, y) != after.at(x, y)) {
        leftmost = std::min(leftmost, x);
        if (x > rightmost) {
          rightmost = x;
          rowOfIt = y;
        }
      }
    }
  }
  if (rightmost < 0 || rightmost - leftmost < 4) {
    return std::nullopt;
  }
  auto rowChanged = [&](int y) {
    for (int x = before.width / 2; x < before.width; ++x) {
      if (before.at(x, y) != after.at(x, y)) {
        return true;
      }
    }
    return false;
  };
  Band band;
  band.top = band.bottom = rowOfIt;
  while (band.top > 0 && rowChanged(band.top - 1)) {
    --band.top;
  }
  while (band.bottom + 1 < before.height && rowChanged(band.bottom + 1)) {
    ++band.bottom;
  }
  band.left = before.width / 2;
  return band;
}

// On a machine as busy as it can be (a burner per core), keys typed into
// the echo's message 30 ms apart, and 100 ms after the last a kill -9 of
// the program: the keys that had reached the screen by then are all in
// what the next start restores. What reached the screen is told by how far
// the field's text reaches in the window's picture taken just before the
// kill, against how far it reached with each count of keys, typed one by
// one before the burners began (and taken back).
TEST_F(KeystrokesKept, UnderLoadEveryKeyThatReachedTheScreenIsKept) {
  // Wide letters: a key missing shortens the text by more than a caret.
  const std::string wide = "MWMWMWMWMWMWMWMWMWMW";
  removeProgramFolders();
  writeFile(m_document, documentOf(false));
  writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
  std::size_t seenKeys = 0;
  {
    PrivateXServer server({"-screen", "0", "1280x1024x24", "-noreset"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ProgramEditing editing(m_document, ProgramRun::Output::File, server.display());
    ASSERT_TRUE(editing.program().started());
    ASSERT_TRUE(editing.reach({XK_Down, XK_Down, XK_Return, XK_Tab, XK_End}));
    ServerKeyboard& keyboard = editing.keyboard();
    Display* display = keyboard.display();
    // The document unsaved first: the status bar says so once, not at a key
    // measured.
    ASSERT_TRUE(editing.type("z"));
    keyboard.press(XK_BackSpace);
    ASSERT_TRUE(editing.waitUntilKept("the key taken back", [] {
      return journalHoldsAllKeys("hi", "") || keptCopies().find(R"("message": ["hi", true])") != std::string::npos;
    }));
    const Window window = topLevelTitled(display, "\u25CF macro.qnsc \u2014 Quennel");
    ASSERT_NE(window, 0u);
    // The picture of the window with "hi" in the field, once it stays: two
    // pictures one after the other the same but for the caret's blink.
    Picture base = pictureOf(display, window);
    ASSERT_TRUE(editing.waitUntilKept("a steady picture", [&] {
      Picture next = pictureOf(display, window);
      std::size_t differing = 0;
      for (std::size_t i = 0; i < next.pixels.size() && i < base.pixels.size(); ++i) {
        differing += next.pixels[i] != base.pixels[i] ? 1 : 0;
      }
      base = std::move(next);
      return !base.pixels.empty() && differing < 40;
    }));
    // Each count of keys, typed one at a time: how far the text reaches.
    std::optional<Band> band;
    std::vector<int> reaches{-1};
    for (std::size_t k = 1; k <= wide.size(); ++k) {
      keyboard.type(wide.substr(k - 1, 1));
      Picture now;
      ASSERT_TRUE(editing.waitUntilKept("key " + std::to_string(k) + " on the screen", [&] {
        now = pictureOf(display, window);
        if (!band) {
          band = bandOfChange(base, now);
          return band.has_value();
        }
        return reach(base, now, *band) > reaches.back() + 3;
      }));
      reaches.push_back(reach(base, now, *band));
    }
    std::printf("the text reaches, by keys: ");
    for (int x : reaches) {
      std::printf("%d ", x);
    }
    std::printf("\n");
    for (std::size_t k = 0; k < wide.size(); ++k) {
      keyboard.press(XK_BackSpace);
    }
    ASSERT_TRUE(editing.waitUntilKept("the keys taken back",
                                      [&] { return reach(base, pictureOf(display, window), *band) <= reaches[1] - 3; }));
    Clock::time_point lastKey;
    Picture seen;
    {
      CpuBurners burners;
      for (std::size_t i = 0; i < wide.size(); ++i) {
        if (i > 0) {
          std::this_thread::sleep_for(kKeyGap);
        }
        keyboard.type(wide.substr(i, 1));
      }
      lastKey = Clock::now();
      std::this_thread::sleep_until(lastKey + kEndAfterLastKey);
      // What the person sees as the kill comes: the picture is taken first.
      seen = pictureOf(display, window);
      keyboard.close();
      editing.end(SIGKILL);
    }
    const int seenReach = reach(base, seen, *band);
    while (seenKeys < wide.size() && reaches[seenKeys + 1] <= seenReach + 2) {
      ++seenKeys;
    }
    std::printf("under load: the screen showed %zu of %zu keys at the kill (its text reaching %d)\n", seenKeys,
                wide.size(), seenReach);
  }
  NextStart next;
  OAppQuennelTestAccess::setArgs(next.app(), {"quennel", m_document});
  next.run({
      Step{"the typed text is offered", "", 0, nullptr, "$('.recovery-offer').is(':visible')"},
      clickOn("restore", ".ui-dialog .ui-button.primary",
              "!$('.recovery-offer').length && (window.testKept = Editor.node(3).props.message[0]) !== undefined"),
      Step{"every key seen is there", "", 0, nullptr,
           "(function () { var kept = String(window.testKept); return kept.indexOf(" +
               jsString("hi" + wide.substr(0, seenKeys)) + ") === 0 || 'restored: ' + kept; })()"},
      keys("Ctrl+S writes it", {KeyLeftCtrl, KeyS}, "Editor.dirty === false"),
  });
  EXPECT_EQ(next.stepsDone(), 4u) << "every step done";
  std::printf("restored: \"%s\"\n", savedMessage(m_document).c_str());
}

// Keys typed at the end of a Lua script of 1.5 MB, with characters of two,
// three and four bytes in it, each journaled as the characters it added
// rather than the whole script (which, past the journal's limit, would also
// send the whole document at every key): a kill keeps every key, in its
// place.
TEST_F(KeystrokesKept, InAScriptOf1_5MB) {
  std::string before;
  for (int line = 1; before.size() < 1500000; ++line) {
    before += "local value_" + std::to_string(line) + " = 'h\u00e9llo \u20ac \U0001F600' -- line\n";
  }
  before += "-- hi";
  const std::string text = R"({"type": "group", "id": 1, "children": [)"
                           R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
                           R"({"type": "script", "id": 3, "props": {"script": [{"type": "lua", "content": )" +
                           nlohmann::json(before).dump() + R"(}, true]}}]})";
  removeProgramFolders();
  writeFile(m_document, text);
  writeFile(OQNAppData::getAppPath(OQNAppData::ProgramFolder::State, "state.json"), R"({"show_intro": false})");
  typeThenEnd(kProgramCases[0], m_document, before, true);
  if (HasFatalFailure()) {
    return;
  }
  // Its length and end here (the page's checks are kept short); the saved
  // file's text is compared whole below. The end is ASCII, on one line.
  const std::string typed = before + kTyped;
  const std::string end = typed.substr(typed.size() - 25);
  offersAllKeysAndSavesThem(
      m_document, "ended before",
      "(function () { var s = Editor.node(3) && Editor.node(3).props.script[0].content;"
      " return (typeof s === 'string' && s.length === " + std::to_string(utf16Length(typed)) +
          " && s.slice(-25) === " + jsString(end) + ") || 'the script holds ' + (typeof s === 'string' ?"
          " s.length + ' characters ending ' + JSON.stringify(s.slice(-30)) : String(s)); })()");
  nlohmann::json saved = nlohmann::json::parse(readFileOrMissing(m_document), nullptr, false);
  ASSERT_TRUE(saved.is_object() && saved["children"].size() == 2);
  const std::string content = saved["children"][1]["props"]["script"][0].value("content", "");
  EXPECT_TRUE(content == typed) << "the saved script has " << content.size() << " bytes, ending "
                                << content.substr(content.size() > 30 ? content.size() - 30 : 0);
}

}  // namespace
