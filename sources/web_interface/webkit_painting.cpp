#include "web_interface/webkit_painting.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The frames go to the window through shared memory, with no compositing
// on GL; Skia's tiles, should WebKit still composite, are painted without
// GL worker threads. And scroll bars stay drawn beside the content: overlay
// scroll bars, once shown, fade out over some seconds at one frame per
// display refresh, and on this path every frame is the whole view cleared,
// painted and copied to the window: for some seconds after a click into
// the editor, the program and its web process spent over a quarter of a
// processor on a page where nothing changed.
struct Variable {
  const char* name;
  const char* value;
};
const Variable kProcessorPainting[] = {
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    {"GTK_OVERLAY_SCROLLING", "0"},
};

// Mesa's reading of a boolean variable.
bool mesaTrue(const char* value) {
  if (!value) {
    return false;
  }
  for (const char* yes : {"1", "true", "y", "yes"}) {
    if (::strcasecmp(value, yes) == 0) {
      return true;
    }
  }
  return false;
}

bool openableRenderNode(const char* driFolder) {
  DIR* folder = ::opendir(driFolder);
  if (!folder) {
    return false;
  }
  bool found = false;
  while (dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, "renderD", 7) != 0) {
      continue;
    }
    std::string path = std::string(driFolder) + "/" + entry->d_name;
    if (::access(path.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

}  // namespace

bool OWebKitPainting::softwareGl(const char* driFolder) {
  return mesaTrue(std::getenv("LIBGL_ALWAYS_SOFTWARE")) || !openableRenderNode(driFolder);
}

void OWebKitPainting::choose() {
  static const bool chosen = [] {
    if (softwareGl()) {
      for (const Variable& variable : kProcessorPainting) {
        ::setenv(variable.name, variable.value, 0);
      }
    }
    return true;
  }();
  (void)chosen;
}
