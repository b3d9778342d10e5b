#include "wayland/gnome/pipewire_frame_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "frame/frame_cpu.h"

struct OPipeWireFrameStream::Listeners {
  spa_hook stream{};
  pw_stream_events events{};
};

namespace {

void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// What we take: 32-bit pixels of any size, in either byte order; the
// compositor picks.
const spa_pod* videoFormats(spa_pod_builder* b) {
  spa_pod_frame object;
  spa_pod_frame choice;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(b, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
  for (uint32_t format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                          SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA}) {
    spa_pod_builder_id(b, format);
  }
  spa_pod_builder_pop(b, &choice);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(b, 1280, 1024);
  spa_pod_builder_rectangle(b, 1, 1);
  spa_pod_builder_rectangle(b, 16384, 16384);
  spa_pod_builder_pop(b, &choice);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(b, 60, 1);
  spa_pod_builder_fraction(b, 0, 1);
  spa_pod_builder_fraction(b, 360, 1);
  spa_pod_builder_pop(b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

// Buffers we can read in place: plain memory or a memory file PipeWire maps.
const spa_pod* readableBuffers(spa_pod_builder* b) {
  spa_pod_frame object;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(b, SPA_PARAM_BUFFERS_dataType, 0);
  spa_pod_builder_int(b, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

// The loop lock, held for the scope.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
  ~LoopLock() { pw_thread_loop_unlock(m_loop); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* m_loop;
};

}  // namespace

std::unique_ptr<OPipeWireFrameStream> OPipeWireFrameStream::connect(uint32_t nodeId,
                                                                    std::string* error) {
  initPipeWireOnce();
  std::unique_ptr<OPipeWireFrameStream> self(new OPipeWireFrameStream());
  self->m_loop = pw_thread_loop_new("qn-screen-cast", nullptr);
  if (!self->m_loop) {
    *error = "Cannot make PipeWire's loop";
    return nullptr;
  }
  self->m_context = pw_context_new(pw_thread_loop_get_loop(self->m_loop), nullptr, 0);
  if (!self->m_context || pw_thread_loop_start(self->m_loop) < 0) {
    *error = "Cannot start PipeWire's loop";
    return nullptr;
  }
  LoopLock lock(self->m_loop);
  self->m_core = pw_context_connect(self->m_context, nullptr, 0);
  if (!self->m_core) {
    *error = "Cannot reach PipeWire: " + std::string(strerror(errno));
    return nullptr;
  }
  self->m_stream = pw_stream_new(self->m_core, "quennel-screen",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                   "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!self->m_stream) {
    *error = "Cannot make a PipeWire stream";
    return nullptr;
  }
  self->m_listeners = std::make_unique<Listeners>();
  pw_stream_events& events = self->m_listeners->events;
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* why) {
    static_cast<OPipeWireFrameStream*>(data)->_onStateChanged(state, why);
  };
  events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    static_cast<OPipeWireFrameStream*>(data)->_onParamChanged(id, param);
  };
  events.process = [](void* data) { static_cast<OPipeWireFrameStream*>(data)->_onProcess(); };
  pw_stream_add_listener(self->m_stream, &self->m_listeners->stream, &events, self.get());

  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[] = {videoFormats(&builder)};
  int result = pw_stream_connect(
      self->m_stream, PW_DIRECTION_INPUT, nodeId,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  if (result < 0) {
    *error = "Cannot connect to the screen cast's stream: " + std::string(strerror(-result));
    return nullptr;
  }
  return self;
}

OPipeWireFrameStream::~OPipeWireFrameStream() {
  // The loop thread ends first, so that no callback runs on what goes next.
  if (m_loop) {
    pw_thread_loop_stop(m_loop);
  }
  if (m_stream) {
    pw_stream_destroy(m_stream);
  }
  if (m_core) {
    pw_core_disconnect(m_core);
  }
  if (m_context) {
    pw_context_destroy(m_context);
  }
  if (m_loop) {
    pw_thread_loop_destroy(m_loop);
  }
}

void OPipeWireFrameStream::_onStateChanged(int state, const char* error) {
  if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) {
    return;
  }
  std::lock_guard lock(m_mutex);
  m_broken = true;
  m_error = error ? error : "the stream was closed";
  m_frameCame.notify_all();
}

void OPipeWireFrameStream::_onParamChanged(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || !param) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) {
    return;
  }
  m_width = static_cast<int>(info.size.width);
  m_height = static_cast<int>(info.size.height);
  m_swapRedBlue = info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA;
  m_alphaIsReal = info.format == SPA_VIDEO_FORMAT_BGRA || info.format == SPA_VIDEO_FORMAT_RGBA;
  uint8_t buffer[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[] = {readableBuffers(&builder)};
  pw_stream_update_params(m_stream, params, 1);
}

void OPipeWireFrameStream::_onProcess() {
  // Only the newest buffer counts; older ones go straight back.
  pw_buffer* newest = nullptr;
  while (pw_buffer* next = pw_stream_dequeue_buffer(m_stream)) {
    if (newest) {
      pw_stream_queue_buffer(m_stream, newest);
    }
    newest = next;
  }
  if (!newest) {
    return;
  }
  const spa_data& data = newest->buffer->datas[0];
  // A buffer without pixels tells only that the cursor moved.
  bool hasPixels = newest->buffer->n_datas > 0 && data.data && data.chunk && data.chunk->size > 0 &&
                   !(data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && m_width > 0 && m_height > 0;
  if (hasPixels) {
    std::size_t rowBytes = static_cast<std::size_t>(m_width) * 4;
    std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride) : rowBytes;
    std::size_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
    hasPixels = stride >= rowBytes && offset + stride * (m_height - 1) + rowBytes <= data.maxsize;
    if (hasPixels) {
      m_staging.resize(rowBytes * m_height);
      const uint8_t* source = static_cast<const uint8_t*>(data.data) + offset;
      for (int y = 0; y < m_height; ++y) {
        uint8_t* target = m_staging.data() + rowBytes * y;
        std::memcpy(target, source + stride * y, rowBytes);
        for (std::size_t x = 0; x < rowBytes; x += 4) {
          if (m_swapRedBlue) {
            std::swap(target[x], target[x + 2]);
          }
          if (!m_alphaIsReal) {
            target[x + 3] = 0xFF;
          }
        }
      }
    }
  }
  pw_stream_queue_buffer(m_stream, newest);
  if (!hasPixels) {
    return;
  }
  std::lock_guard lock(m_mutex);
  m_latest.swap(m_staging);
  m_latestWidth = m_width;
  m_latestHeight = m_height;
  ++m_frames;
  m_frameCame.notify_all();
}

uint64_t OPipeWireFrameStream::frameCount() {
  std::lock_guard lock(m_mutex);
  return m_frames;
}

std::shared_ptr<OFrame> OPipeWireFrameStream::frame(const ORectBase<int>* rect, int timeoutMs,
                                                    uint64_t after) {
  std::unique_lock lock(m_mutex);
  bool came = m_frameCame.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return m_broken || (m_frames > 0 && m_frames > after);
  });
  if (!came || m_frames == 0 || m_frames <= after) {
    return nullptr;
  }
  ORectBase<int> area = rect ? *rect : ORectBase<int>{0, 0, m_latestWidth, m_latestHeight};
  if (area.left < 0 || area.top < 0 || area.right > m_latestWidth || area.bottom > m_latestHeight ||
      area.right <= area.left || area.bottom <= area.top) {
    return nullptr;
  }
  int width = area.right - area.left;
  int height = area.bottom - area.top;
  auto frame = std::make_shared<OFrameCpu>(width, height);
  auto* pixels = reinterpret_cast<uint8_t*>(frame->getDataHandle());
  std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  std::size_t sourceStride = static_cast<std::size_t>(m_latestWidth) * 4;
  // Frames keep their rows bottom-up: the area's last row comes first.
  for (int row = 0; row < height; ++row) {
    const uint8_t* source = m_latest.data() + sourceStride * (area.bottom - 1 - row) + area.left * 4;
    std::memcpy(pixels + rowBytes * row, source, rowBytes);
  }
  return frame;
}
