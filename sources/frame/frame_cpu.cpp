#include "frame/frame_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/log.h"
#include "frame/geometry_utils.h"

namespace {

// Coordinates are brought into this range before they become ints, so that
// no conversion overflows and sums of two of them still fit.
constexpr double kCoordinateLimit = 1 << 30;

int clampToInt(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  return static_cast<int>(std::clamp(value, -kCoordinateLimit, kCoordinateLimit));
}

bool isFinite(const OPointBase<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// 0xRRGGBBAA as the pixel bytes B, G, R, A.
void colorBytes(uint32_t color, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(color >> 8);
  bytes[1] = static_cast<uint8_t>(color >> 16);
  bytes[2] = static_cast<uint8_t>(color >> 24);
  bytes[3] = static_cast<uint8_t>(color);
}

uint8_t blendByte(uint8_t dst, uint8_t src, unsigned alpha) {
  return static_cast<uint8_t>(((255 - alpha) * dst + alpha * src) / 255);
}

// The first and last index of [low, high) that lie in [0, size), as an
// inclusive range; first > last when none does.
std::pair<int, int> clipSpan(int64_t low, int64_t high, int size) {
  return {static_cast<int>(std::max<int64_t>(low, 0)),
          static_cast<int>(std::min<int64_t>(high, size)) - 1};
}

// Rows a triangle half passes before it reaches the frame are stepped over
// one by one up to this many, so that the edges land where walking them
// would; farther off, they jump.
constexpr int64_t kMaxRowsWalked = 1 << 20;

}  // namespace

// The state of one drawRect or drawCircle call: where each pixel's source
// comes from and how it is combined with the target.
struct OFrameCpu::PaintInfo {
  OFrameCpu* target = nullptr;
  // _paintColor or _paintTexture.
  void (*source)(const PaintInfo& info, uint8_t* target, int x, int y) = nullptr;
  uint8_t color[4] = {};
  // Keeps a texture converted for this call alive.
  std::shared_ptr<OFrame> textureHolder;
  OFrameCpu* cpuFrame = nullptr;
  // The whole texture, inclusive.
  ORectBase<int> textureClip;
  // Target to texture: tx = x * scaleX + offsetX. The factors are integer
  // quotients, so integer arithmetic gives the positions exactly.
  int64_t scaleX = 0;
  int64_t scaleY = 0;
  int64_t offsetX = 0;
  int64_t offsetY = 0;
  // _copyPixel, _mixPixel or _blendPixel.
  void (*combine)(const uint8_t* src, uint8_t* dst, int byteCount, int weight) = nullptr;
  // Bytes combined per pixel: the source's, at most the target's.
  int byteCount = 0;
  // _mixPixel: the brush factor; _blendPixel: the index of the source's
  // alpha byte (0 for one-byte sources, which have none).
  int weight = 0;
};

OFrameCpu::OFrameCpu(int width, int height, int64_t data, int, int format)
    : OFrame(width, height, format) {
  _allocate(width, height, bytesPerPixel());
  if (data != 0 && m_buffer) {
    std::memcpy(m_buffer.get(), reinterpret_cast<const void*>(data), byteSize());
  }
}

OFrameCpu::OFrameCpu(int width, int height) : OFrameCpu(width, height, 0, TypeCpu, FormatBgra8) {}

void OFrameCpu::_allocate(int width, int height, int bytesPerPixel) {
  m_buffer.reset();
  m_width = 0;
  m_height = 0;
  if (width < 0 || height < 0) {
    OLOG_ERROR("A frame cannot be %d x %d pixels", width, height);
    return;
  }
  uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytesPerPixel;
  if (bytes > std::numeric_limits<uint32_t>::max()) {
    OLOG_ERROR("A frame of %d x %d pixels is too large", width, height);
    return;
  }
  if (bytes != 0) {
    // Zeroed: a frame that nothing has drawn on yet is searched and
    // compared like any other (a recorder's one-colour screen), so its
    // pixels must not be whatever the heap held before. Large buffers come
    // as fresh zero pages, so this costs nothing where it would matter.
    m_buffer.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (!m_buffer) {
      OLOG_ERROR("No memory for a frame of %d x %d pixels", width, height);
      return;
    }
  }
  m_width = width;
  m_height = height;
}

std::shared_ptr<OFrame> OFrame::_makeCpuFrame(int width, int height, const uint8_t* data,
                                              uint32_t size) {
  uint64_t needed = static_cast<uint64_t>(std::max(width, 0)) * std::max(height, 0) * 4;
  if (size < needed || (data == nullptr && needed != 0)) {
    OLOG_ERROR("%u bytes cannot fill a frame of %d x %d pixels", size, width, height);
    return {};
  }
  auto frame = std::make_shared<OFrameCpu>(width, height, reinterpret_cast<int64_t>(data),
                                           TypeCpu, FormatBgra8);
  if (frame->getWidth() != width || frame->getHeight() != height) {
    return {};
  }
  return frame;
}

void OFrameCpu::setData(const void* bgra, int width, int height) {
  if (bgra == nullptr && static_cast<int64_t>(width) * height != 0) {
    OLOG_ERROR("No pixels to set");
    return;
  }
  _allocate(width, height, 4);
  if (m_buffer) {
    std::memcpy(m_buffer.get(), bgra, static_cast<std::size_t>(m_width) * m_height * 4);
  }
}

std::shared_ptr<OFrame> OFrameCpu::createCompatible(int width, int height, int format) {
  return std::make_shared<OFrameCpu>(width != 0 ? width : m_width, height != 0 ? height : m_height,
                                     0, TypeCpu, format == FormatSame ? m_format : format);
}

bool OFrameCpu::readData(DataCallback fn) {
  fn(m_buffer.get(), static_cast<uint32_t>(byteSize()));
  return true;
}

// --- Painting through a brush ---------------------------------------------

bool OFrameCpu::_initPaintInfo(PaintInfo* _info, const OBrush* br,
                               const ORectBase<int>& rect) {
  _info->target = this;
  if (br->texture != nullptr) {
    _info->textureHolder = OFrame::toCpu(*br->texture);
    _info->cpuFrame = dynamic_cast<OFrameCpu*>(_info->textureHolder.get());
    if (!OASSERT(_info->cpuFrame)) {
      return false;
    }
    if (_info->cpuFrame->bytesPerPixel() != bytesPerPixel()) {
      OLOG_ERROR("A texture of format %d cannot paint a frame of format %d",
                 _info->cpuFrame->getFormat(), m_format);
      return false;
    }
    const OFrameCpu& texture = *_info->cpuFrame;
    ORectBase<int> textureRect = br->textureRect ? *br->textureRect : texture.getRect();
    int64_t targetWidth = static_cast<int64_t>(rect.right) - rect.left;
    int64_t targetHeight = static_cast<int64_t>(rect.bottom) - rect.top;
    // A target of no extent paints no pixel, so its factor is never used.
    _info->scaleX = targetWidth > 0
                       ? (static_cast<int64_t>(textureRect.right) - textureRect.left) / targetWidth
                       : 0;
    _info->scaleY = targetHeight > 0
                       ? (static_cast<int64_t>(textureRect.bottom) - textureRect.top) / targetHeight
                       : 0;
    _info->offsetX = textureRect.left - rect.left * _info->scaleX;
    _info->offsetY = textureRect.top - rect.top * _info->scaleY;
    _info->textureClip = {0, 0, texture.getWidth() - 1, texture.getHeight() - 1};
    _info->source = &OFrameCpu::_paintTexture;
    _info->byteCount = texture.bytesPerPixel();
  } else {
    colorBytes(br->color, _info->color);
    _info->source = &OFrameCpu::_paintColor;
    _info->byteCount = std::min(4, bytesPerPixel());
  }
  int sourceBytes = _info->cpuFrame ? _info->cpuFrame->bytesPerPixel() : 4;
  switch (br->mode) {
    case OBrush::BrushMix:
      _info->combine = &OFrameCpu::_mixPixel;
      _info->weight = br->factor;
      return true;
    case OBrush::BrushCopy:
      _info->combine = &OFrameCpu::_copyPixel;
      return true;
    case OBrush::BrushBlend:
      _info->combine = &OFrameCpu::_blendPixel;
      _info->weight = sourceBytes - 1;
      return true;
    default:
      OLOG_ERROR("Unknown brush mode %d", br->mode);
      return false;
  }
}

void OFrameCpu::_paintColor(const PaintInfo& info, uint8_t* target, int, int) {
  info.combine(info.color, target, info.byteCount, info.weight);
}

void OFrameCpu::_paintTexture(const PaintInfo& info, uint8_t* target, int x, int y) {
  int64_t tx = x * info.scaleX + info.offsetX;
  int64_t ty = y * info.scaleY + info.offsetY;
  const ORectBase<int>& clip = info.textureClip;
  if (tx < clip.left || tx > clip.right || ty < clip.top || ty > clip.bottom) {
    return;
  }
  info.combine(info.cpuFrame->pixel(static_cast<int>(tx), static_cast<int>(ty)), target,
               info.byteCount, info.weight);
}

void OFrameCpu::_copyPixel(const uint8_t* src, uint8_t* dst, int byteCount, int) {
  std::memcpy(dst, src, byteCount);
}

// (dst + src) x factor / 255, held at 255: a factor above 127 would
// otherwise wrap bright pixels round to dark ones.
void OFrameCpu::_mixPixel(const uint8_t* src, uint8_t* dst, int byteCount, int weight) {
  for (int i = 0; i < byteCount; ++i) {
    unsigned mixed = (static_cast<unsigned>(dst[i]) + src[i]) * static_cast<unsigned>(weight) / 255;
    dst[i] = static_cast<uint8_t>(std::min(mixed, 255u));
  }
}

// The target's own alpha byte is kept; a source without alpha changes
// nothing.
void OFrameCpu::_blendPixel(const uint8_t* src, uint8_t* dst, int byteCount, int weight) {
  if (weight == 0) {
    return;
  }
  unsigned alpha = src[weight];
  for (int i = 0; i < std::min(byteCount, weight); ++i) {
    dst[i] = blendByte(dst[i], src[i], alpha);
  }
}

void OFrameCpu::_paintSpan(const PaintInfo& info, int y, int x0, int x1) {
  uint8_t* target = pixel(x0, y);
  int step = bytesPerPixel();
  for (int x = x0; x <= x1; ++x, target += step) {
    info.source(info, target, x, y);
  }
}

bool OFrameCpu::drawRect(const OBrush* br, const ORectBase<int>* rect) {
  if (br == nullptr) {
    return false;
  }
  ORectBase<int> area = rect ? *rect : getRect();
  PaintInfo info;
  if (!_initPaintInfo(&info, br, area)) {
    return false;
  }
  // A copy texture that is this frame's twin, laid over the whole frame, is
  // one block copy.
  const OFrameCpu* texture = info.cpuFrame;
  if (texture && br->mode == OBrush::BrushCopy && texture->getWidth() == m_width &&
      texture->getHeight() == m_height && texture->getFormat() == m_format &&
      (br->textureRect ? *br->textureRect : texture->getRect()) == area && area == getRect()) {
    if (texture != this) {
      std::memcpy(m_buffer.get(), texture->m_buffer.get(), byteSize());
    }
    return true;
  }
  auto [top, bottom] = clipSpan(area.top, area.bottom, m_height);
  auto [left, right] = clipSpan(area.left, area.right, m_width);
  for (int y = top; y <= bottom && left <= right; ++y) {
    _paintSpan(info, y, left, right);
  }
  return true;
}

bool OFrameCpu::drawCircle(const OBrush* br, const OPointBase<float>& center, float diameter) {
  if (br == nullptr) {
    return false;
  }
  if (!isFinite(center) || !std::isfinite(diameter)) {
    OLOG_ERROR("A circle needs a finite centre and diameter");
    return false;
  }
  float r = diameter / 2;
  ORectBase<int> box{clampToInt(center.x - r), clampToInt(center.y - r), clampToInt(center.x + r),
                     clampToInt(center.y + r)};
  PaintInfo info;
  if (!_initPaintInfo(&info, br, box)) {
    return false;
  }
  int first = std::max(box.top, 0);
  int last = std::min(box.bottom, m_height - 1);
  for (int y = first; y <= last; ++y) {
    float dy = y - center.y;
    if (std::fabs(dy) > r) {
      continue;
    }
    // r x r overflows a float only for radii far beyond any frame; the
    // half-chord is then worked out in double.
    float squared = r * r;
    float half = std::isinf(squared)
                     ? static_cast<float>(std::sqrt(static_cast<double>(r) * r -
                                                    static_cast<double>(dy) * dy))
                     : std::sqrt(std::max(squared - dy * dy, 0.0f));
    int x0 = std::max(clampToInt(std::floor(center.x - half)), 0);
    int x1 = std::min(clampToInt(std::floor(center.x + half)), m_width - 1);
    if (x0 <= x1) {
      _paintSpan(info, y, x0, x1);
    }
  }
  return true;
}

// --- Overlay and fill -------------------------------------------------------

bool OFrameCpu::overlay(std::shared_ptr<OFrame> frame, const ORectBase<int>* destReg,
                        const ORectBase<int>* srcReg, bool blend) {
  if (!frame) {
    return false;
  }
  std::shared_ptr<OFrame> holder = OFrame::toCpu(std::move(frame));
  auto* src = dynamic_cast<OFrameCpu*>(holder.get());
  if (src == nullptr) {
    OLOG_ERROR("The frame to overlay has no pixels in memory");
    return false;
  }
  if (src->bytesPerPixel() != bytesPerPixel()) {
    OLOG_ERROR("A frame of format %d cannot be overlaid on one of format %d", src->getFormat(),
               m_format);
    return false;
  }
  ORectBase<int> dest = destReg ? *destReg : getRect();
  ORectBase<int> from = srcReg ? *srcReg : src->getRect();
  if (!blend && src->getWidth() == m_width && src->getHeight() == m_height &&
      src->getFormat() == m_format && dest == from && from == src->getRect()) {
    if (src != this) {
      std::memcpy(m_buffer.get(), src->m_buffer.get(), byteSize());
    }
    return true;
  }
  int64_t destWidth = static_cast<int64_t>(dest.right) - dest.left;
  int64_t destHeight = static_cast<int64_t>(dest.bottom) - dest.top;
  if (destWidth <= 0 || destHeight <= 0) {
    return true;
  }
  int64_t sx = (static_cast<int64_t>(from.right) - from.left) / destWidth;
  int64_t sy = (static_cast<int64_t>(from.bottom) - from.top) / destHeight;
  int64_t offsetX = from.left - dest.left * sx;
  int64_t offsetY = from.top - dest.top * sy;
  auto [top, bottom] = clipSpan(dest.top, dest.bottom, m_height);
  auto [left, right] = clipSpan(dest.left, dest.right, m_width);
  int bpp = bytesPerPixel();
  for (int y = top; y <= bottom; ++y) {
    int64_t srcY = y * sy + offsetY;
    if (srcY < 0 || srcY >= src->getHeight()) {
      continue;
    }
    // Unscaled copies, crops above all, move each row's run in one go.
    if (!blend && sx == 1) {
      int64_t first = std::max<int64_t>(left, -offsetX);
      int64_t last = std::min<int64_t>(right, src->getWidth() - 1 - offsetX);
      if (first <= last) {
        std::memmove(pixel(static_cast<int>(first), y),
                     src->pixel(static_cast<int>(first + offsetX), static_cast<int>(srcY)),
                     static_cast<std::size_t>(last - first + 1) * bpp);
      }
      continue;
    }
    for (int x = left; x <= right; ++x) {
      int64_t srcX = x * sx + offsetX;
      if (srcX < 0 || srcX >= src->getWidth()) {
        continue;
      }
      const uint8_t* s = src->pixel(static_cast<int>(srcX), static_cast<int>(srcY));
      uint8_t* d = pixel(x, y);
      // One-byte pixels have no alpha: they are copied either way.
      unsigned alpha = bpp == 4 ? s[3] : 255;
      if (!blend || alpha == 255) {
        std::memcpy(d, s, bpp);
      } else if (alpha != 0) {
        for (int i = 0; i < 3; ++i) {
          d[i] = blendByte(d[i], s[i], alpha);
        }
        d[3] = static_cast<uint8_t>(alpha);
      }
    }
  }
  return true;
}

bool OFrameCpu::fillColor(uint32_t color, const ORectBase<float>* _rect, bool blend) {
  if (!OASSERT(!_rect)) {
    return false;
  }
  uint8_t bytes[4];
  colorBytes(color, bytes);
  unsigned alpha = bytes[3];
  if (blend && alpha == 0) {
    return true;
  }
  std::size_t pixels = static_cast<std::size_t>(m_width) * m_height;
  uint8_t* p = m_buffer.get();
  if (bytesPerPixel() == 1) {
    if (!blend || alpha == 255) {
      std::memset(p, bytes[0], pixels);
      return true;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
      p[i] = blendByte(p[i], bytes[0], alpha);
    }
    return true;
  }
  if (!blend || alpha == 255) {
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
      std::memcpy(p, bytes, 4);
    }
    return true;
  }
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    for (int c = 0; c < 3; ++c) {
      p[c] = blendByte(p[c], bytes[c], alpha);
    }
    p[3] = static_cast<uint8_t>(alpha);
  }
  return true;
}

// --- Polygons and lines -----------------------------------------------------

bool OFrameCpu::_triangles(const std::vector<OPointBase<float>>& points,
                           std::vector<int>& indices) {
  if (points.size() < 3) {
    return false;
  }
  if (points.size() == 3) {
    indices = {0, 1, 2};
    return true;
  }
  if (points.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  return OGeometryUtils::triangulate(points.data(), static_cast<int>(points.size()), indices);
}

bool OFrameCpu::fillPolygon(uint32_t color, const std::vector<OPointBase<float>>& points) {
  std::vector<int> indices;
  if (!_triangles(points, indices)) {
    return false;
  }
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    OPointBase<float> corners[3] = {points[indices[i]], points[indices[i + 1]],
                                    points[indices[i + 2]]};
    _fillTriangle(color, corners);
  }
  return true;
}

bool OFrameCpu::drawPolygon(std::shared_ptr<OFrame> texture,
                            const std::vector<OPointBase<float>>& points,
                            const OPointBase<int>& offset) {
  std::shared_ptr<OFrame> holder = OFrame::toCpu(std::move(texture));
  auto* source = dynamic_cast<OFrameCpu*>(holder.get());
  if (source == nullptr) {
    OLOG_ERROR("The polygon's texture has no pixels in memory");
    return false;
  }
  if (source->bytesPerPixel() != bytesPerPixel()) {
    OLOG_ERROR("A texture of format %d cannot fill a polygon on a frame of format %d",
               source->getFormat(), m_format);
    return false;
  }
  std::vector<int> indices;
  if (!_triangles(points, indices)) {
    return true;
  }
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    OPointBase<float> corners[3] = {points[indices[i]], points[indices[i + 1]],
                                    points[indices[i + 2]]};
    _copyTriangle(*source, offset, corners);
  }
  return true;
}

bool OFrameCpu::drawBezier(float thickness, const OPointBase<float>* _bezierPoints,
                           int _bezierPointsCnt, uint32_t color) {
  if (_bezierPoints == nullptr || _bezierPointsCnt != 2) {
    return false;
  }
  const OPointBase<float>& p0 = _bezierPoints[0];
  const OPointBase<float>& p1 = _bezierPoints[1];
  if (!isFinite(p0) || !isFinite(p1) || !std::isfinite(thickness)) {
    OLOG_ERROR("A line needs finite points and thickness");
    return false;
  }
  float dx = p1.x - p0.x;
  float dy = p1.y - p0.y;
  float len = std::sqrt(dx * dx + dy * dy);
  // Two equal points give no direction to draw across.
  if (!(len > 0) || !std::isfinite(len)) {
    return true;
  }
  float nx = -(dy / len) * thickness / 2;
  float ny = (dx / len) * thickness / 2;
  return fillPolygon(color, {{p0.x + nx, p0.y + ny},
                             {p1.x + nx, p1.y + ny},
                             {p1.x - nx, p1.y - ny},
                             {p0.x - nx, p0.y - ny}});
}

// --- The triangle rasteriser ------------------------------------------------

void OFrameCpu::_sortByY(OPointBase<float>& a, OPointBase<float>& b) {
  if (a.y > b.y) {
    std::swap(a, b);
  }
}

bool OFrameCpu::_fillTriangle(uint32_t color, const OPointBase<float>* points) {
  uint8_t bytes[4];
  colorBytes(color, bytes);
  if (bytesPerPixel() == 1) {
    _rasterTriangle(points, [&](int y, int x0, int x1) {
      std::memset(pixel(x0, y), bytes[0], static_cast<std::size_t>(x1 - x0 + 1));
    });
    return true;
  }
  _rasterTriangle(points, [&](int y, int x0, int x1) {
    uint8_t* p = pixel(x0, y);
    for (int x = x0; x <= x1; ++x, p += 4) {
      std::memcpy(p, bytes, 4);
    }
  });
  return true;
}

// Each span is the texture's row where the two overlap, transparent black
// beside it.
bool OFrameCpu::_copyTriangle(OFrameCpu& texture, const OPointBase<int>& offset,
                              const OPointBase<float>* points) {
  std::size_t bpp = static_cast<std::size_t>(bytesPerPixel());
  _rasterTriangle(points, [&](int y, int x0, int x1) {
    uint8_t* span = pixel(x0, y);
    std::size_t count = static_cast<std::size_t>(x1 - x0 + 1);
    int64_t ty = static_cast<int64_t>(y) + offset.y;
    int64_t first = std::max<int64_t>(x0, -static_cast<int64_t>(offset.x));
    int64_t last = std::min<int64_t>(x1, texture.getWidth() - 1 - static_cast<int64_t>(offset.x));
    if (ty < 0 || ty >= texture.getHeight() || first > last) {
      std::memset(span, 0, count * bpp);
      return;
    }
    std::size_t before = static_cast<std::size_t>(first - x0);
    std::size_t inside = static_cast<std::size_t>(last - first + 1);
    std::memset(span, 0, before * bpp);
    std::memcpy(span + before * bpp,
                texture.pixel(static_cast<int>(first + offset.x), static_cast<int>(ty)),
                inside * bpp);
    std::memset(span + (before + inside) * bpp, 0, (count - before - inside) * bpp);
  });
  return true;
}

template <class WriteSpan>
void OFrameCpu::_rasterTriangle(const OPointBase<float>* points, WriteSpan writeSpan) {
  OPointBase<float> p[3] = {points[0], points[1], points[2]};
  if (!isFinite(p[0]) || !isFinite(p[1]) || !isFinite(p[2])) {
    return;
  }
  _sortByY(p[0], p[1]);
  _sortByY(p[1], p[2]);
  _sortByY(p[0], p[1]);
  // A height beyond float's range has no usable slope.
  float height = p[2].y - p[0].y;
  if (height < 1e-6 || !std::isfinite(height)) {
    return;
  }
  // Where the long edge p0-p2 crosses the middle corner's height.
  float splitX = (p[2].x - p[0].x) * (p[1].y - p[0].y) / (p[2].y - p[0].y) + p[0].x;
  if (!std::isfinite(splitX)) {
    return;
  }
  if (std::fabs(p[1].y - p[0].y) > 1e-6) {
    _rasterTriangleHalf(p[0], p[1], splitX, writeSpan);
  }
  if (std::fabs(p[2].y - p[1].y) > 1e-6) {
    _rasterTriangleHalf(p[2], p[1], splitX, writeSpan);
  }
}

// Rows from the corner `from` to the middle corner's row, both included; on
// each, the columns between the edge toward the middle corner and the long
// edge, both included.
template <class WriteSpan>
void OFrameCpu::_rasterTriangleHalf(const OPointBase<float>& from, const OPointBase<float>& middle,
                                    float splitX, WriteSpan& writeSpan) {
  float d = std::fabs(from.y - middle.y);
  float stepToMiddle = (middle.x - from.x) / d;
  float stepToSplit = (splitX - from.x) / d;
  if (!std::isfinite(stepToMiddle) || !std::isfinite(stepToSplit)) {
    return;
  }
  int first = clampToInt(from.y);
  int last = clampToInt(middle.y);
  int direction = last >= first ? 1 : -1;
  int64_t rows = (static_cast<int64_t>(last) - first) * direction + 1;
  // Rows before the frame are passed over without writing.
  int64_t skipped = direction > 0 ? std::max<int64_t>(0, -static_cast<int64_t>(first))
                                  : std::max<int64_t>(0, first - static_cast<int64_t>(m_height - 1));
  if (skipped >= rows) {
    return;
  }
  float edgeToMiddle = from.x;
  float edgeToSplit = from.x;
  // Whole rows from (int) of one y to (int) of the other can be one more
  // than the height between them, and a nearly level edge would then run
  // on far past its end: each edge stops at its far corner.
  float middleLow = std::min(from.x, middle.x);
  float middleHigh = std::max(from.x, middle.x);
  float splitLow = std::min(from.x, splitX);
  float splitHigh = std::max(from.x, splitX);
  if (skipped <= kMaxRowsWalked) {
    for (int64_t k = 0; k < skipped; ++k) {
      edgeToMiddle += stepToMiddle;
      edgeToSplit += stepToSplit;
    }
  } else {
    edgeToMiddle += static_cast<float>(skipped) * stepToMiddle;
    edgeToSplit += static_cast<float>(skipped) * stepToSplit;
  }
  for (int64_t k = skipped; k < rows; ++k) {
    int64_t y = first + direction * k;
    if (y < 0 || y >= m_height) {
      break;
    }
    float toMiddle = std::clamp(edgeToMiddle, middleLow, middleHigh);
    float toSplit = std::clamp(edgeToSplit, splitLow, splitHigh);
    int x0 = std::max(clampToInt(std::min(toMiddle, toSplit)), 0);
    int x1 = std::min(clampToInt(std::max(toMiddle, toSplit)), m_width - 1);
    if (x0 <= x1) {
      writeSpan(static_cast<int>(y), x0, x1);
    }
    edgeToMiddle += stepToMiddle;
    edgeToSplit += stepToSplit;
  }
}
