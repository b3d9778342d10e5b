// Typing into a field of the editor, with the program behind the page, in
// a document of 5 KB beside one of 5 MB (mostly pictures), and into a Lua
// script of 1 KB beside one of 1.5 MB (the field itself large): the page's time
// for a keystroke (from the browser's edit of the field, as a person's key
// makes it, to the document's change, which has sent the change to the
// program) and the bytes the program writes for it (the write(2) bytes of
// the process, /proc/self/io "wchar"). The first keystroke after a clean
// state sends and writes the whole copy; the ones after it only their
// change. Manual time: the mean of the keystrokes after the first, typed at
// the field's end; a few more are typed at the end of its first line, where
// a text area would make the browser lay out again all that follows.
// Target: a keystroke in 5 MB costs the page and the disk about what it
// costs in 5 KB (ratios near 1), not the document's size; one in the 1.5 MB
// script costs the page at most 3 times one in the 1 KB script.
//
// And the CPU a key costs, pressed on the keyboard (XTest) into the script
// of 1 KB: the user and system time of this process and of its web process
// together, over the keys and until the page has taken the last, against
// the same keys into a bare page of the same host that holds only the code
// editor with the same script. Target: at most 1.5 times the bare page.
// Beside it, what the window drew for those keys: frames per key and the
// pixels of a frame, which tell a page that repaints the field typed into
// from one that repaints much of itself at every key.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/str_utils.h"
#include "installed_page.h"
#include "noise_picture.h"
#include "qn_appdata/appdata_folder.h"
#include "qn_main/app_quennel.h"
#include "support/figures_reporter.h"
#include "support/scratch_home.h"
#include "tests/support/web_process.h"
#include "web_interface/web_interface_webkit.h"
#include "window/input.h"
#include "window/key_codes.h"
#include "x11/x11.h"

namespace {

// Keystrokes an iteration types after its first, at the field's end; then
// at the end of its first line.
constexpr int kKeys = 100;
constexpr int kHeadKeys = 5;

// Bytes this process has handed to write(2) so far.
double bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") {
      return value;
    }
  }
  return 0;
}


// The echo typed into (id 3) after a wait, then blocks up to `bytes`:
// texts for the small one, pictures for the large one.
std::string documentOf(std::size_t bytes, bool pictures) {
  std::string text = R"({"type": "group", "id": 1, "children": [)"
                     R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
                     R"({"type": "echo", "id": 3, "props": {"message": ["hi", true]}})";
  for (int id = 4; text.size() < bytes; ++id) {
    text += pictures ? R"(, {"type": "focus", "id": )" + std::to_string(id) +
                           R"(, "props": {"area": ["data:image/png;base64, )" +
                           noisePictureBase64(800, 600, static_cast<uint32_t>(id)) + R"(", true]}})"
                     : R"(, {"type": "type", "id": )" + std::to_string(id) +
                           R"(, "props": {"text": ["Hello number )" + std::to_string(id) + R"(", true]}})";
  }
  return text + "]}";
}

// A wait, then the script typed into (id 3): Lua of about `bytes`.
std::string scriptDocumentOf(std::size_t bytes) {
  std::string lua;
  for (int line = 1; lua.size() < bytes; ++line) {
    lua += "local value_" + std::to_string(line) + " = math.floor(" + std::to_string(line) + " * 1.5) -- line\\n";
  }
  return R"({"type": "group", "id": 1, "children": [)"
         R"({"type": "wait", "id": 2, "props": {"duration": [1, true]}},)"
         R"({"type": "script", "id": 3, "props": {"script": [{"type": "lua", "content": ")" +
         lua + R"("}, true]}}]})";
}

// Opens the document, focuses the field of block 3 (FIELD) and types into it from
// the page's own script, timing each keystroke's handler; the program
// handles the page's messages in their order, so "bench_first" and
// "bench_done" come once it has written what the keystrokes before sent.
const char* const kTypeScript = R"(
(function () {
  var post = function (a) { window.webkit.messageHandlers.user_action.postMessage(a); };
  var selector = 'FIELD';
  Editor.select(3);
  // The code editor comes once its script has loaded.
  var whenShown = function (then) {
    if ($(selector).length) {
      then();
    } else {
      setTimeout(whenShown, 10, then);
    }
  };
  whenShown(function () {
    var field = $(selector).get(0);
    field.focus();
    // A text field, or the code editor whose content element `field` is.
    var code = window.CodeMirror ? CodeMirror.EditorView.findFromDOM(field) : null;
    var caretAt = function (lineEnd) {
      if (code) {
        var doc = code.state.doc;
        code.dispatch({ selection: { anchor: lineEnd ? doc.line(1).to : doc.length } });
      } else {
        field.setSelectionRange(field.value.length, field.value.length);
      }
    };
    // Typed as a person types: the browser edits the field at the caret, and
    // the key's time runs from before that edit to the document's change,
    // which has sent the change to the program by then.
    var changed = null;
    Editor.on('change', function () {
      if (changed) {
        changed(performance.now());
      }
    });
    var key = function () {
      return new Promise(function (resolve) {
        var start = performance.now();
        var late = setTimeout(function () { changed = null; resolve(NaN); }, 10000);
        changed = function (end) {
          changed = null;
          clearTimeout(late);
          resolve(end - start);
        };
        document.execCommand('insertText', false, 'x');
      });
    };
    var keys = function (count, sum) {
      return count === 0 ? Promise.resolve(sum) : key().then(function (ms) { return keys(count - 1, sum + ms); });
    };
    caretAt(false);
    post(['bench_start']);
    var total = 0;
    key().then(function (first) {
      post(['bench_first', String(first)]);
      return keys(KEYS, 0);
    }).then(function (sum) {
      total = sum;
      // A few more at the end of the first line, where a text area would
      // make the browser lay out again all that follows at every key.
      caretAt(true);
      return keys(HEAD_KEYS, 0);
    }).then(function (head) {
      post(['bench_done', String(total / KEYS), String(head / HEAD_KEYS)]);
    });
  });
})();
)";

// The next editor opens `path` first: the start document is the one last
// opened, and a copy a run before left would be offered in its place.
void openAtStart(const std::string& path) {
  std::filesystem::remove_all(OQNAppData::getAppDataPath("recovery"));
  std::filesystem::create_directories(OQNAppData::getAppDataFolder());
  std::ofstream(OQNAppData::getAppDataPath("state.json"))
      << R"({"show_intro": false, "current_file": ")" + path + R"("})";
}

// Posts ["bench_loaded"] once the document is in the page and drawn.
const char* const kWhenShown =
    "(function wait() { if (Editor.node(3)) { requestAnimationFrame(function () { "
    "window.webkit.messageHandlers.user_action.postMessage(['bench_loaded']); }); } "
    "else { setTimeout(wait, 10); } })();";

struct Typing {
  double firstMs = 0;
  double keyMs = 0;
  double firstBytes = 0;
  double keyBytes = 0;
  double headKeyMs = 0;
};

// One iteration: a new editor with the document open, then the typing.
Typing typeOnce(const std::string& path, const std::string& field) {
  struct Run {
    OWebInterfaceWebKit host;
    OAppQuennel app{&host};
    std::string script;
    Typing typing;
    double startBytes = 0;
    double firstBytes = 0;
  } run;
  run.script = kTypeScript;
  for (std::size_t at; (at = run.script.find("HEAD_KEYS")) != std::string::npos;) {
    run.script.replace(at, 9, std::to_string(kHeadKeys));
  }
  for (std::size_t at; (at = run.script.find("KEYS")) != std::string::npos;) {
    run.script.replace(at, 4, std::to_string(kKeys));
  }
  run.script.replace(run.script.find("FIELD"), 5, field);
  openAtStart(path);
  OWebInterfaceSettings settings;
  settings.messageContext = &run;
  settings.messageCallback = [](const std::vector<std::string>& args, void* data) {
    auto* self = static_cast<Run*>(data);
    if (args[0] == "bench_loaded") {
      self->host.exec(OWebInterfaceBase::ExecScript, self->script.c_str(), nullptr);
    } else if (args[0] == "bench_start") {
      self->startBytes = bytesWritten();
    } else if (args[0] == "bench_first") {
      self->firstBytes = bytesWritten();
      self->typing.firstMs = std::stod(args[1]);
      self->typing.firstBytes = self->firstBytes - self->startBytes;
    } else if (args[0] == "bench_done") {
      self->typing.keyMs = std::stod(args[1]);
      self->typing.headKeyMs = std::stod(args[2]);
      self->typing.keyBytes = (bytesWritten() - self->firstBytes) / kKeys;
      self->host.closeAll();
    } else {
      OAppQuennel::_onUiMessage(args, &self->app);
    }
    if (args[0] == "qn_app_ready") {
      self->host.exec(OWebInterfaceBase::ExecScript, kWhenShown, nullptr);
    }
  };
  run.host.run(&settings, nullptr);
  return run.typing;
}

std::string g_smallPath;
std::string g_largePath;
std::string g_smallScriptPath;
std::string g_largeScriptPath;

const char* const kMessageField = "#props .prop[data-key=\"message\"] textarea.txt";
const char* const kScriptField = "#props .prop[data-key=\"script\"] .code-text";

// An iteration's figures by counter name; the first, in milliseconds, is
// also the iteration's time.
using Figures = std::vector<std::pair<std::string, double>>;

// The iterations of a benchmark: `once` at each, and the counters the
// means of its figures.
void iterate(benchmark::State& state, const std::function<Figures()>& once) {
  std::map<std::string, double> sums;
  for (auto _ : state) {
    Figures figures = once();
    state.SetIterationTime(figures.front().second / 1000);
    for (const auto& [name, value] : figures) {
      sums[name] += value;
    }
  }
  for (const auto& [name, sum] : sums) {
    state.counters[name] = sum / static_cast<double>(state.iterations());
  }
}

void measure(benchmark::State& state, const std::string& path, const std::string& field) {
  iterate(state, [&] {
    Typing typing = typeOnce(path, field);
    return Figures{{"key_ms", typing.keyMs},
                   {"first_key_ms", typing.firstMs},
                   {"first_key_bytes", typing.firstBytes},
                   {"bytes_per_key", typing.keyBytes},
                   {"head_key_ms", typing.headKeyMs}};
  });
}

// Seconds of CPU (user and system, every thread) that process `pid` has
// used so far; 0 when it cannot be read.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  // After the name: state, then fields 4 to 13, then utime and stime.
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      utime = std::stod(field);
    } else if (i == 15) {
      stime = std::stod(field);
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the window drew of the page while keys were pressed: the frames
// and the pixels they covered, as GTK hands the view each one to draw.
struct Painted {
  double frames = 0;
  double pixels = 0;
  gulong handler = 0;
  GtkWidget* view = nullptr;
};

gboolean countDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* painted = static_cast<Painted*>(data);
  cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(cr);
  if (rects->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < rects->num_rectangles; ++i) {
      painted->pixels += rects->rectangles[i].width * rects->rectangles[i].height;
    }
  }
  cairo_rectangle_list_destroy(rects);
  painted->frames += 1;
  return FALSE;
}

void findView(GtkWidget* widget, gpointer data) {
  auto* painted = static_cast<Painted*>(data);
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    painted->view = widget;
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), findView, data);
  }
}

// Counts what the page's view draws from now on, until stopped.
void countPainting(Painted& painted) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at && !painted.view; at = at->next) {
    findView(GTK_WIDGET(at->data), &painted);
  }
  g_list_free(windows);
  if (painted.view) {
    painted.handler = g_signal_connect(painted.view, "draw", G_CALLBACK(countDraw), &painted);
  }
}

void stopCounting(Painted& painted) {
  if (painted.view && painted.handler) {
    g_signal_handler_disconnect(painted.view, painted.handler);
    painted.handler = 0;
  }
}

// Keys pressed into the code editor in one iteration, one every
// kKeyGapMs: about as fast as a person types quickly.
constexpr int kPressedKeys = 150;
constexpr guint kKeyGapMs = 60;

// A page of the host that holds only the code editor, as the editor page
// makes it, with the script of 1 KB (SCRIPT, a JSON string).
const char* const kBarePage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="styles.css"><script src="codemirror.js"></script>
<script src="code_extensions.js"></script></head>
<body><div class="code-area" id="code" style="width: 430px; height: 340px"></div><script>
var view = new CodeMirror.EditorView({
  parent: document.getElementById('code'),
  state: CodeMirror.EditorState.create({ doc: SCRIPT, extensions: CODE_EXTENSIONS })
});
view.contentDOM.classList.add('code-text');
window.webkit.messageHandlers.user_action.postMessage(['bench_loaded']);
</script></body></html>)";

// The bare page's editor has what the editor page's has, but for its
// listeners: the very extensions the page makes (code_extensions.js: the
// Lua language and its highlighting, search, brackets, special characters,
// line numbers, history, keys, wrapping lines), and the size of the area
// in the editor's window.
const char* const kBareExtensions = "codeEditorExtensions('lua', null)";

// Once the page is loaded: the middle of the code editor, posted as
// ["bench_at", x, y] once it is shown.
const char* const kLocateScript = R"(
(function () {
  if (window.Editor) {
    Editor.select(3);
  }
  var wait = function () {
    var field = document.querySelector('.code-text');
    if (!field) {
      setTimeout(wait, 10);
      return;
    }
    requestAnimationFrame(function () {
      var r = field.getBoundingClientRect();
      window.webkit.messageHandlers.user_action.postMessage(['bench_at', String(Math.round(r.left + r.width / 2)),
        String(Math.round(r.top + Math.min(r.height / 2, 40)))]);
    });
  };
  wait();
})();
)";

// Asks the page for the length of the code editor's text, which comes
// back as ["bench_length", N].
const char* const kLengthScript =
    "window.webkit.messageHandlers.user_action.postMessage(['bench_length', "
    "String(CodeMirror.EditorView.findFromDOM(document.querySelector('.code-text')).state.doc.length)]);";

// One iteration: the page (the editor with the script open, or the bare
// code editor), a click into the code, then the keys; the CPU per key in
// milliseconds.
struct KeyCost {
  double cpuMs = 0;
  double framesPerKey = 0;
  double pixelsPerFrame = 0;
};

KeyCost costOfKeys(bool editorPage, const std::string& path) {
  struct Run {
    bool editorPage = true;
    OWebInterfaceWebKit host;
    OAppQuennel app{&host};
    std::string barePage;
    int keysLeft = kPressedKeys;
    long lengthBefore = -1;
    double cpuBefore = 0;
    KeyCost cost;
    pid_t webProcess = 0;
    Painted painted;

    double cpuNow() const { return cpuSeconds(getpid()) + cpuSeconds(webProcess); }

    void askLength() { host.exec(OWebInterfaceBase::ExecScript, kLengthScript, nullptr); }

    void askLengthIn(guint ms) {
      g_timeout_add(
          ms,
          [](gpointer data) -> gboolean {
            static_cast<Run*>(data)->askLength();
            return G_SOURCE_REMOVE;
          },
          this);
    }

    // Clicks into the code, then presses the keys once the click is in.
    void start(int x, int y) {
      OX11DisplayPtr display = OX11::openDisplay();
      int rootX = 0, rootY = 0;
      Window child = 0;
      XTranslateCoordinates(display.get(), static_cast<Window>(host.getWindowHandle()),
                            DefaultRootWindow(display.get()), x, y, &rootX, &rootY, &child);
      OInput::sendInput(MessageMouseMove, rootX, rootY);
      OInput::sendInput(MessageDown, KeyLeftMouseButton, 0);
      OInput::sendInput(MessageUp, KeyLeftMouseButton, 0);
      askLengthIn(1000);
    }

    void pressKeys() {
      webProcess = findWebProcess();
      cpuBefore = cpuNow();
      countPainting(painted);
      g_timeout_add(
          kKeyGapMs,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<Run*>(data);
            OInput::sendInput(MessageDown, KeyX, 0);
            OInput::sendInput(MessageUp, KeyX, 0);
            if (--self->keysLeft > 0) {
              return G_SOURCE_CONTINUE;
            }
            self->askLength();
            return G_SOURCE_REMOVE;
          },
          this);
    }

    void onLength(long length) {
      if (lengthBefore < 0) {
        lengthBefore = length;
        pressKeys();
      } else if (length < lengthBefore + kPressedKeys) {
        askLengthIn(50);
      } else {
        cost.cpuMs = (cpuNow() - cpuBefore) * 1000 / kPressedKeys;
        stopCounting(painted);
        cost.framesPerKey = painted.frames / kPressedKeys;
        cost.pixelsPerFrame = painted.frames > 0 ? painted.pixels / painted.frames : 0;
        host.closeAll();
      }
    }
  } run;
  run.editorPage = editorPage;
  run.barePage = kBarePage;
  std::string script = scriptDocumentOf(1024);
  std::size_t from = script.find(R"("content": )") + 11;
  std::string text = script.substr(from, script.find(R"("}, true])") + 1 - from);
  run.barePage.replace(run.barePage.find("SCRIPT"), 6, text);
  run.barePage.replace(run.barePage.find("CODE_EXTENSIONS"), 15, kBareExtensions);
  openAtStart(path);
  OWebInterfaceSettings settings;
  settings.windowRect = {0, 0, 1000, 760};
  settings.messageContext = &run;
  settings.messageCallback = [](const std::vector<std::string>& args, void* data) {
    auto* self = static_cast<Run*>(data);
    if (args[0] == "bench_at") {
      self->start(std::stoi(args[1]), std::stoi(args[2]));
    } else if (args[0] == "bench_length") {
      self->onLength(std::stol(args[1]));
    } else if (!self->editorPage) {
      if (args[0] == "_created_") {
        self->host.exec(OWebInterfaceBase::ExecLoadPage, self->barePage.c_str(),
                        ("file://" + kSourceDir + "/apps/quennel/bare_code.htm").c_str());
      } else if (args[0] == "bench_loaded") {
        self->host.exec(OWebInterfaceBase::ExecScript, kLocateScript, nullptr);
      }
    } else if (args[0] == "bench_loaded") {
      self->host.exec(OWebInterfaceBase::ExecScript, kLocateScript, nullptr);
    } else {
      OAppQuennel::_onUiMessage(args, &self->app);
      if (args[0] == "qn_app_ready") {
        self->host.exec(OWebInterfaceBase::ExecScript, kWhenShown, nullptr);
      }
    }
  };
  run.host.run(&settings, nullptr);
  return run.cost;
}

void cpuOfKeys(benchmark::State& state, bool editorPage) {
  iterate(state, [&] {
    KeyCost cost = costOfKeys(editorPage, g_smallScriptPath);
    return Figures{{"cpu_ms_per_key", cost.cpuMs},
                   {"frames_per_key", cost.framesPerKey},
                   {"pixels_per_frame", cost.pixelsPerFrame}};
  });
}

void BM_KeyCpuScriptEditorPage(benchmark::State& state) { cpuOfKeys(state, true); }
void BM_KeyCpuBareCodeEditor(benchmark::State& state) { cpuOfKeys(state, false); }

void BM_Keystroke5KB(benchmark::State& state) { measure(state, g_smallPath, kMessageField); }
void BM_Keystroke5MB(benchmark::State& state) { measure(state, g_largePath, kMessageField); }
void BM_KeystrokeScript1KB(benchmark::State& state) { measure(state, g_smallScriptPath, kScriptField); }
void BM_KeystrokeScript1_5MB(benchmark::State& state) { measure(state, g_largeScriptPath, kScriptField); }

BENCHMARK(BM_Keystroke5KB)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_Keystroke5MB)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_KeystrokeScript1KB)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_KeystrokeScript1_5MB)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_KeyCpuScriptEditorPage)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
BENCHMARK(BM_KeyCpuBareCodeEditor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ScratchHome home;
  if (!home.ok()) {
    return 1;
  }
  const std::string scratch = home.path();
  g_smallPath = scratch + "/small.qnsc";
  std::ofstream(g_smallPath) << documentOf(5 * 1024, false);
  g_largePath = scratch + "/large.qnsc";
  std::ofstream(g_largePath) << documentOf(5 * 1024 * 1024, true);
  g_smallScriptPath = scratch + "/small_script.qnsc";
  std::ofstream(g_smallScriptPath) << scriptDocumentOf(1024);
  g_largeScriptPath = scratch + "/large_script.qnsc";
  std::ofstream(g_largeScriptPath) << scriptDocumentOf(1536 * 1024);
  std::printf("documents: %zu and %zu bytes; scripts: %zu and %zu bytes\n", std::filesystem::file_size(g_smallPath),
              std::filesystem::file_size(g_largePath), std::filesystem::file_size(g_smallScriptPath),
              std::filesystem::file_size(g_largeScriptPath));
  InstalledPage installed(scratch);
  if (!startGtkOnX()) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.withPair("BM_Keystroke5MB", "BM_Keystroke5KB", [](const auto& large, const auto& small) {
    std::printf("ratio keystroke 5 MB / 5 KB: page time %.2f, bytes written %.2f (target: near 1); "
                "first keystroke %.1f ms and %.0f bytes / %.1f ms and %.0f bytes\n",
                large.time / small.time, large.counter("bytes_per_key") / small.counter("bytes_per_key"),
                large.counter("first_key_ms"), large.counter("first_key_bytes"), small.counter("first_key_ms"),
                small.counter("first_key_bytes"));
  });
  reporter.withPair("BM_KeystrokeScript1_5MB", "BM_KeystrokeScript1KB", [](const auto& large, const auto& small) {
    std::printf("ratio keystroke in a 1.5 MB / 1 KB script: page time %.2f (%.3f ms / %.3f ms; target: at most 3), "
                "bytes written per key %.0f / %.0f; a key at the end of the first line %.3f ms / %.3f ms\n",
                large.time / small.time, large.time / 1000, small.time / 1000, large.counter("bytes_per_key"),
                small.counter("bytes_per_key"), large.counter("head_key_ms"), small.counter("head_key_ms"));
  });
  reporter.withPair("BM_KeyCpuScriptEditorPage", "BM_KeyCpuBareCodeEditor", [](const auto& page, const auto& bare) {
    std::printf("ratio CPU of a key pressed into a script, editor page / bare code editor: %.2f "
                "(%.2f ms / %.2f ms, program and web process; target: at most 1.5); frames per key %.2f / %.2f "
                "of %.0f / %.0f pixels\n",
                page.time / bare.time, page.time / 1000, bare.time / 1000, page.counter("frames_per_key"),
                bare.counter("frames_per_key"), page.counter("pixels_per_frame"), bare.counter("pixels_per_frame"));
  });
  benchmark::Shutdown();
  return 0;
}
