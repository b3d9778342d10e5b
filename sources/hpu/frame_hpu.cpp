/*
 * Wraps an OpenCL image as a frame and runs functional scripts on it. The constructor either
 * adopts an image handle made elsewhere or creates one, empty or filled from host pixels, and the
 * destructor releases whatever handle it holds. readData copies the image back to host memory for
 * a callback. applyScript parses and translates a script into a kernel, brings each input frame to
 * the device with toHpu, and binds the kernel's arguments in a fixed order before running it over
 * the result frame. _makeHpuFrame turns host bytes into such a frame for toHpu.
 */
#include "hpu/frame_hpu.h"

#include <utility>

#include "common/log.h"
#include "common/singleton.h"
#include "hpu/hpu_opencl.h"
#include "parsers/parser_func/func_library.h"

namespace {

// Image format used for a new image when the caller passes none; any format other than these two
// gives TypeNone.
OHpuBase::ImageFormat defaultImageFormat(int format) {
  switch (format) {
    case OFrame::FormatBgra8:
      return {Defs::TypeFloat, 3};
    case OFrame::FormatGray8:
      return {Defs::TypeFloat, 0};
    default:
      return {Defs::TypeNone, 0};
  }
}

}  // namespace

OFrameHpu::OFrameHpu(int width, int height, int64_t _id, int _type, int format,
                     const OHpuBase::ImageFormat* imageFormat)
    : OFrame(width, height, FormatBgra8) {
  // An adopted handle is taken as it is, with no format check, and the destructor releases it like
  // one created here.
  if (_type == TypeHpu && _id != 0) {
    m_handle = static_cast<uint64_t>(_id);  // an image made elsewhere, now ours
    return;
  }
  // Any other type and id pair creates no image; the assertion reports it.
  if (!OASSERT(_type == TypeCpu || (_type == TypeHpu && !_id))) {
    return;
  }
  OHpuBase::ImageFormat derived = defaultImageFormat(format);
  // For TypeCpu, _id is the host address of the pixels to load; for TypeHpu with id 0, createImage
  // gets no pixels.
  const void* pixels = _type == TypeCpu ? reinterpret_cast<const void*>(_id) : nullptr;
  m_handle = OSingleton<OHpuOpenCl>::val().createImage(pixels, width, height, imageFormat ? imageFormat : &derived);
}

OFrameHpu::~OFrameHpu() {
  if (m_handle == 0) {
    return;
  }
  // A failed release is only logged, since a destructor cannot report it.
  cl_int ret = clReleaseMemObject(reinterpret_cast<cl_mem>(m_handle));
  if (ret != CL_SUCCESS) {
    OLOG_ERROR("clReleaseMemObject(m_handle) = %d", ret);
  }
}

// A zero size keeps this frame's size on that axis, so createCompatible(0, 100) on a 640 x 480
// frame gives 640 x 100. The format argument is ignored, and the result is always BGRA.
std::shared_ptr<OFrame> OFrameHpu::createCompatible(int width, int height, int) {
  return std::make_shared<OFrameHpu>(width ? width : m_width, height ? height : m_height, 0, TypeHpu, FormatBgra8,
                                     nullptr);
}

bool OFrameHpu::readData(DataCallback fn) {
  if (m_handle == 0) {
    OLOG_ERROR("A device frame without an image has no pixels to read");
    return false;
  }
  std::vector<uint8_t> data;
  if (!OASSERT(OSingleton<OHpuOpenCl>::val().getImageData(getDataHandle(), data))) {
    return false;
  }
  // data is local, so the pointer is valid only during fn.
  fn(data.data(), static_cast<uint32_t>(data.size()));
  return true;
}

std::shared_ptr<OFrame> OFrameHpu::applyScript(std::vector<std::shared_ptr<OFrame>> _fv, const char* script,
                                               const OPointBase<int>& size) {
  // Checked before anything is parsed or built: the image is kernel
  // argument 0.
  if (m_handle == 0) {
    OLOG_ERROR("A device frame without an image runs no script");
    return {};
  }
  OParserFunc<OFuncLibrary> parser;
  if (!script || !parser.parse(script)) {
    std::string errors;
    parser.joinErrors(errors);
    OLOG_ERROR("Failed to parse functional script: %s", script ? errors.c_str() : "no script");
    return {};
  }
  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  std::string error;
  OHpuBase::ImageFormat format;
  // The argument count is the inputs plus this frame. translate also fills format, which the
  // result frame at 353 is made with.
  std::string source =
      hpu.translate(parser.getResult(), error, true, static_cast<int>(_fv.size()) + 1, format);
  if (source.empty()) {
    OLOG_ERROR("Failed to translate script to kernel: %s", error.c_str());
    return {};
  }
  uint64_t pid = hpu.getProgram(source);
  if (!OASSERT(pid)) {
    return {};
  }
  // -1 keeps this frame's size on that axis: size (-1, 200) on 640 x 480 gives 640 x 200.
  int width = size.x == -1 ? m_width : size.x;
  int height = size.y == -1 ? m_height : size.y;
  auto resFrame = std::make_shared<OFrameHpu>(width, height, 0, TypeHpu, FormatBgra8, &format);
  if (!OCHECK(resFrame->getDataHandle())) {
    return {};
  }
  std::vector<std::shared_ptr<OFrame>> convFrames;
  for (auto& frame : _fv) {
    convFrames.push_back(OFrame::toHpu(frame));
    if (!convFrames.back() || !convFrames.back()->getDataHandle()) {
      OLOG_ERROR("Input frame %zu cannot be brought to the device", convFrames.size());
      return {};
    }
  }
  // Another thread running the same program must not set its arguments
  // between ours and the run.
  auto device = hpu.holdDevice();
  // Kernel arguments: 0 is this frame, 1..n are the inputs in order, and n + 1 is the result. With
  // two inputs, the result is argument 3.
  if (!OASSERT(OSingleton<OHpuOpenCl>::val().setKernelBuffer(pid, 0, getDataHandle()))) {
    return {};
  }
  for (uint32_t i = 0; i < convFrames.size(); ++i) {
    if (!OASSERT(OSingleton<OHpuOpenCl>::val().setKernelBuffer(pid, i + 1, convFrames[i]->getDataHandle()))) {
      return {};
    }
  }
  if (!OASSERT(OSingleton<OHpuOpenCl>::val().setKernelBuffer(pid, _fv.size() + 1, resFrame->getDataHandle()))) {
    return {};
  }
  // One work item for each result pixel.
  if (!OASSERT(OSingleton<OHpuOpenCl>::val().exec2D(pid, resFrame->getWidth(), resFrame->getHeight()))) {
    return {};
  }
  return resFrame;
}

std::shared_ptr<OFrame> OFrame::_makeHpuFrame(int width, int height, const uint8_t* data, uint32_t size) {
  std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<uint8_t> bgra;
  // For a 4 x 2 frame, 8 bytes are read as grey and spread to 32, while 32 bytes are used as they
  // are. For a 0 x 0 frame, size 0 skips both branches.
  if (size == pixels && size != pixels * 4) {
    // One byte a pixel: grey, spread to opaque BGRA so scripts read it as
    // any other frame.
    bgra.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      bgra[i * 4] = bgra[i * 4 + 1] = bgra[i * 4 + 2] = data[i];
      bgra[i * 4 + 3] = 255;
    }
    // bgra lives until this function returns, so it outlasts the constructor call that reads it.
    data = bgra.data();
  } else if (size != pixels * 4) {
    OLOG_ERROR("Cannot bring %u bytes of a %d x %d frame to the device", size, width, height);
    return {};
  }
  auto frame = std::make_shared<OFrameHpu>(width, height, reinterpret_cast<int64_t>(data), TypeCpu, FormatBgra8,
                                           nullptr);
  // No image, no frame: a caller must not take a failure for pixels.
  return frame->getDataHandle() ? frame : nullptr;
}

std::shared_ptr<OFrame> OFrame::toHpu(std::shared_ptr<OFrame> src) { return _copyAs(std::move(src), TypeHpu, _makeHpuFrame); }
