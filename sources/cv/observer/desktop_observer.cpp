#include "cv/observer/desktop_observer.h"

#include <string>
#include <vector>

#include "common/log.h"
#include "common/str_utils.h"
#include "hpu/frame_hpu.h"
#include "image/image.h"
#include "video/screen_capture/screen_capturer.h"

namespace {

// How long the worker waits for a frame before it looks at its run flag
// again; bounds how long destruction waits for it.
constexpr unsigned kFrameWaitMs = 20;

// For each result pixel, the box of the positions in a %1 x %1 block where
// the two images differ by more than 0.5 in the summed colour channels.
constexpr const char* kDifferenceTemplate =
    "\n"
    "(_p, _im1, _im2) => {\n"
    "\tp2 = imul2(_p, int2(%1, %1));\n"
    "\tlastIdx = isub(%1, 1);\n"
    "\titer2(\n"
    "\t\tint2(0, 0),\n"
    "\t\t(_cp) => ineq(ipermute2_1(_cp, 1), %1),\n"
    "\t\t(_cp) => {\n"
    "\t\t\tcpx = ipermute2_1(_cp, 0);\n"
    "\t\t\tcpy = ipermute2_1(_cp, 1);\n"
    "\t\t\tselect(ieq(cpx, lastIdx), int2(0, iadd(cpy, 1)), int2(iadd(cpx, 1), cpy));\n"
    "\t\t},\n"
    "\t\tint4(0, 0, 0, 0),\n"
    "\t\t(_cp, _cv) => {\n"
    "\t\t\ttp = iadd2(p2, _cp);\n"
    "\t\t\tif(\n"
    "\t\t\t\tgreater(dot4(abs4(sub4(sample(_im1, tp), sample(_im2, tp))), float4(1.0, 1.0, 1.0, 0.0)), 0.5),\n"
    "\t\t\t\t() => {\n"
    "\t\t\t\t\tcpx = ipermute2_1(_cp, 0);\n"
    "\t\t\t\t\tcpy = ipermute2_1(_cp, 1);\n"
    "\t\t\t\t\tcvx = ipermute4_1(_cv, 0);\n"
    "\t\t\t\t\tint4(select(ieq(cvx, 0), imin(cpx, cvx), 0), select(ieq(ipermute4_1(_cv, 1), 0), cpy, 0), imax(cpx, cvx), cpy);\n"
    "\t\t\t\t},\n"
    "\t\t\t\t() => _cv\n"
    "\t\t\t);\n"
    "\t\t}\n"
    "\t);\n"
    "}";

// Halves the difference image. Its conditional expression is not part of the
// language, so the parser refuses it and the result is never used.
constexpr const char* kReductionScript =
    "\n"
    "(_p, _im) => {\n"
    "\tp2 = imul2(_p, int2(2, 2));\n"
    "\tgetActive = (_d) => isample(_im, iadd(_p, int2(_d)));\n"
    "\ta00 = getActive(int2(0, 0));\n"
    "\ta01 = getActive(int2(0, 1));\n"
    "\ta10 = getActive(int2(1, 0));\n"
    "\ta11 = getActive(int2(1, 1));\n"
    "\tint4(\n"
    "\t\tipermute4_1(a00, 0) > 0 ? ipermute4_1(a00, 0) : ipermute4_1(a10, 0)\n"
    "\n"
    "\t);\n"
    "}";

constexpr int kBlockSize = 4;
constexpr int kReduceAbovePixels = 400;

int halfUp(int value) { return (value + 1) / 2; }

}  // namespace

OQNDesktopObserver::OQNDesktopObserver(std::chrono::steady_clock::time_point startTime, Options options)
    : OQNDesktopObserver(startTime, std::move(options), std::make_unique<OSynchronizer<OScreenCapturer>>()) {}

OQNDesktopObserver::OQNDesktopObserver(std::chrono::steady_clock::time_point startTime, Options options,
                                       std::unique_ptr<OSynchronizerBase> synchronizer)
    : m_startTime(startTime), m_options(std::move(options)), m_synchronizer(std::move(synchronizer)) {
  m_running = true;
  m_worker = std::thread(&OQNDesktopObserver::_threadProc, this);
}

OQNDesktopObserver::~OQNDesktopObserver() {
  m_running = false;
  m_worker.join();
  m_synchronizer->stop();
}

std::string OQNDesktopObserver::differenceScript(int blockSize) {
  return OStrUtils::formatTemplate(kDifferenceTemplate, {std::to_string(blockSize)});
}

const char* OQNDesktopObserver::reductionScript() { return kReductionScript; }

void OQNDesktopObserver::_threadProc() {
  while (m_running) {
    std::shared_ptr<OFrame> frame;
    // An empty frame (a capture that saw no change) is skipped.
    if (!m_synchronizer->getFrame(frame, kFrameWaitMs)) {
      continue;
    }
    std::lock_guard lock(m_processMutex);
    processFrame(std::move(frame));
  }
}

void OQNDesktopObserver::processFrame(std::shared_ptr<OFrame> frame) {
  if (!m_lastFrame) {
    m_lastFrame = std::move(frame);
    _processFirstFrame();
    return;
  }
  if (m_options.debugFolder.empty()) {
    return;
  }
  std::string path = _debugPath("hputest.png");
  if (!OImage::save(m_lastFrame, path.c_str())) {
    OLOG_ERROR("OASSERT failed on OImage.save(m_lastFrame, \"%s\")!", path.c_str());
  }
}

void OQNDesktopObserver::_processFirstFrame() {
  if (m_options.debugFolder.empty()) {
    return;
  }
  std::shared_ptr<OFrame> a = OFrame::toHpu(OImage::load(_debugPath("test1.png").c_str()));
  std::shared_ptr<OFrame> b = OFrame::toHpu(OImage::load(_debugPath("test2.png").c_str()));
  if (!a || !b) {
    OLOG_ERROR("The observer's test images \"%s\" and \"%s\" cannot both be read",
               _debugPath("test1.png").c_str(), _debugPath("test2.png").c_str());
    return;
  }
  std::string script = differenceScript(kBlockSize);
  std::shared_ptr<OFrame> diff =
      a->applyScript({b}, script.c_str(), {halfUp(a->getWidth()), halfUp(a->getHeight())});
  if (!diff) {
    return;
  }
  std::string path = _debugPath("diff.png");
  if (!OImage::save(diff, path.c_str())) {
    OLOG_ERROR("OASSERT failed on OImage.save(diff, \"%s\")!", path.c_str());
  }
  if (diff->getWidth() * diff->getHeight() > kReduceAbovePixels) {
    diff = diff->applyScript({}, kReductionScript, {halfUp(diff->getWidth()), halfUp(diff->getHeight())});
  }
}

std::string OQNDesktopObserver::_debugPath(const char* name) const {
  return m_options.debugFolder + "/" + name;
}
