#pragma once
// The compute device on OpenCL 1.2: one device (a GPU when there is one, else
// a CPU device), one context, one in-order command queue, programs built from
// source text and cached by that text, kernel arguments, runs over 1 to 3
// dimensions, buffers and 2-D images. One instance per process,
// OSingleton<OHpuOpenCl>::val(); OpenCL is not touched before the first
// operation that needs it. A start that fails is logged once and remembered:
// without a device every later operation fails at once instead of asking
// the platform again (a frame source would otherwise log and retry at every
// frame), until shutdown().
//
// Threads: every operation holds the device lock (recursive). Setting a
// program's arguments and enqueueing it must not interleave with another
// thread doing the same to that program, so a caller that does both holds
// holdDevice() across them.
//
// Lifetime: OpenCL objects are released by shutdown(), never by the
// destructor (at static destruction the platform's own library may already
// be gone). After shutdown the next operation initialises again.

#include <CL/cl.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hpu/hpu_base.h"
#include "parsers/parser_func/trans_func_info.h"

class OHpuOpenCl : public OHpuBase {
 public:
  // Writes OpenCL C for a translation: statements, functions and the kernel
  // entry "myKernel", which reads `m_imageCount` input images at the work
  // item's position and writes the top function's result to an output image.
  class OclInfoProvider : public OTransFuncInfo<OclInfoProvider> {
   public:
    explicit OclInfoProvider(int imageCount) : m_imageCount(imageCount) {}
    virtual ~OclInfoProvider() = default;

    virtual std::string writeKernel(Context& ctx, int depth, const std::string& resultType, const std::string& name,
                                    const std::vector<std::string>& decls, const std::vector<std::string>& lines);
    void writeCall(Context& ctx, bool isReturn, const Defs::Type& type, const std::string& name,
                   const std::string& label, const std::vector<Arg>& args, const std::vector<std::string>& bodyLines,
                   std::vector<std::string>& lines);
    // The OpenCL name of a named type of the library.
    static std::string customTypeName(std::string_view libraryName);
    // Functions the statements call that OpenCL C lacks; they go before
    // everything else of the program. Empty when none is needed.
    const std::string& helpers() const { return m_helpers; }

   private:
    void _needHelper(Context& ctx, const std::string& name, const std::string& resultType,
                     const std::vector<std::string>& decls, const std::vector<std::string>& lines);

    int m_imageCount;
    std::vector<std::string> m_helperNames;
    std::string m_helpers;
  };

  OHpuOpenCl() = default;
  virtual ~OHpuOpenCl() = default;
  OHpuOpenCl(const OHpuOpenCl&) = delete;
  OHpuOpenCl& operator=(const OHpuOpenCl&) = delete;

  bool exec(uint64_t program, const std::size_t* globalSizes, int dims) override;
  bool setKernelData(uint64_t program, uint32_t index, const void* data, std::size_t size) override;
  bool setKernelBuffer(uint64_t program, uint32_t index, uint64_t memory) override;
  bool setKernelSampler(uint64_t program, uint32_t index) override;
  // Without data the buffer starts uninitialised.
  uint64_t createBuffer(std::size_t size, const void* data, bool kernelReads, bool kernelWrites) override;
  // 1, 2 or 4 channels of 8 bits (unsigned integers for TypeInt and
  // TypeBool, else normalised); null format: 4 normalised channels. Two
  // channels become four where the device has no two-channel images. Other
  // channel counts are refused (logged): devices do not hold 8-bit
  // three-channel images.
  uint64_t createImage(const void* data, int width, int height, const ImageFormat* format) override;
  // Blocking; sized width x height x 4 bytes whatever the image's format.
  bool getImageData(uint64_t image, std::vector<uint8_t>& data) override;
  bool readBuffer(uint64_t buffer, void* data, std::size_t size) override;
  bool release(uint64_t memory) override;
  uint64_t buildProgram(const char* kernelName, const std::string& source) override;
  // Kernel source for a parsed script run over `imageCount` input images,
  // and the pixel format its result needs. Empty with a message in `error`
  // when the script cannot be translated.
  std::string translate(const OParserFuncEntity& root, std::string& error, bool pretty, int imageCount,
                        ImageFormat& format) override;

  // "myKernel" of `source`, built once per distinct text; 0 when it fails
  // (not cached, so a later call tries again).
  uint64_t getProgram(const std::string& source);
  bool exec2D(uint64_t program, std::size_t width, std::size_t height);

  // Starts the device when it has not been tried yet; false when no device
  // can be started in this run.
  bool hasDevice();

  [[nodiscard]] std::unique_lock<std::recursive_mutex> holdDevice() {
    return std::unique_lock<std::recursive_mutex>(m_mutex);
  }
  // Releases every OpenCL object and forgets a failed start; the program's
  // exit calls it.
  void shutdown();

 private:
  struct ProgramInfo {
    cl_kernel kernel = nullptr;
  };

  bool _initCheck();
  bool _init();
  bool _supportsFormat(const cl_image_format& format);
  bool _createContext(cl_device_type wanted, const std::vector<cl_device_id>& devices, cl_context& context,
                      cl_device_id& device);
  void _releaseAll();
  cl_kernel _kernelOf(uint64_t program) const;

  std::recursive_mutex m_mutex;
  // Guarded by m_mutex:
  std::map<std::string, uint64_t> m_programCache;  // source text to program id
  cl_context m_context = nullptr;
  bool m_startFailed = false;  // the one start of this run failed (and was logged)
  cl_command_queue m_commandQueue = nullptr;
  cl_device_id m_device = nullptr;
  cl_sampler m_sampler = nullptr;
  std::map<cl_program, ProgramInfo> m_programInfo;
};
