#pragma once
// The body of one answer of the local URL scheme: a GIO input stream whose
// reads are the settings' resource reads of one path. WebKit reads it from
// the UI thread asynchronously; GIO runs each read on a thread of its own
// pool, so the reader (which may capture the screen and encode it) never
// holds up the UI thread.
//
// Threads: reads of one stream come one at a time, each on some pool
// thread. A stream dropped before its resource ended (the page cancelled
// the request) tells the reader so once, from the thread that drops the
// last reference; a read after the request was cancelled is not made.

#include <gio/gio.h>

#include <string>

#include "web_interface/web_interface.h"

G_BEGIN_DECLS
#define O_TYPE_LOCAL_RESOURCE_STREAM (o_local_resource_stream_get_type())
G_DECLARE_FINAL_TYPE(OLocalResourceStream, o_local_resource_stream, O, LOCAL_RESOURCE_STREAM, GInputStream)
G_END_DECLS

// A new stream (one reference) that reads `path` through `read`.
GInputStream* o_local_resource_stream_new(OWebInterfaceSettings::ResourceReader read, void* context,
                                          const std::string& path);
