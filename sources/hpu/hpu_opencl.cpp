/*
 * Implements the compute device on OpenCL. It starts lazily, taking a GPU and falling back to a
 * CPU device, and it builds and caches programs, sets kernel arguments, enqueues kernels, makes
 * and reads buffers and 2-D images, and turns parsed scripts into kernel source. Handles travel as
 * 64-bit ids, and a program id leads to its one kernel through m_programInfo. buildProgram,
 * createImage, setKernelSampler and hasDevice go through _initCheck, which starts the device at
 * most once per run. All other operations except release and translate take the recursive device
 * lock.
 */
#include "hpu/hpu_opencl.h"

#include <algorithm>

#include "common/log.h"
#include "parsers/parser_func/func_library.h"

namespace {

// OpenCL handles are pointers and the id is the pointer's value, so a null handle from a failed
// creation becomes id 0.
template <class Handle>
uint64_t toId(Handle handle) {
  return reinterpret_cast<uint64_t>(handle);
}

cl_mem toMem(uint64_t id) { return reinterpret_cast<cl_mem>(id); }

// A frame whose image could not be made has the handle 0. OpenCL takes a
// null memory object as a kernel argument without complaint, and a driver
// then dereferences it when the kernel runs; so no operation passes one on.
bool hasMemory(uint64_t memory, const char* what) {
  if (memory == 0) {
    OLOG_ERROR("%s: there is no device memory (an image or buffer that could not be made)", what);
    return false;
  }
  return true;
}

}  // namespace

// Each list is queried twice: once for its count, then again to fill storage of that size. With no
// platforms the loop does nothing and no context is made, so the OASSERT below fails.
bool OHpuOpenCl::_init() {
  cl_uint platformIdCount = 0;
  if (!OCHECK_CL(clGetPlatformIDs(0, nullptr, &platformIdCount))) {
    return false;
  }
  std::vector<cl_platform_id> platformIds(platformIdCount);
  if (platformIdCount > 0 && !OCHECK_CL(clGetPlatformIDs(platformIdCount, platformIds.data(), nullptr))) {
    return false;
  }
  std::vector<cl_device_id> devices;
  for (cl_platform_id platform : platformIds) {
    cl_uint count = 0;
    // A platform whose device query fails or that has no devices is skipped instead of failing the
    // whole start.
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
      continue;
    }
    std::size_t first = devices.size();
    devices.resize(first + count);
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data() + first, nullptr) != CL_SUCCESS) {
      // If the fill fails, the slots just added are dropped so that only real device ids remain.
      devices.resize(first);
    }
  }
  cl_context context = nullptr;
  cl_device_id device = nullptr;
  // A CPU device is tried only when no GPU context could be made.
  if (!_createContext(CL_DEVICE_TYPE_GPU, devices, context, device)) {
    OLOG_NOTICE("Fallback to CPU device");
    _createContext(CL_DEVICE_TYPE_CPU, devices, context, device);
  }
  m_context = context;
  m_device = device;
  // A null context here means both the GPU and the CPU attempts failed.
  if (!OASSERT(m_context)) {
    return false;
  }
  cl_int ret = CL_SUCCESS;
  // Properties 0 give an in-order queue, so kernels and reads run in the order they were enqueued.
  m_commandQueue = clCreateCommandQueue(m_context, m_device, 0, &ret);
  return OCHECK(m_commandQueue && !ret);
}

// A live context answers at once, and a remembered failure answers without asking the platform
// again. A failed first start releases whatever it did make, for example a context whose queue
// failed, and sets the flag that shutdown clears.
bool OHpuOpenCl::_initCheck() {
  if (m_context) {
    return true;
  }
  if (m_startFailed) {
    return false;
  }
  if (_init()) {
    return true;
  }
  _releaseAll();
  m_startFailed = true;
  OLOG_ERROR("No OpenCL device can be started; images and scripts on the device fail in this run");
  return false;
}

bool OHpuOpenCl::hasDevice() {
  std::lock_guard lock(m_mutex);
  return _initCheck();
}

// Takes the first device of exactly the wanted type whose context can be made. A failed context
// creation is logged and the next device is tried.
bool OHpuOpenCl::_createContext(cl_device_type wanted, const std::vector<cl_device_id>& devices,
                                cl_context& context, cl_device_id& device) {
  for (cl_device_id candidate : devices) {
    cl_device_type type = 0;
    // A failed type query ends the whole search for this type, not just this candidate.
    if (clGetDeviceInfo(candidate, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) {
      OLOG_ERROR("Failed to get device info!");
      return false;
    }
    if (type != wanted) {
      continue;  // exact: a GPU that is also the default device is not taken
    }
    cl_int ret = CL_SUCCESS;
    cl_context made = clCreateContext(nullptr, 1, &candidate, nullptr, nullptr, &ret);
    if (made && ret == CL_SUCCESS) {
      context = made;
      device = candidate;
      return true;
    }
    OLOG_ERROR("clCreateContext failed (%#x)", static_cast<unsigned>(ret));
  }
  return false;
}

// Kernels are released before their programs, and the context goes last. The queue is flushed and
// finished first, so queued work completes before anything is freed. Images and buffers are not
// tracked here and are freed only through release().
void OHpuOpenCl::_releaseAll() {
  for (auto& [program, info] : m_programInfo) {
    clReleaseKernel(info.kernel);
    clReleaseProgram(program);
  }
  m_programInfo.clear();
  m_programCache.clear();
  if (m_sampler) {
    clReleaseSampler(m_sampler);
    m_sampler = nullptr;
  }
  if (m_commandQueue) {
    clFlush(m_commandQueue);
    clFinish(m_commandQueue);
    clReleaseCommandQueue(m_commandQueue);
    m_commandQueue = nullptr;
  }
  if (m_context) {
    clReleaseContext(m_context);
    m_context = nullptr;
  }
  m_device = nullptr;
}

void OHpuOpenCl::shutdown() {
  std::lock_guard lock(m_mutex);
  _releaseAll();
  // Clearing the failure flag lets the next operation try to start the device again.
  m_startFailed = false;
}

// Checks against the formats the context offers for read-write 2-D images. A failure of either
// query counts as unsupported.
bool OHpuOpenCl::_supportsFormat(const cl_image_format& format) {
  cl_uint count = 0;
  if (clGetSupportedImageFormats(m_context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &count) !=
      CL_SUCCESS) {
    return false;
  }
  std::vector<cl_image_format> formats(count);
  if (count > 0 && clGetSupportedImageFormats(m_context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, count,
                                              formats.data(), nullptr) != CL_SUCCESS) {
    return false;
  }
  return std::any_of(formats.begin(), formats.end(), [&](const cl_image_format& f) {
    return f.image_channel_order == format.image_channel_order &&
           f.image_channel_data_type == format.image_channel_data_type;
  });
}

// An unknown id gives a null kernel, and OpenCL then rejects the call that uses it with an error
// code.
cl_kernel OHpuOpenCl::_kernelOf(uint64_t program) const {
  auto found = m_programInfo.find(reinterpret_cast<cl_program>(program));
  return found == m_programInfo.end() ? nullptr : found->second.kernel;
}

// The recursive lock is held across the lookup and the build, so two threads with the same text
// cannot both build it. buildProgram locks the same mutex again.
uint64_t OHpuOpenCl::getProgram(const std::string& source) {
  std::lock_guard lock(m_mutex);
  auto found = m_programCache.find(source);
  if (found != m_programCache.end()) {
    return found->second;
  }
  // The entry name is fixed to the kernel that OclInfoProvider::writeKernel writes.
  uint64_t id = buildProgram("myKernel", source);
  if (id) {
    m_programCache.emplace(source, id);
  }
  return id;
}

uint64_t OHpuOpenCl::buildProgram(const char* kernelName, const std::string& source) {
  std::lock_guard lock(m_mutex);
  if (!_initCheck()) {
    return 0;
  }
  const char* text = source.c_str();
  std::size_t length = source.size();
  cl_int ret = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(m_context, 1, &text, &length, &ret);
  if (!OCHECK_CL(ret) || !program) {
    return 0;
  }
  ret = clBuildProgram(program, 1, &m_device, nullptr, nullptr, nullptr);
  if (ret != CL_SUCCESS) {
    std::size_t logSize = 0;
    // Asks for the log's size first, then fetches the log itself.
    clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    std::string log;
    if (logSize > 0) {
      log.resize(logSize);
      clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
      // The reported size counts the terminating NUL, so the string is cut at the first NUL. For
      // example, a size of 12 for an 11-character log leaves 11 characters.
      log.resize(std::min(log.size(), std::char_traits<char>::length(log.c_str())));
    }
    OLOG_ERROR("Build error: \"%s\"", logSize == 0 ? "Unknown error" : log.c_str());
    clReleaseProgram(program);
    return 0;
  }
  cl_kernel kernel = clCreateKernel(program, kernelName, &ret);
  if (!OCHECK_CL(ret) || !kernel) {
    clReleaseProgram(program);
    return 0;
  }
  // A program is registered only once its kernel exists, so every entry has a kernel for
  // _releaseAll to free with it.
  m_programInfo[program].kernel = kernel;
  return toId(program);
}

// Returns as soon as the kernel is enqueued. The local size is left to the driver, and dimensions
// above 3 are cut to 3.
bool OHpuOpenCl::exec(uint64_t program, const std::size_t* globalSizes, int dims) {
  std::lock_guard lock(m_mutex);
  if (!globalSizes || dims < 1) {
    OLOG_ERROR("Cannot run a kernel over %d dimensions", dims);
    return false;
  }
  cl_uint dim = static_cast<cl_uint>(std::min(dims, 3));
  std::size_t globalWorkSize[3] = {1, 1, 1};
  // Only `dim` sizes are read; the rest stay 1. For example, dims 2 with {640, 480} gives {640,
  // 480, 1}.
  std::copy(globalSizes, globalSizes + dim, globalWorkSize);
  cl_int ret = clEnqueueNDRangeKernel(m_commandQueue, _kernelOf(program), dim, nullptr, globalWorkSize, nullptr, 0,
                                      nullptr, nullptr);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR(
        "clEnqueueNDRangeKernel(m_commandQueue, m_programInfo[(cl_program)_program].kernel, dim, nullptr, "
        "globalWorkSize, nullptr, 0, nullptr, nullptr) = %d",
        ret);
    return false;
  }
  return true;
}

bool OHpuOpenCl::exec2D(uint64_t program, std::size_t width, std::size_t height) {
  std::size_t sizes[2] = {width, height};
  return exec(program, sizes, 2);
}

// The kernel object is shared by every caller holding this program id, and getProgram hands out
// one id per text. An argument therefore stays set until someone sets it again.
bool OHpuOpenCl::setKernelData(uint64_t program, uint32_t index, const void* data, std::size_t size) {
  std::lock_guard lock(m_mutex);
  cl_int ret = clSetKernelArg(_kernelOf(program), index, size, data);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR("clSetKernelArg(m_programInfo[(cl_program)_program].kernel, _idx, _size, (void *)_data) = %d", ret);
    return false;
  }
  return true;
}

bool OHpuOpenCl::setKernelBuffer(uint64_t program, uint32_t index, uint64_t memory) {
  std::lock_guard lock(m_mutex);
  if (!hasMemory(memory, "Kernel argument")) {
    return false;
  }
  // The kernel argument is the cl_mem handle itself, passed by its address.
  cl_mem bo = toMem(memory);
  cl_int ret = clSetKernelArg(_kernelOf(program), index, sizeof(cl_mem), &bo);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR("clSetKernelArg(m_programInfo[(cl_program)_program].kernel, _idx, sizeof(cl_mem), (void *)&bo) = %d",
               ret);
    return false;
  }
  return true;
}

// One sampler serves the whole run. It is made on first use with unnormalised coordinates, clamp
// to edge and nearest filtering.
bool OHpuOpenCl::setKernelSampler(uint64_t _program, uint32_t _idx) {
  std::lock_guard lock(m_mutex);
  if (!_initCheck()) {
    return false;
  }
  if (!m_sampler) {
    cl_int ret = CL_SUCCESS;
    m_sampler = clCreateSampler(m_context, CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST, &ret);
    if (!OCHECK_CL(ret)) {
      // Left null so that a later call tries to create it again.
      m_sampler = nullptr;
      return false;
    }
  }
  cl_sampler samp = m_sampler;
  return OASSERT(setKernelData(_program, _idx, &samp, sizeof(cl_sampler)));
}

uint64_t OHpuOpenCl::createBuffer(std::size_t size, const void* data, bool kernelReads, bool kernelWrites) {
  std::lock_guard lock(m_mutex);
  // Reads without writes give READ_ONLY. Every other case without both flags, including neither,
  // gives WRITE_ONLY.
  cl_mem_flags flags = kernelReads && kernelWrites ? CL_MEM_READ_WRITE
                       : kernelReads               ? CL_MEM_READ_ONLY
                                                   : CL_MEM_WRITE_ONLY;
  if (data) {
    // With data, the contents are copied when the buffer is created, so the caller's memory is not
    // needed afterwards.
    flags |= CL_MEM_COPY_HOST_PTR;
  }
  cl_int ret = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(m_context, flags, size, const_cast<void*>(data), &ret);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR("clCreateBuffer(m_context, flags, _size, _data) = %d", ret);
    return 0;
  }
  return toId(buffer);
}

uint64_t OHpuOpenCl::createImage(const void* data, int width, int height, const ImageFormat* format) {
  std::lock_guard lock(m_mutex);
  if (!_initCheck()) {
    return 0;
  }
  cl_image_format imageFormat{CL_RGBA, CL_UNORM_INT8};
  std::vector<uint8_t> spread;  // two-channel pixels given for a four-channel image
  if (format) {
    int channels = format->channelCount();
    // The count comes from the low 4 bits of `channels` plus one, so a value of 2 means three
    // channels and is refused, as are counts 5 to 16.
    if (channels == 3 || channels > 4) {
      OLOG_ERROR("Images of %d channels of 8 bits are not supported", channels);
      return 0;
    }
    imageFormat.image_channel_order = channels == 1 ? CL_R : channels == 2 ? CL_RG : CL_RGBA;
    imageFormat.image_channel_data_type =
        format->channelType == Defs::TypeInt || format->channelType == Defs::TypeBool ? CL_UNSIGNED_INT8
                                                                                      : CL_UNORM_INT8;
    // Only two-channel images get a fallback; the device is assumed to hold CL_R images.
    if (channels == 2 && !_supportsFormat(imageFormat)) {
      imageFormat.image_channel_order = CL_RGBA;  // the last two channels stay unused
    }
  }
  if (width <= 0 || height <= 0) {
    OLOG_ERROR("Cannot create an image of %d x %d pixels", width, height);
    return 0;
  }
  // This condition marks the case where two-byte pixels are given for an image that fell back to
  // four channels.
  if (data && format && format->channelCount() == 2 && imageFormat.image_channel_order == CL_RGBA) {
    // The device copies four bytes a pixel: the caller's two-byte pixels
    // are spread out first, or it would read past their end.
    const auto* pixels = static_cast<const uint8_t*>(data);
    std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    spread.assign(count * 4, 0);
    // For example, a 2 x 1 image with bytes {a, b, c, d} becomes {a, b, 0, 0, c, d, 0, 0}.
    for (std::size_t i = 0; i < count; ++i) {
      spread[i * 4] = pixels[i * 2];
      spread[i * 4 + 1] = pixels[i * 2 + 1];
    }
    // `spread` lives until the function returns, which is after clCreateImage has copied it.
    data = spread.data();
  }
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = static_cast<std::size_t>(width);
  desc.image_height = static_cast<std::size_t>(height);
  // Read-write, so the same image can be a kernel's input in one run and its output in another.
  cl_mem_flags flags = CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0);
  cl_int ret = CL_SUCCESS;
  cl_mem image = clCreateImage(m_context, flags, &imageFormat, &desc, const_cast<void*>(data), &ret);
  if (!OASSERT(image)) {
    return 0;
  }
  return toId(image);
}

// Reads the width and height from the image itself; depth 1 completes the 2-D region.
bool OHpuOpenCl::getImageData(uint64_t _handle, std::vector<uint8_t>& _data) {
  std::lock_guard lock(m_mutex);
  if (!hasMemory(_handle, "Image read")) {
    return false;
  }
  std::size_t size[3] = {0, 0, 1};
  cl_int ret = clGetImageInfo(toMem(_handle), CL_IMAGE_WIDTH, sizeof(*size), size, nullptr);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR("clGetImageInfo((cl_mem)_handle, 0x1114, sizeof(*size), size, 0) = %d", ret);
    return false;
  }
  ret = clGetImageInfo(toMem(_handle), CL_IMAGE_HEIGHT, sizeof(*size), size + 1, nullptr);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR("clGetImageInfo((cl_mem)_handle, 0x1115, sizeof(*size), size + 1, 0) = %d", ret);
    return false;
  }
  std::size_t elementSize = 0;
  clGetImageInfo(toMem(_handle), CL_IMAGE_ELEMENT_SIZE, sizeof elementSize, &elementSize, nullptr);
  // For example, CL_R with 8-bit channels is 1 byte a pixel and CL_RGBA is 4, while four float
  // channels, 16 bytes, are refused.
  if (elementSize > 4) {
    // The buffer holds 4 bytes a pixel; a wider image would overrun it.
    OLOG_ERROR("Cannot read an image of %zu bytes per pixel", elementSize);
    return false;
  }
  // The buffer is always 4 bytes a pixel. A one-channel 3 x 2 image fills only the first 6 of its
  // 24 bytes, because pitch 0 packs rows at the element size.
  _data.resize(size[0] * size[1] * 4);
  std::size_t origin[3] = {0, 0, 0};
  ret = clEnqueueReadImage(m_commandQueue, toMem(_handle), CL_TRUE, origin, size, 0, 0, _data.data(), 0, nullptr,
                           nullptr);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR("clEnqueueReadImage(m_commandQueue, (cl_mem)_handle, 1, origin, size, 0, 0, _data.data(), 0, 0, 0) = %d",
               ret);
    return false;
  }
  return true;
}

bool OHpuOpenCl::readBuffer(uint64_t _bufferId, void* _data, std::size_t _size) {
  std::lock_guard lock(m_mutex);
  if (!hasMemory(_bufferId, "Buffer read")) {
    return false;
  }
  // Blocking read from offset 0, so it waits for every kernel queued before it.
  cl_int ret = clEnqueueReadBuffer(m_commandQueue, toMem(_bufferId), CL_TRUE, 0, _size, _data, 0, nullptr, nullptr);
  if (ret != CL_SUCCESS) {
    OLOG_ERROR(
        "clEnqueueReadBuffer(m_commandQueue, (cl_mem)_bufferId, 1, 0, _size, _data, 0, nullptr, nullptr) = %d", ret);
    return false;
  }
  return true;
}

// Takes no lock. Id 0 is refused and logged before OpenCL is called.
bool OHpuOpenCl::release(uint64_t memory) {
  return hasMemory(memory, "Release") && OCHECK_CL(clReleaseMemObject(toMem(memory)));
}

// The provider does the translation itself. The last entry of the signature it fills is the top
// function's result type, and that type decides the output image format.
std::string OHpuOpenCl::translate(const OParserFuncEntity& root, std::string& error, bool pretty, int imageCount,
                                  ImageFormat& format) {
  OclInfoProvider provider(imageCount);
  std::vector<Defs::Type> signature;
  std::string text = provider.translate(OFuncLibrary::instance(), root, error, pretty, signature);
  // An empty text means the translation failed, and the provider has already written the message
  // into `error`.
  if (text.empty()) {
    return text;
  }
  if (signature.empty()) {
    error = "Cannot get kernel function info";
    return {};
  }
  const Defs::Type& result = signature.back();
  // A pixel holds one to four numbers: arrays, functions, images and
  // strings have no pixel form.
  bool isNumber = result.flags == 0 && (result.id == Defs::TypeBool || result.id == Defs::TypeInt ||
                                        result.id == Defs::TypeFloat);
  if (result.arrayDims.empty() && isNumber) {
    // A plain scalar result is one channel of its own type, since channels 0 means one channel.
    format = ImageFormat{static_cast<uint32_t>(result.id), 0};
    return provider.helpers() + text;
  }
  // Only a non-array named type is looked up. Its library entry's arguments are taken as the
  // pixel's components.
  const OFuncLibrary::Entry* entry =
      result.arrayDims.empty() && (result.flags & Defs::Type::kCustom) ? OFuncLibrary::findEntry(result.id) : nullptr;
  // The pixel form requires one to four arguments, all of the same plain type.
  bool fits = entry && !entry->argTypes.empty() && entry->argTypes.size() <= 4;
  for (std::size_t i = 0; fits && i < entry->argTypes.size(); ++i) {
    fits = entry->argTypes[i].flags == 0 && entry->argTypes[i].id == entry->argTypes[0].id;
  }
  if (!fits) {
    error = "Failed to get retval pixel";
    return {};
  }
  // No device holds 8-bit three-channel images: three components are
  // written to four channels, the last one 0.
  std::size_t channels = entry->argTypes.size() == 3 ? 4 : entry->argTypes.size();
  format = ImageFormat{static_cast<uint32_t>(entry->argTypes[0].id), static_cast<uint8_t>(channels - 1)};
  // The helpers come first so that they are defined before the statements that call them.
  return provider.helpers() + text;
}
