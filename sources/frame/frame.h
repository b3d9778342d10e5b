#pragma once
// The raster frame interface: a rectangle of pixels with a width, a height and
// a pixel format, living in memory, in a compute-device image or on a window.
// Every operation a class does not support answers false or an empty pointer;
// nothing here logs.
//
// Rows are packed and stored bottom-up: the first row in memory is the bottom
// image row, and frame y coordinates count from the bottom. Colours passed as
// uint32 are written 0xRRGGBBAA and stored in pixels as the bytes B, G, R, A.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame/geometry.h"

class OFrame;

// The paint of drawRect and drawCircle, filled by the caller.
struct OBrush {
  enum Mode : int {
    BrushMix = 0,   // source plus target, scaled by factor
    BrushCopy = 1,  // the source pixel
    BrushBlend = 2, // blended by the source alpha
  };

  int mode = BrushCopy;
  uint8_t factor = 0;
  // The source frame; null paints `color`.
  const std::shared_ptr<OFrame>* texture = nullptr;
  // The part of the texture stretched over the painted area; null = all of it.
  const ORectBase<int>* textureRect = nullptr;
  uint32_t color = 0;
};

class OFrame {
 public:
  enum Format : int {
    FormatBgra8 = 0,
    FormatGray8 = 1,
    // Only as an argument of createCompatible: the format of the frame asked.
    FormatSame = 2,
  };

  enum Type : int {
    TypeCpu = 0,
    TypeHpu = 3,
    TypeUnknown = 4,
  };

  using DataCallback = std::function<void(const uint8_t* data, uint32_t size)>;

  OFrame(int width, int height, int format) : m_width(width), m_height(height), m_format(format) {}
  virtual ~OFrame() = default;
  OFrame(const OFrame&) = delete;
  OFrame& operator=(const OFrame&) = delete;

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  int getFormat() const { return m_format; }
  ORectBase<int> getRect() const { return {0, 0, m_width, m_height}; }

  // Every format other than FormatGray8 has 4 bytes per pixel.
  static int bytesPerPixel(int format) { return format == FormatGray8 ? 1 : 4; }

  virtual void setData(const void* bgra, int width, int height);
  // The buffer pointer of a memory frame, the image handle of a device frame.
  virtual int64_t getDataHandle();
  virtual bool drawRect(const OBrush* br, const ORectBase<int>* rect);
  virtual bool fillCircle(uint32_t color, const OPointBase<float>& center, float radius);
  virtual bool drawCircle(const OBrush* br, const OPointBase<float>& center, float diameter);
  // destReg null = the whole target, srcReg null = the whole source.
  virtual bool overlay(std::shared_ptr<OFrame> frame, const ORectBase<int>* destReg,
                       const ORectBase<int>* srcReg, bool blend);
  virtual int getType();
  // A new frame of the same class; a width or height of 0 means this frame's,
  // FormatSame this frame's format. Its pixels are not initialised.
  virtual std::shared_ptr<OFrame> createCompatible(int width, int height, int format);
  // Calls fn exactly once with all pixels (bottom-up, packed) and returns
  // true; false without calling fn when the pixels cannot be had. The
  // pointer is valid only during the call.
  virtual bool readData(DataCallback fn);
  virtual bool fillColor(uint32_t color, const ORectBase<float>* _rect, bool blend);
  virtual bool setOpacity(uint8_t alpha);
  virtual bool fillPolygon(uint32_t color, const std::vector<OPointBase<float>>& points);
  // Exactly two points: a straight line of the given thickness.
  virtual bool drawBezier(float thickness, const OPointBase<float>* _bezierPoints,
                          int _bezierPointsCnt, uint32_t color);
  virtual bool drawPolygon(std::shared_ptr<OFrame> texture,
                           const std::vector<OPointBase<float>>& points,
                           const OPointBase<int>& offset);
  virtual std::shared_ptr<OFrame> applyScript(std::vector<std::shared_ptr<OFrame>> frames,
                                              const char* script, const OPointBase<int>& size);

  // A new frame holding `rect` of src, every pixel of it defined: what the
  // source does not cover is transparent black. Empty when the copy cannot
  // be made, or when pixels that the source does not fill cannot be cleared.
  static std::shared_ptr<OFrame> crop(std::shared_ptr<OFrame> src, const ORectBase<int>& rect);
  // A full copy.
  static std::shared_ptr<OFrame> clone(std::shared_ptr<OFrame> src);
  // The same pixels as a memory frame: src itself when it is null or already
  // one, else a copy of what its readData delivers (4 bytes per pixel), or
  // empty when it delivers nothing.
  static std::shared_ptr<OFrame> toCpu(std::shared_ptr<OFrame> src);
  // The same pixels as a compute-device frame: src itself when it is null or
  // already one, else a device image made from what its readData delivers
  // (one-byte grey pixels become opaque BGRA), or empty when it delivers
  // nothing usable. Defined with the device frame class.
  static std::shared_ptr<OFrame> toHpu(std::shared_ptr<OFrame> src);

  // A memory frame of width x height FormatBgra8 pixels copied from `data`
  // (`size` bytes). Defined with the memory frame class.
  static std::shared_ptr<OFrame> _makeCpuFrame(int width, int height, const uint8_t* data,
                                               uint32_t size);
  // A device frame of width x height from `data`: `size` bytes of BGRA, or
  // of grey. Empty (logged) for any other size.
  static std::shared_ptr<OFrame> _makeHpuFrame(int width, int height, const uint8_t* data,
                                               uint32_t size);

 protected:
  using FrameMaker = std::shared_ptr<OFrame> (*)(int width, int height, const uint8_t* data, uint32_t size);
  // src itself when it is null or of `type`, else what `make` builds from
  // the pixels src's readData delivers (empty when it delivers none).
  static std::shared_ptr<OFrame> _copyAs(std::shared_ptr<OFrame> src, int type, FrameMaker make);

  int m_width;
  int m_height;
  int m_format;
};
