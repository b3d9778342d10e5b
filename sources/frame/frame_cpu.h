#pragma once
// The frame whose pixels live in one heap buffer: screen captures, loaded
// images, rendered text and every frame brought to memory with toCpu. All
// software drawing of the system happens here.
//
// Threads: a frame has no lock; one thread uses it at a time and hands it on
// through its shared pointer.
//
// Pixels: rows bottom-up and packed (see frame.h). A FormatBgra8 pixel is the
// bytes B, G, R, A; a FormatGray8 pixel is one byte, and a colour 0xRRGGBBAA
// written to it gives its first pixel byte (blue), blended by the colour's
// alpha where the operation blends. Frames of the two formats are never
// copied into one another: such an overlay, texture or polygon copy is
// refused with a logged error.
//
// Coordinates of any size and non-finite ones are safe: every operation
// clips to the frame before it touches a pixel, and draws nothing for NaN.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frame/frame.h"

class OFrameCpu : public OFrame {
 public:
  // width x height pixels of `format`, all bytes 0, or copied from the
  // address `data` when it is not 0. `type` says what `data` is and is
  // ignored: only memory addresses are taken. A negative size, or one whose
  // bytes do not fit the 32-bit byte count of readData, makes a 0 x 0 frame
  // (logged).
  OFrameCpu(int width, int height, int64_t data, int type, int format);
  // FormatBgra8, all bytes 0 (transparent black).
  OFrameCpu(int width, int height);

  // Replaces the pixels with width x height x 4 bytes from bgra; the format
  // stays.
  void setData(const void* bgra, int width, int height) override;
  int64_t getDataHandle() override { return reinterpret_cast<int64_t>(m_buffer.get()); }
  // Paints rect (null = the whole frame), clipped to the frame. False for a
  // null brush, or when the brush's texture has no memory pixels or another
  // format (nothing painted then).
  bool drawRect(const OBrush* br, const ORectBase<int>* rect) override;
  bool drawCircle(const OBrush* br, const OPointBase<float>& center, float diameter) override;
  // Nearest-pixel scaling by integer factors. False for a null frame, a
  // frame without memory pixels, or one of the other format.
  bool overlay(std::shared_ptr<OFrame> frame, const ORectBase<int>* destReg,
               const ORectBase<int>* srcReg, bool blend) override;
  int getType() override { return TypeCpu; }
  std::shared_ptr<OFrame> createCompatible(int width, int height, int format) override;
  bool readData(DataCallback fn) override;
  // Only the whole frame: a rectangle is refused (logged).
  bool fillColor(uint32_t color, const ORectBase<float>* _rect, bool blend) override;
  bool fillPolygon(uint32_t color, const std::vector<OPointBase<float>>& points) override;
  bool drawBezier(float thickness, const OPointBase<float>* _bezierPoints, int _bezierPointsCnt,
                  uint32_t color) override;
  // Copies into the polygon the texture pixels displaced by offset; outside
  // the texture, transparent black. False only when the texture has no
  // memory pixels or another format.
  bool drawPolygon(std::shared_ptr<OFrame> texture, const std::vector<OPointBase<float>>& points,
                   const OPointBase<int>& offset) override;

  int bytesPerPixel() const { return OFrame::bytesPerPixel(m_format); }
  // The bytes of pixel (x, y), which must lie inside the frame.
  uint8_t* pixel(int x, int y) {
    return m_buffer.get() + (static_cast<std::size_t>(y) * m_width + x) * bytesPerPixel();
  }
  const uint8_t* pixel(int x, int y) const {
    return m_buffer.get() + (static_cast<std::size_t>(y) * m_width + x) * bytesPerPixel();
  }
  std::size_t byteSize() const {
    return static_cast<std::size_t>(m_width) * m_height * bytesPerPixel();
  }

 private:
  struct FreeBuffer {
    void operator()(uint8_t* buffer) const { std::free(buffer); }
  };
  using Buffer = std::unique_ptr<uint8_t[], FreeBuffer>;

  struct PaintInfo;

  // Replaces the buffer with one of width x height pixels of bytesPerPixel
  // bytes, all 0; the frame becomes 0 x 0 when that size is refused.
  void _allocate(int width, int height, int bytesPerPixel);

  bool _initPaintInfo(PaintInfo* _info, const OBrush* br, const ORectBase<int>& rect);
  void _paintSpan(const PaintInfo& info, int y, int x0, int x1);
  static void _paintColor(const PaintInfo& info, uint8_t* target, int x, int y);
  static void _paintTexture(const PaintInfo& info, uint8_t* target, int x, int y);
  static void _copyPixel(const uint8_t* src, uint8_t* dst, int byteCount, int weight);
  static void _mixPixel(const uint8_t* src, uint8_t* dst, int byteCount, int weight);
  static void _blendPixel(const uint8_t* src, uint8_t* dst, int byteCount, int weight);

  bool _fillTriangle(uint32_t color, const OPointBase<float>* points);
  bool _copyTriangle(OFrameCpu& texture, const OPointBase<int>& offset,
                     const OPointBase<float>* points);
  template <class WriteSpan>
  void _rasterTriangle(const OPointBase<float>* points, WriteSpan writeSpan);
  template <class WriteSpan>
  void _rasterTriangleHalf(const OPointBase<float>& from, const OPointBase<float>& middle,
                           float splitX, WriteSpan& writeSpan);
  static void _sortByY(OPointBase<float>& a, OPointBase<float>& b);
  // The triangles of a polygon as corner indices, three per triangle; false
  // when it has fewer than 3 points or cannot be triangulated.
  static bool _triangles(const std::vector<OPointBase<float>>& points, std::vector<int>& indices);

  Buffer m_buffer;
};
