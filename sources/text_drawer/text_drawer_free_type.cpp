/*
 * Measures or draws UTF-8 text with FreeType. drawText decodes one character at a time and tries
 * the call's font list in order through _getFace until a face both has the glyph and renders it,
 * then moves the pen on, starting a new line at the rectangle's right edge. _loadFace opens each
 * font file once and keeps it in m_faces for the drawer's life. _getFace sizes each face for one
 * call and derives its line height and baseline. A measuring pass (data null) finds topPad, width
 * and height; a drawing pass given that topPad writes blended BGRA pixels through _drawGlyph.
 */
#include "text_drawer/text_drawer_free_type.h"

#include <algorithm>
#include <string_view>

#include "common/log.h"

namespace {

// FreeType's error for a file it cannot read as any font format.
constexpr FT_Error kUnknownFileFormat = 2;

// The next character of `text` from `pos`, which moves past it; 0 for a
// byte sequence that gives no character (logged), -1 at the end of the
// text or where a sequence is cut by it. The bytes after a lead byte are
// taken as 6-bit groups without further checks.
int32_t nextCharacter(std::string_view text, std::size_t& pos) {
  auto lead = static_cast<uint8_t>(text[pos]);
  int length = 0;
  // Counts the leading one bits of the lead byte: 0 for ASCII, 1 for a continuation byte, 2 to 4
  // for the start of a sequence; for example 0xE4 (1110 0100) gives 3.
  while (length < 8 && (lead & (0x80 >> length))) {
    ++length;
  }
  if (length == 0) {
    ++pos;
    return lead;
  }
  if (length == 1 || length > 4) {
    // A continuation byte alone, or a lead byte of a sequence UTF-8 has not.
    pos += std::min<std::size_t>(length == 1 ? 1 : length, text.size() - pos);
    OLOG_ERROR("Failed to decode character");
    return 0;
  }
  if (text.size() - pos < static_cast<std::size_t>(length)) {
    pos = text.size();
    return -1;
  }
  // The lead byte keeps only its bits below the length marker: for length 3 the mask 0x7F >> 3 =
  // 0x0F keeps four bits, and two continuation bytes add six bits each, 16 in all.
  int32_t code = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    code = code << 6 | (static_cast<uint8_t>(text[pos + i]) & 0x3F);
  }
  pos += length;
  if (code == 0) {
    OLOG_ERROR("Failed to decode character");
  }
  return code;
}

// 0xRRGGBBAA as the pixel bytes B, G, R, A.
void colorBytes(uint32_t color, uint8_t bytes[4]) {
  bytes[0] = static_cast<uint8_t>(color >> 8);
  bytes[1] = static_cast<uint8_t>(color >> 16);
  bytes[2] = static_cast<uint8_t>(color >> 24);
  bytes[3] = static_cast<uint8_t>(color);
}

}  // namespace

OTextDrawerFreeType::~OTextDrawerFreeType() {
  // Releases every face with the library.
  if (m_library) {
    FT_Done_FreeType(m_library);
  }
}

FT_Face OTextDrawerFreeType::_loadFace(const std::string& path) {
  auto known = m_faces.find(path);
  if (known != m_faces.end()) {
    return known->second;
  }
  // FreeType is started only when the first face is needed, and m_library is set back to null on
  // failure, so a later call tries again.
  if (!m_library && FT_Init_FreeType(&m_library) != 0) {
    m_library = nullptr;
    OLOG_ERROR("Cannot init FreeType!");
    return nullptr;
  }
  FT_Face face = nullptr;
  FT_Error error = FT_New_Face(m_library, path.c_str(), 0, &face);
  if (error != 0) {
    OLOG_ERROR("Error loading font face: %s",
               error == kUnknownFileFormat ? "Invalid font file!" : "Cannot open font file!");
    return nullptr;
  }
  // Only faces that opened are cached, so a path that fails is tried, and logged, again by every
  // call that reaches it.
  m_faces.emplace(path, face);
  return face;
}

const OTextDrawerFreeType::FaceEntry* OTextDrawerFreeType::_getFace(FaceList& list,
                                                                    std::size_t i) {
  while (i >= list.entries.size()) {
    const std::vector<std::string>& fonts = list.fontInfo->fonts;
    if (list.nextFont >= fonts.size()) {
      return nullptr;
    }
    // nextFont moves past a file even when it fails to open or to size, so each file of the list
    // is tried at most once per call.
    FT_Face face = _loadFace(fonts[list.nextFont++]);
    if (!face) {
      continue;
    }
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(list.fontInfo->size, 0))) != 0) {
      OLOG_ERROR("Cannot set char size!");
      continue;
    }
    // The face's line metrics at the size just set, in 26.6 pixels.
    const FT_Size_Metrics& metrics = face->size->metrics;
    FT_Pos yMax = FT_MulFix(face->bbox.yMax, metrics.y_scale);
    FT_Pos yMin = FT_MulFix(face->bbox.yMin, metrics.y_scale);
    int lineHeight = static_cast<int>(metrics.height >> 6);
    int top = static_cast<int>(std::max(metrics.ascender >> 6, yMax >> 6));
    int bottom = static_cast<int>(std::min(metrics.descender >> 6, yMin >> 6));
    // A face without vertical extent has its baseline at the top.
    int baseline = top > bottom ? top * lineHeight / (top - bottom) : top;
    bool kerning = FT_HAS_KERNING(face);
    list.entries.push_back({face, lineHeight, baseline, kerning});
  }
  return &list.entries[i];
}

bool OTextDrawerFreeType::_drawGlyph(const FT_Bitmap& bitmap, uint8_t* target, int pitch,
                                     uint32_t color, uint32_t backColor) {
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    OLOG_ERROR("Unsupported pixel mode");
    return false;
  }
  uint8_t fore[4];
  uint8_t back[4];
  colorBytes(color, fore);
  colorBytes(backColor, back);
  const uint8_t* row = bitmap.buffer;
  for (unsigned y = 0; y < bitmap.rows; ++y, row += bitmap.pitch, target += pitch) {
    uint8_t* out = target;
    for (unsigned x = 0; x < bitmap.width; ++x, out += 4) {
      unsigned v = row[x];
      for (int i = 0; i < 4; ++i) {
        // Every channel, alpha included, is a linear blend by the coverage v: v = 0 gives the back
        // color, v = 255 the fore color, and 128 about halfway between them.
        out[i] = static_cast<uint8_t>(((255 - v) * back[i] + v * fore[i]) / 255);
      }
    }
  }
  return true;
}

bool OTextDrawerFreeType::drawText(const char* _text, const FontInfo* fontInfo,
                                   TextOutput* _textOutput, const ORectBase<int>& _rect,
                                   int pitch) {
  // The results are reset on every call, but topPad is kept when drawing: the value found by
  // measuring places the first line low enough for glyphs that rise above the baseline.
  _textOutput->width = _textOutput->height = 0;
  _textOutput->overflow = false;
  bool drawing = _textOutput->data != nullptr;
  if (!drawing) {
    _textOutput->topPad = 0;
  }
  if (_rect.isEmpty()) {
    return false;
  }
  std::string_view text = _text ? std::string_view(_text) : std::string_view();
  FaceList faces{fontInfo, {}, 0};
  int x = _rect.left;
  int y = _rect.top + _textOutput->topPad;
  int lineMax = 0;
  int belowMax = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    int32_t code = nextCharacter(text, pos);
    if (code < 0) {
      break;
    }
    if (code == 0) {
      continue;
    }
    const FaceEntry* entry = nullptr;
    // The loop ends with entry null when no face maps and renders the character, and that
    // character is then skipped.
    for (std::size_t i = 0; (entry = _getFace(faces, i)); ++i) {
      FT_UInt index = FT_Get_Char_Index(entry->face, static_cast<FT_ULong>(code));
      if (index != 0 && FT_Load_Glyph(entry->face, index, FT_LOAD_RENDER) == 0) {
        break;
      }
    }
    if (!entry) {
      continue;
    }
    FT_GlyphSlot slot = entry->face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    int rows = static_cast<int>(bitmap.rows);
    int columns = static_cast<int>(bitmap.width);
    // The pen moves by at least the bitmap width, so neighbouring glyphs never overlap.
    int advance = std::max(static_cast<int>(slot->advance.x >> 6), columns);

    // A glyph past the right edge starts a new line below the current line's tallest face. When
    // measuring, an overflow is recorded but layout goes on, so width and height still cover the
    // whole text; when drawing, layout stops there.
    if (x + advance > _rect.right) {
      y += lineMax;
      x = _rect.left;
      lineMax = 0;
      belowMax = 0;
      if (y + rows > _rect.bottom || _rect.left + columns > _rect.right || !fontInfo->wrap) {
        _textOutput->overflow = true;
        if (drawing) {
          break;
        }
      }
      // height holds the y at which the latest line starts; the last line's own height is added
      // after the loop.
      _textOutput->height = std::max(_textOutput->height, y);
    }
    // The glyph that starts a line counts for that line's height.
    lineMax = std::max(lineMax, entry->lineHeight);
    // How far this glyph reaches below the line's height; the largest such value on the last line
    // is added to the total height.
    int below = rows - slot->bitmap_top - lineMax + entry->baseline;

    // Only glyphs on the first line, while y is still the rectangle's top, can raise topPad, by as
    // much as they rise above their face's baseline.
    if (y == _rect.top && slot->bitmap_top > entry->baseline) {
      _textOutput->topPad = std::max(_textOutput->topPad, slot->bitmap_top - entry->baseline);
    }
    // The bitmap's top row: the line's top, plus the face's baseline, minus the glyph's rise above
    // that baseline.
    int posYRel = y + entry->baseline - slot->bitmap_top;
    belowMax = std::max(belowMax, below);
    if (drawing) {
      if (!OASSERT(!_textOutput->data || (posYRel >= _rect.getTop() &&
                                          posYRel + (int)slot->bitmap.rows <= _rect.getBottom()))) {
        // Not drawn; the pen moves on.
      } else if (!_drawGlyph(bitmap,
                             _textOutput->data + static_cast<std::ptrdiff_t>(pitch) * posYRel +
                                 4 * static_cast<std::ptrdiff_t>(x),
                             pitch, fontInfo->color, fontInfo->backColor)) {
        OLOG_ERROR("Failed to draw glyph");
        continue;
      }
    }
    x += advance;
    _textOutput->width = std::max(_textOutput->width, x);
  }
  // The total is the lines before the last, the room above the first line, the last line's height
  // and the deepest reach below it; for example, one line with topPad 2, lineMax 40 and belowMax 3
  // gives 45.
  _textOutput->height += _textOutput->topPad + lineMax + belowMax;
  return true;
}
