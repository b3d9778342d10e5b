#pragma once
// The body of one answer of the local URL scheme: a GIO input stream fed by
// a worker thread of its own, which reads the resource through the
// settings' reader (which may capture the screen and encode it) while WebKit
// takes what is there from the UI thread without waiting.
//
// Threads: the worker starts with the stream and ends when the resource
// has ended, or when the stream is dropped; then it stops after the read in
// progress, and when the resource had not ended it tells the reader so. The
// UI thread reads the stream (pollable: WebKit waits for it in the main
// loop); dropping the last reference joins the worker.

#include <gio/gio.h>

#include <string>

#include "web_interface/web_interface.h"

G_BEGIN_DECLS
#define O_TYPE_LOCAL_RESOURCE_STREAM (o_local_resource_stream_get_type())
G_DECLARE_FINAL_TYPE(OLocalResourceStream, o_local_resource_stream, O, LOCAL_RESOURCE_STREAM, GInputStream)
G_END_DECLS

// A new stream (one reference) whose worker reads `path` through `read`.
GInputStream* o_local_resource_stream_new(OWebInterfaceSettings::ResourceReader read, void* context,
                                          const std::string& path);
