#pragma once
// A connection to the Wayland compositor named by $WAYLAND_DISPLAY, with the
// globals it announced and the outputs that make up its screen. Each user
// (the input of a run, a screen capturer) has a connection of its own, as
// each thread has its X connection: a connection's queue is dispatched by
// one thread at a time, so its owner guards it.
//
// Coordinates: the screen is the compositor's layout of its outputs, in
// logical pixels, from the top left output corner at (0, 0).

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <cstddef>

#include "frame/geometry.h"

class OWaylandConnection {
 public:
  struct Output {
    wl_output* output = nullptr;
    uint32_t name = 0;
    int x = 0;  // its place in the layout
    int y = 0;
    int width = 0;  // its current mode, in pixels
    int height = 0;
    int scale = 1;
  };

  // Connects and reads the globals and the outputs' places and sizes. Null
  // when no compositor answers; `why` then says so in a person's words.
  static std::unique_ptr<OWaylandConnection> open(std::string& why);
  ~OWaylandConnection();
  OWaylandConnection(const OWaylandConnection&) = delete;
  OWaylandConnection& operator=(const OWaylandConnection&) = delete;

  wl_display* display() const { return m_display; }
  // Whether the compositor offers a global of the interface.
  bool offers(const char* interfaceName) const;
  // Binds the compositor's global of the interface at the highest version
  // both sides know, at most `version`; null when it offers none.
  void* bind(const wl_interface* interface, uint32_t version);
  template <typename T>
  T* bind(const wl_interface* interface, uint32_t version) {
    return static_cast<T*>(bind(interface, version));
  }

  // The outputs as the compositor last described them.
  std::vector<Output> outputs() const;
  // The bounding box of the outputs; empty without any.
  ORectBase<int> screenRect() const;

  // Sends what is queued and waits until the compositor has handled it,
  // dispatching the events that came meanwhile. False once the connection
  // is broken (the compositor has gone).
  bool roundtrip();
  // Dispatches events until `done` holds, for at most `timeoutMs`; false
  // when the time ran out or the connection broke first.
  bool dispatchUntil(const std::function<bool()>& done, int timeoutMs);
  // True while the connection works.
  bool isAlive() const;

 private:
  OWaylandConnection() = default;
  struct Global {
    uint32_t name;
    std::string interface;
    uint32_t version;
  };
  static void _onGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  static void _onGlobalRemove(void* self, wl_registry* registry, uint32_t name);
  static const wl_registry_listener kRegistryListener;

  wl_display* m_display = nullptr;
  wl_registry* m_registry = nullptr;
  std::vector<Global> m_globals;
  // Each output's listener writes into its own entry, which stays put.
  std::vector<std::unique_ptr<Output>> m_outputs;
};

// Shared memory for wl_shm buffers: an anonymous file mapped into this
// process, handed to the compositor by its descriptor.
class OWaylandSharedMemory {
 public:
  // `size` bytes, zeroed; isValid() tells whether it could be had.
  explicit OWaylandSharedMemory(std::size_t size);
  ~OWaylandSharedMemory();
  OWaylandSharedMemory(const OWaylandSharedMemory&) = delete;
  OWaylandSharedMemory& operator=(const OWaylandSharedMemory&) = delete;

  bool isValid() const { return m_data != nullptr; }
  int fd() const { return m_fd; }
  std::size_t size() const { return m_size; }
  uint8_t* data() const { return m_data; }

 private:
  int m_fd = -1;
  std::size_t m_size = 0;
  uint8_t* m_data = nullptr;
};
