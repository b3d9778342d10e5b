#pragma once
// Runs GLib's default main context, which carries the X events, timers and
// GTK of the windows layer, until a condition holds. Waits are generous and
// end on the condition, never on a time: the deadline only keeps a broken
// test from hanging.

#include <glib.h>

#include <chrono>
#include <functional>

#include "window/glib_ptr.h"

inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the loop now and then, so that the deadline is seen even when
  // nothing else happens.
  OGSourcePtr wake(g_timeout_source_new(20));
  g_source_set_callback(
      wake.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(wake.get(), nullptr);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return done();
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}
