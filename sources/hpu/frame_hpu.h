#pragma once
// The frame whose pixels live in an OpenCL 2-D image on the compute device
// (OSingleton<OHpuOpenCl>). Its own operation is applyScript: a script of the
// functional language run once per pixel of a new frame, over this frame and
// any others. Drawing is not supported here (the base answers false).
//
// The format field is always FormatBgra8; the image's own pixel format is
// the one given at construction, or derived from the frame format.
//
// Threads: a frame has no lock and is used by one thread at a time; the
// device serialises what reaches OpenCL.

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/frame.h"
#include "hpu/hpu_base.h"

class OFrameHpu : public OFrame {
 public:
  // `type` says what `id` is: TypeCpu with the address of width x height x 4
  // bytes of initial pixels (0: none), or TypeHpu with 0 for a new empty
  // image, or with an image handle the frame takes over. No image format:
  // 4 normalised channels for FormatBgra8, 1 for any other format.
  OFrameHpu(int width, int height, int64_t id, int type, int format, const OHpuBase::ImageFormat* imageFormat);
  ~OFrameHpu() override;

  int64_t getDataHandle() override { return static_cast<int64_t>(m_handle); }
  int getType() override { return TypeHpu; }
  std::shared_ptr<OFrame> createCompatible(int width, int height, int format) override;
  // Blocking: waits for every kernel queued before it. One-channel images
  // come as 4 bytes a pixel, the first width x height bytes holding them.
  bool readData(DataCallback fn) override;
  // The result frame's pixels are complete when they are read (the kernel
  // is only queued). size -1 on an axis: this frame's extent.
  std::shared_ptr<OFrame> applyScript(std::vector<std::shared_ptr<OFrame>> frames, const char* script,
                                      const OPointBase<int>& size) override;

 private:
  uint64_t m_handle = 0;
};
