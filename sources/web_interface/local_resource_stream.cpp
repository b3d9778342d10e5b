#include "web_interface/local_resource_stream.h"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.h"

namespace {

// What the worker asks the reader for at once, and how far it reads ahead
// of the page before it waits.
constexpr std::size_t kPiece = 1 << 20;
constexpr std::size_t kAhead = 8 << 20;

class ResourceFeed {
 public:
  ResourceFeed(OWebInterfaceSettings::ResourceReader read, void* context, std::string path)
      : m_read(read), m_context(context), m_path(std::move(path)), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_wakeFd < 0) {
      OLOG_ERROR("Cannot make the wake-up of the resource %s: %s", m_path.c_str(), std::strerror(errno));
    }
    m_worker = std::thread([this] { _work(); });
  }
  ~ResourceFeed() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_worker.join();
    if (m_wakeFd >= 0) {
      ::close(m_wakeFd);
    }
  }
  ResourceFeed(const ResourceFeed&) = delete;
  ResourceFeed& operator=(const ResourceFeed&) = delete;

  // Readable while the fd is: some bytes are there, or the end.
  int wakeFd() const { return m_wakeFd; }

  bool isReadable() {
    std::lock_guard lock(m_mutex);
    return _available() > 0 || m_ended;
  }

  // At most `count` bytes now; -1 when none are there yet.
  gssize take(void* buffer, gsize count) {
    std::lock_guard lock(m_mutex);
    std::size_t n = std::min<std::size_t>(count, _available());
    if (n == 0) {
      if (m_ended) {
        return 0;
      }
      _clearWake();
      return -1;
    }
    std::memcpy(buffer, m_bytes.data() + m_taken, n);
    m_taken += n;
    if (_available() == 0) {
      m_bytes.clear();
      m_taken = 0;
      if (!m_ended) {
        _clearWake();
      }
    }
    m_changed.notify_all();
    return static_cast<gssize>(n);
  }

  // Waits until take has something to say, or `cancellable` is cancelled.
  void waitReadable(GCancellable* cancellable) {
    std::unique_lock lock(m_mutex);
    while (_available() == 0 && !m_ended && !g_cancellable_is_cancelled(cancellable)) {
      m_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

 private:
  void _work() {
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
      {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stop || _available() < kAhead; });
        if (m_stop) {
          break;
        }
      }
      int size = static_cast<int>(piece.size());
      m_read(m_path.c_str(), piece.data(), &size, m_context);
      size = std::clamp(size, 0, static_cast<int>(piece.size()));
      std::lock_guard lock(m_mutex);
      // What was taken is given back before the buffer grows.
      m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_taken));
      m_taken = 0;
      m_bytes.insert(m_bytes.end(), piece.begin(), piece.begin() + size);
      m_ended = size == 0;
      _wake();
      m_changed.notify_all();
      if (m_ended) {
        return;
      }
    }
    // Dropped before the end: the reader may start over.
    OLOG_NOTICE("On response cancel");
    int size = 0;
    m_read(m_path.c_str(), nullptr, &size, m_context);
  }

  // Under m_mutex.
  std::size_t _available() const { return m_bytes.size() - m_taken; }
  void _wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
  }
  void _clearWake() {
    uint64_t value;
    [[maybe_unused]] ssize_t got = ::read(m_wakeFd, &value, sizeof value);
  }

  const OWebInterfaceSettings::ResourceReader m_read;
  void* const m_context;
  const std::string m_path;
  const int m_wakeFd;

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  std::vector<uint8_t> m_bytes;  // read; those from m_taken on not yet taken
  std::size_t m_taken = 0;
  bool m_ended = false;
  bool m_stop = false;

  std::thread m_worker;  // last: it starts once the rest stands
};

}  // namespace

struct _OLocalResourceStream {
  GInputStream parent;
  ResourceFeed* feed;
};

static void o_local_resource_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(OLocalResourceStream, o_local_resource_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, o_local_resource_stream_pollable_init))

namespace {

ResourceFeed& feedOf(gpointer stream) { return *O_LOCAL_RESOURCE_STREAM(stream)->feed; }

gssize readBlocking(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  ResourceFeed& feed = feedOf(stream);
  for (;;) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
      return -1;
    }
    gssize n = feed.take(buffer, count);
    if (n >= 0) {
      return n;
    }
    feed.waitReadable(cancellable);
  }
}

gssize readNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  gssize n = feedOf(stream).take(buffer, count);
  if (n < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "Not read yet");
  }
  return n;
}

gboolean canPoll(GPollableInputStream*) { return TRUE; }
gboolean isReadable(GPollableInputStream* stream) { return feedOf(stream).isReadable(); }

GSource* createSource(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* wake = g_unix_fd_source_new(feedOf(stream).wakeFd(), G_IO_IN);
  GSource* source = g_pollable_source_new_full(stream, wake, cancellable);
  g_source_unref(wake);
  return source;
}

void finalizeStream(GObject* object) {
  delete O_LOCAL_RESOURCE_STREAM(object)->feed;
  G_OBJECT_CLASS(o_local_resource_stream_parent_class)->finalize(object);
}

}  // namespace

static void o_local_resource_stream_class_init(OLocalResourceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeStream;
  G_INPUT_STREAM_CLASS(klass)->read_fn = readBlocking;
}

static void o_local_resource_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = canPoll;
  iface->is_readable = isReadable;
  iface->create_source = createSource;
  iface->read_nonblocking = readNonblocking;
}

static void o_local_resource_stream_init(OLocalResourceStream* stream) { stream->feed = nullptr; }

GInputStream* o_local_resource_stream_new(OWebInterfaceSettings::ResourceReader read, void* context,
                                          const std::string& path) {
  auto* stream = O_LOCAL_RESOURCE_STREAM(g_object_new(O_TYPE_LOCAL_RESOURCE_STREAM, nullptr));
  stream->feed = new ResourceFeed(read, context, path);
  return G_INPUT_STREAM(stream);
}
