#pragma once
// The screenshot stream the local URL scheme serves: every new path is a
// fresh capture of the whole screen, encoded as a BMP file, which is then
// handed out in the pieces the page host asks for.
//
// Threads: reads come on the page host's worker threads, drops from any of
// its threads; everything here is under one lock, so a capture, and a read
// of another path at the same time, wait for each other.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OScreenCapturerBase;

class OScreenshotStream {
 public:
  explicit OScreenshotStream(std::unique_ptr<OScreenCapturerBase> capturer);
  ~OScreenshotStream();
  OScreenshotStream(const OScreenshotStream&) = delete;
  OScreenshotStream& operator=(const OScreenshotStream&) = delete;

  // One read of `name`: at most *size bytes into `buffer`, *size becoming
  // the count. A name other than the current one starts a new capture when
  // the current image was read to its end, and gets nothing while it is
  // still being read; the same name reads on where it stopped, and gets
  // nothing once its image was read.
  void read(const std::string& name, void* buffer, int* size);
  // The page dropped `name` before its end: when it is the image being
  // read, the stream starts over, so that the next path is captured.
  void drop(const std::string& name);

 private:
  std::mutex m_mutex;  // guards everything below
  std::string m_name;
  std::vector<uint8_t> m_bytes;  // a whole BMP file
  std::size_t m_position = 0;
  std::unique_ptr<OScreenCapturerBase> m_capturer;
};
