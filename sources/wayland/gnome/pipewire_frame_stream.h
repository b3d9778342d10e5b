#pragma once
// The consuming end of a screen cast: a PipeWire video stream whose frames
// the compositor sends as the screen changes. The newest frame is kept, so
// that a frame can be had at any moment, also long after the screen last
// changed (no frame comes then).
//
// Threads: PipeWire's own loop thread receives frames and copies the newest
// into m_latest; any thread reads frames. Destroying the object stops the
// loop thread first.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/geometry.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_pod;

class OPipeWireFrameStream {
 public:
  // Connects to the PipeWire node `nodeId` of the user's PipeWire daemon
  // (XDG_RUNTIME_DIR); null, with the reason in `error`, when it cannot.
  static std::unique_ptr<OPipeWireFrameStream> connect(uint32_t nodeId, std::string* error);
  ~OPipeWireFrameStream();
  OPipeWireFrameStream(const OPipeWireFrameStream&) = delete;
  OPipeWireFrameStream& operator=(const OPipeWireFrameStream&) = delete;

  // `rect` (stream pixels, top-left origin) of the newest frame as a memory
  // frame, rows bottom-up; the whole frame for null. Waits up to
  // `timeoutMs` for a first frame, or for a frame newer than the one
  // numbered `after` (0: any). Empty when none comes, the rectangle is
  // empty or lies outside the frame, or the stream broke.
  std::shared_ptr<OFrame> frame(const ORectBase<int>* rect, int timeoutMs, uint64_t after = 0);
  // How many frames have come; each new one counts.
  uint64_t frameCount();

  // PipeWire's callbacks, on its loop thread.
  void _onParamChanged(uint32_t id, const spa_pod* param);
  void _onProcess();
  void _onStateChanged(int state, const char* error);

 private:
  OPipeWireFrameStream() = default;

  pw_thread_loop* m_loop = nullptr;
  pw_context* m_context = nullptr;
  pw_core* m_core = nullptr;
  pw_stream* m_stream = nullptr;
  struct Listeners;
  std::unique_ptr<Listeners> m_listeners;

  // The format told by the stream; loop thread only.
  int m_width = 0;
  int m_height = 0;
  bool m_swapRedBlue = false;
  bool m_alphaIsReal = false;
  // The next frame, filled before it is swapped with m_latest.
  std::vector<uint8_t> m_staging;

  std::mutex m_mutex;
  std::condition_variable m_frameCame;
  // Guarded by m_mutex: the newest frame, rows top-down, 4 bytes a pixel
  // (B, G, R, A), its size, its number, and whether the stream broke.
  std::vector<uint8_t> m_latest;
  int m_latestWidth = 0;
  int m_latestHeight = 0;
  uint64_t m_frames = 0;
  bool m_broken = false;
  std::string m_error;
};
