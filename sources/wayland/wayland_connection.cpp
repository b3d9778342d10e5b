/*
 * Keeps a Wayland connection's view of the registry current. _onGlobal records every global and
 * binds each wl_output at once, giving it a heap entry that its listener fills with position,
 * current mode and scale. _onGlobalRemove drops both again. open needs two round trips before that
 * state is complete. After that, offers, bind, outputs and screenRect read it, while roundtrip and
 * dispatchUntil read further events into it. OWaylandSharedMemory maps an anonymous memory file
 * for reading and writing and releases it in its destructor.
 */
#include "wayland/wayland_connection.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace {

// Only the position is kept; physical size, subpixel layout, make, model and transform are
// dropped.
void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t) {
  auto* output = static_cast<OWaylandConnection::Output*>(data);
  output->x = x;
  output->y = y;
}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // A mode event comes for each mode an output has; only the one flagged current describes what is
  // shown.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) {
    return;
  }
  auto* output = static_cast<OWaylandConnection::Output*>(data);
  output->width = width;
  output->height = height;
}

void onDone(void*, wl_output*) {}

void onScale(void* data, wl_output*, int32_t factor) {
  // A scale below 1 is stored as 1, so the divisions by scale in screenRect and elsewhere never
  // divide by zero.
  static_cast<OWaylandConnection::Output*>(data)->scale = std::max(1, factor);
}

// The last two slots, name and description, belong to a later version than the one bound in
// _onGlobal, so they are never called.
const wl_output_listener kOutputListener = {onGeometry, onMode, onDone, onScale, nullptr, nullptr};

}  // namespace

const wl_registry_listener OWaylandConnection::kRegistryListener = {&OWaylandConnection::_onGlobal,
                                                                    &OWaylandConnection::_onGlobalRemove};

std::unique_ptr<OWaylandConnection> OWaylandConnection::open(std::string& why) {
  // Read only for the messages; wl_display_connect(nullptr) looks the name up itself.
  const char* name = std::getenv("WAYLAND_DISPLAY");
  std::unique_ptr<OWaylandConnection> connection(new OWaylandConnection);
  connection->m_display = wl_display_connect(nullptr);
  if (!connection->m_display) {
    why = std::string("Cannot reach the Wayland compositor \"") + (name ? name : "") + "\": " + std::strerror(errno);
    return nullptr;
  }
  connection->m_registry = wl_display_get_registry(connection->m_display);
  wl_registry_add_listener(connection->m_registry, &kRegistryListener, connection.get());
  // The first round trip brings the globals (and binds the outputs), the
  // second the outputs' descriptions.
  if (!connection->roundtrip() || !connection->roundtrip()) {
    why = std::string("The Wayland compositor \"") + (name ? name : "") + "\" did not answer";
    return nullptr;
  }
  return connection;
}

OWaylandConnection::~OWaylandConnection() {
  // A null display means open failed before anything was created.
  if (!m_display) {
    return;
  }
  for (auto& output : m_outputs) {
    wl_output_destroy(output->output);
  }
  if (m_registry) {
    wl_registry_destroy(m_registry);
  }
  wl_display_disconnect(m_display);
}

void OWaylandConnection::_onGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface,
                                   uint32_t version) {
  auto* connection = static_cast<OWaylandConnection*>(self);
  // Globals are kept in the order announced, so bind takes the first one of an interface.
  connection->m_globals.push_back({name, interface, version});
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto output = std::make_unique<Output>();
    output->name = name;
    output->output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 2)));
    // The listener gets the Output's heap address, which stays valid as m_outputs grows because
    // the vector moves only the pointers.
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    connection->m_outputs.push_back(std::move(output));
  }
}

void OWaylandConnection::_onGlobalRemove(void* self, wl_registry*, uint32_t name) {
  auto* connection = static_cast<OWaylandConnection*>(self);
  std::erase_if(connection->m_globals, [&](const Global& global) { return global.name == name; });
  std::erase_if(connection->m_outputs, [&](const std::unique_ptr<Output>& output) {
    if (output->name != name) {
      return false;
    }
    // The proxy is destroyed before its entry is freed, so no later event can reach the freed
    // Output.
    wl_output_destroy(output->output);
    return true;
  });
}

bool OWaylandConnection::offers(const char* interfaceName) const {
  return std::any_of(m_globals.begin(), m_globals.end(),
                     [&](const Global& global) { return global.interface == interfaceName; });
}

void* OWaylandConnection::bind(const wl_interface* interface, uint32_t version) {
  for (const Global& global : m_globals) {
    if (global.interface == interface->name) {
      // Example: asking for 3 of a global announced at 4, whose client-side interface knows 2,
      // binds version 2.
      uint32_t agreed = std::min({version, global.version, static_cast<uint32_t>(interface->version)});
      return wl_registry_bind(m_registry, global.name, interface, agreed);
    }
  }
  return nullptr;
}

std::vector<OWaylandConnection::Output> OWaylandConnection::outputs() const {
  std::vector<Output> outputs;
  for (const auto& output : m_outputs) {
    // Copies, so callers hold a snapshot that later events do not change.
    outputs.push_back(*output);
  }
  return outputs;
}

ORectBase<int> OWaylandConnection::screenRect() const {
  ORectBase<int> box;
  bool any = false;
  for (const auto& output : m_outputs) {
    // Outputs without a current mode yet are skipped; with none left the default-constructed box
    // is returned.
    if (output->width <= 0 || output->height <= 0) {
      continue;
    }
    // Example: an output at (1920, 0) with a 3840×2160 mode and scale 2 spans 1920 to 3840 across
    // and 0 to 1080 down.
    ORectBase<int> own{output->x, output->y, output->x + output->width / output->scale,
                       output->y + output->height / output->scale};
    if (!any) {
      box = own;
      any = true;
      continue;
    }
    box = {std::min(box.left, own.left), std::min(box.top, own.top), std::max(box.right, own.right),
           std::max(box.bottom, own.bottom)};
  }
  return box;
}

bool OWaylandConnection::roundtrip() { return wl_display_roundtrip(m_display) >= 0; }

bool OWaylandConnection::dispatchUntil(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // Events already queued are dispatched and done is checked again before any blocking read.
    if (wl_display_dispatch_pending(m_display) < 0) {
      return false;
    }
    if (done()) {
      return true;
    }
    while (wl_display_prepare_read(m_display) != 0) {
      if (wl_display_dispatch_pending(m_display) < 0) {
        return false;
      }
    }
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(m_display);
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(m_display);
      return false;
    }
    pollfd entry{wl_display_get_fd(m_display), POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
      wl_display_cancel_read(m_display);
      // An interrupted poll tries again with the time left; a timeout or any other error ends the
      // wait with false.
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    if (wl_display_read_events(m_display) < 0) {
      return false;
    }
  }
  return true;
}

bool OWaylandConnection::isAlive() const { return wl_display_get_error(m_display) == 0; }

OWaylandSharedMemory::OWaylandSharedMemory(std::size_t size) {
  // The file is not inherited across exec, while its descriptor can still be sent to the
  // compositor; ftruncate fills the new length with zeros.
  m_fd = memfd_create("quennel-wayland", MFD_CLOEXEC);
  if (m_fd < 0) {
    OLOG_ERROR("Cannot make shared memory for the compositor: %s", std::strerror(errno));
    return;
  }
  if (ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
    OLOG_ERROR("Cannot size shared memory of %zu bytes: %s", size, std::strerror(errno));
    return;
  }
  // A shared mapping, so what either side writes is seen through the same file by the other.
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (data == MAP_FAILED) {
    OLOG_ERROR("Cannot map shared memory of %zu bytes: %s", size, std::strerror(errno));
    return;
  }
  // m_data is set only after every step succeeded, so isValid is false after any failure, while a
  // descriptor already made is still closed by the destructor.
  m_data = static_cast<uint8_t*>(data);
  m_size = size;
}

OWaylandSharedMemory::~OWaylandSharedMemory() {
  if (m_data) {
    munmap(m_data, m_size);
  }
  if (m_fd >= 0) {
    close(m_fd);
  }
}
