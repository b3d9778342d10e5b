#include "text_drawer/text_drawer.h"

#include "common/log.h"
#include "frame/frame_cpu.h"
#include "text_drawer/text_drawer_free_type.h"

void OTextDrawerBase::FontInfo::addFont(const char* path) {
  if (path) {
    fonts.emplace_back(path);
  }
}

OTextDrawerBase* OTextDrawerBase::get() {
  static OTextDrawerFreeType drawer;
  return &drawer;
}

namespace {

// The font size at which `text` fits maxSize, with its measure; overflow
// stays set when it fits at no size down to one pixel.
OTextDrawerBase::TextOutput measureToFit(const char* text, OTextDrawerBase::FontInfo& fontInfo,
                                         const OPointBase<int>& maxSize) {
  ORectBase<int> area{0, 0, maxSize.x, maxSize.y};
  for (;;) {
    OTextDrawerBase::TextOutput measure;
    OTextDrawerBase::get()->drawText(text, &fontInfo, &measure, area, 0);
    // A single line is never reported as an overflow by its height alone.
    measure.overflow = measure.overflow || measure.height > maxSize.y;
    if (!measure.overflow || fontInfo.size <= 1) {
      return measure;
    }
    --fontInfo.size;
  }
}

}  // namespace

std::shared_ptr<OFrameCpu> OTextDrawerBase::renderText(const char* _text, const FontInfo& fontInfo,
                                                       const OPointBase<int>& maxSize) {
  if (!_text || !*_text) {
    return {};
  }
  FontInfo fontInfoCur = fontInfo;
  TextOutput textOutput = measureToFit(_text, fontInfoCur, maxSize);
  if (textOutput.overflow) {
    OLOG_ERROR("The text does not fit %d x %d pixels at any font size", maxSize.x, maxSize.y);
    return {};
  }
  auto frameOut = std::make_shared<OFrameCpu>(textOutput.width, textOutput.height);
  frameOut->fillColor(fontInfoCur.backColor, nullptr, false);
  // The frame is bottom-up: its top image row is the last row in memory.
  int width = frameOut->getWidth();
  int height = frameOut->getHeight();
  textOutput.data = width > 0 && height > 0 ? frameOut->pixel(0, height - 1) : nullptr;
  int negPitch = -4 * width;
  // Nothing measured (no usable face, no glyph) leaves an empty rectangle,
  // which drawText refuses.
  bool drawn = textOutput.data &&
               get()->drawText(_text, &fontInfoCur, &textOutput, frameOut->getRect(), negPitch);
  if (!drawn) {
    OLOG_ERROR("OASSERT failed on %s!",
               "get()->drawText(_text, &fontInfoCur, &textOutput, frameOut->getRect(), negPitch)");
    return {};
  }
  return frameOut;
}
