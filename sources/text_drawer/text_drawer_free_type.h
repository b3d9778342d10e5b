#pragma once
// The text drawer on FreeType: each font file is opened once and kept open
// for the drawer's life; each drawText call sizes the faces it needs once.
// Glyphs are FreeType's 8-bit grey bitmaps, placed on the pen without
// kerning or left bearing.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <string>
#include <vector>

#include "text_drawer/text_drawer.h"

class OTextDrawerFreeType : public OTextDrawerBase {
 public:
  OTextDrawerFreeType() = default;
  ~OTextDrawerFreeType() override;
  OTextDrawerFreeType(const OTextDrawerFreeType&) = delete;
  OTextDrawerFreeType& operator=(const OTextDrawerFreeType&) = delete;

  bool drawText(const char* _text, const FontInfo* fontInfo, TextOutput* textOutput,
                const ORectBase<int>& rect, int pitch) override;

 private:
  // A face of one drawText call, sized for it, with its line metrics in
  // whole pixels.
  struct FaceEntry {
    FT_Face face;
    int lineHeight;
    int baseline;
    bool kerning;
  };
  // The faces of the call's font list loaded so far, in list order, and
  // the next file of the list to try.
  struct FaceList {
    const FontInfo* fontInfo;
    std::vector<FaceEntry> entries;
    std::size_t nextFont = 0;
  };

  // The face of `path`, opened on first use; null (logged) when it cannot
  // be opened.
  FT_Face _loadFace(const std::string& path);
  // Entry i of the call's list, loading further files as needed; null when
  // the list has no more usable faces.
  const FaceEntry* _getFace(FaceList& list, std::size_t i);
  // Writes the glyph bitmap at `target`; false for a bitmap that is not
  // 8-bit grey (logged).
  static bool _drawGlyph(const FT_Bitmap& bitmap, uint8_t* target, int pitch, uint32_t color,
                         uint32_t backColor);

  FT_Library m_library = nullptr;
  std::map<std::string, FT_Face> m_faces;
};
