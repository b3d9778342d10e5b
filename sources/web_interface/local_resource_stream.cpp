#include "web_interface/local_resource_stream.h"

#include <algorithm>
#include <climits>

#include "common/log.h"

namespace {

struct StreamState {
  OWebInterfaceSettings::ResourceReader read = nullptr;
  void* context = nullptr;
  std::string path;
  // Whether a read has given 0 bytes: the resource was read to its end.
  bool ended = false;
};

}  // namespace

struct _OLocalResourceStream {
  GInputStream parent;
  StreamState* state;
};

G_DEFINE_TYPE(OLocalResourceStream, o_local_resource_stream, G_TYPE_INPUT_STREAM)

namespace {

gssize readResource(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  StreamState& state = *O_LOCAL_RESOURCE_STREAM(stream)->state;
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
    return -1;
  }
  if (state.ended || count == 0) {
    return 0;
  }
  int size = static_cast<int>(std::min<gsize>(count, INT_MAX));
  state.read(state.path.c_str(), buffer, &size, state.context);
  size = std::clamp(size, 0, static_cast<int>(std::min<gsize>(count, INT_MAX)));
  state.ended = size == 0;
  return size;
}

void finalizeStream(GObject* object) {
  StreamState* state = O_LOCAL_RESOURCE_STREAM(object)->state;
  if (!state->ended) {
    OLOG_NOTICE("On response cancel");
    int size = 0;
    state->read(state->path.c_str(), nullptr, &size, state->context);
  }
  delete state;
  G_OBJECT_CLASS(o_local_resource_stream_parent_class)->finalize(object);
}

}  // namespace

static void o_local_resource_stream_class_init(OLocalResourceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeStream;
  G_INPUT_STREAM_CLASS(klass)->read_fn = readResource;
}

static void o_local_resource_stream_init(OLocalResourceStream* stream) { stream->state = new StreamState; }

GInputStream* o_local_resource_stream_new(OWebInterfaceSettings::ResourceReader read, void* context,
                                          const std::string& path) {
  auto* stream = O_LOCAL_RESOURCE_STREAM(g_object_new(O_TYPE_LOCAL_RESOURCE_STREAM, nullptr));
  stream->state->read = read;
  stream->state->context = context;
  stream->state->path = path;
  return G_INPUT_STREAM(stream);
}
