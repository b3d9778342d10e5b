#pragma once
// Short texts drawn by the program itself into BGRA pixels: the capture
// overlays' hints. A text is laid out on one or more lines inside a
// rectangle with a list of font files tried in order for every character
// (a Latin face first, a CJK face after it), and renderText makes a memory
// frame of it no larger than a given size, lowering the font size until it
// fits.
//
// Threads: the drawer and the faces it keeps are the main thread's; nothing
// here locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/geometry.h"

class OFrameCpu;

class OTextDrawerBase {
 public:
  struct FontInfo {
    // Font file paths, tried in this order for every character.
    std::vector<std::string> fonts;
    // Pixel height asked of each face.
    int size = 0;
    // 0xRRGGBBAA; glyph edges blend from backColor to color, and
    // renderText fills its frame with backColor.
    uint32_t color = 0;
    uint32_t backColor = 0;
    // True: a text that reaches the right edge goes on on a new line; false:
    // reaching the right edge is an overflow.
    bool wrap = false;

    // Appends a path; null is ignored.
    void addFont(const char* path);
  };

  struct TextOutput {
    // Where row 0 of the rectangle starts; null only measures.
    uint8_t* data = nullptr;
    // Room above the first line for glyphs that rise above the baseline:
    // found by measuring, and to be handed back when drawing.
    int topPad = 0;
    // The largest pen x reached, and the height the text takes.
    int width = 0;
    int height = 0;
    // The text did not fit the rectangle.
    bool overflow = false;
  };

  virtual ~OTextDrawerBase() = default;

  // Measures (textOutput->data null) or draws the UTF-8 text inside rect;
  // pitch is the byte distance from one output row to the next (negative
  // for bottom-up frames). False only for an empty rect; the results are in
  // textOutput.
  virtual bool drawText(const char* _text, const FontInfo* fontInfo, TextOutput* textOutput,
                        const ORectBase<int>& rect, int pitch) = 0;

  // The process-wide drawer, made on first use.
  static OTextDrawerBase* get();

  // A memory frame of the text, upright, filled with fontInfo.backColor, at
  // most maxSize large: the font size goes down one pixel at a time until
  // the text fits, and stops at one pixel. Empty for a null or empty text,
  // a text that does not fit even then, and one with nothing to draw.
  static std::shared_ptr<OFrameCpu> renderText(const char* _text, const FontInfo& fontInfo,
                                               const OPointBase<int>& maxSize);
};
