#pragma once
// How WebKit's web processes paint the page's tiles.
//
// WebKit paints with Skia on GL worker threads unless told to paint with
// the processor. Where GL can only be Mesa's software rasteriser (no DRM
// render node this process may open, or LIBGL_ALWAYS_SOFTWARE), painting
// "on the GPU" is processor work done the long way: a 1000-block macro
// takes about twice as long to show, and llvmpipe, driven from those
// worker threads, now and then crashes the web process in the middle of a
// paint. There the tiles are painted with the processor; compositing stays
// on GL. A machine with a real GPU keeps WebKit's own choice, and so does
// a person who set WEBKIT_SKIA_ENABLE_CPU_RENDERING themselves.
//
// Threads: choose() on the main thread, before the first web process
// starts: WebKit hands each web process the environment as it is then.

namespace OWebKitPainting {

// Whether GL here can only be a software rasteriser: no render node under
// `driFolder` opens for reading and writing, or LIBGL_ALWAYS_SOFTWARE is
// set to a value Mesa reads as true.
bool softwareGl(const char* driFolder = "/dev/dri");

// Asks for painting with the processor where GL is software (see above).
// Only the first call looks.
void choose();

}  // namespace OWebKitPainting
