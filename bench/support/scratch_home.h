#pragma once
// Benchmarks that start the page host or the whole program: WebKit's stores
// and the program's settings go to a scratch folder that lives as long as
// this object, never to the user's own; GTK runs on the X display.

#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "x11/x11.h"

class ScratchHome {
 public:
  ScratchHome() {
    char path[] = "/tmp/qn_bench_XXXXXX";
    if (!mkdtemp(path)) {
      std::perror("no scratch folder");
      return;
    }
    m_path = path;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      setenv(name, path, 1);
    }
  }
  ~ScratchHome() {
    if (!m_path.empty()) {
      std::filesystem::remove_all(m_path);
    }
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  bool ok() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

inline bool startGtkOnX() {
  OX11::init();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no X display\n");
    return false;
  }
  return true;
}
