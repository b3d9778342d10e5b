#pragma once
// How WebKit's web processes paint the page.
//
// By default WebKit composites the page with GL and paints its tiles with
// Skia on GL worker threads, handing each frame to the window as a DMA-BUF.
// Where GL can only be Mesa's software rasteriser (no DRM render node this
// process may open, or LIBGL_ALWAYS_SOFTWARE), all of that is processor
// work done the long way: the window's first frames come 100-250 ms apart,
// a 1000-block macro takes 1.6-1.9 times as long to show, and llvmpipe,
// driven from Skia's worker threads, now and then crashes the web process
// in the middle of a paint. There the page is painted with the processor
// into shared memory and no GL is used at all, and its scroll bars are the
// classic ones, which do not fade (every frame there repaints the whole
// view; see webkit_painting.cpp). A machine with a real GPU
// keeps WebKit's own choice, and so does a person who set any of these
// themselves.
//
// Threads: choose() on the main thread, before the first web process
// starts (WebKit hands each web process the environment as it is then),
// and best while no other thread runs: the program calls it first thing,
// the page host again when it opens GTK, for hosts made without it.

namespace OWebKitPainting {

// Whether GL here can only be a software rasteriser: no render node under
// `driFolder` opens for reading and writing, or LIBGL_ALWAYS_SOFTWARE is
// set to a value Mesa reads as true.
bool softwareGl(const char* driFolder = "/dev/dri");

// Asks for painting with the processor where GL is software (see above).
// Only the first call looks.
void choose();

}  // namespace OWebKitPainting
