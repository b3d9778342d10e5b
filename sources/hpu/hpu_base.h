#pragma once
// The interface of the compute device ("hpu"). Program and memory ids are
// the device's handles widened to 64 bits; 0 means none.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OParserFuncEntity;

class OHpuBase {
 public:
  // The pixel format of an image to create: a channel type (a
  // Defs::DataType) and, in the low 4 bits of `channels`, the number of
  // channels minus one.
  struct ImageFormat {
    uint32_t channelType = 0;
    uint8_t channels = 0;

    int channelCount() const { return (channels & 0x0F) + 1; }
  };

  virtual bool exec(uint64_t program, const std::size_t* globalSizes, int dims) = 0;
  virtual bool setKernelData(uint64_t program, uint32_t index, const void* data, std::size_t size) = 0;
  virtual bool setKernelBuffer(uint64_t program, uint32_t index, uint64_t memory) = 0;
  virtual bool setKernelSampler(uint64_t program, uint32_t index) = 0;
  virtual uint64_t createBuffer(std::size_t size, const void* data, bool kernelReads, bool kernelWrites) = 0;
  virtual uint64_t createImage(const void* data, int width, int height, const ImageFormat* format) = 0;
  virtual bool getImageData(uint64_t image, std::vector<uint8_t>& data) = 0;
  virtual bool readBuffer(uint64_t buffer, void* data, std::size_t size) = 0;
  virtual bool release(uint64_t memory) = 0;
  virtual uint64_t buildProgram(const char* kernelName, const std::string& source) = 0;
  virtual std::string translate(const OParserFuncEntity& root, std::string& error, bool pretty, int imageCount,
                                ImageFormat& format) = 0;

 protected:
  ~OHpuBase() = default;
};
