// The focus block: finds the image of its data URL on the live screen and
// leaves the screen position of the image's centre as its value, or false
// when the image is not there, which is no failure. Each step captures the
// whole screen anew and searches it on this thread; the run keeps the
// capturer and the decoded pictures between its steps (OQNFocusResources).
// A stop of the run ends a picture's decoding at once.

#include <string>
#include <vector>

#include "cv/finder/image_finder.h"
#include "qn_appdata/image_data_url.h"
#include "qn_performer/qn_performer.h"

using namespace OQNBlocks;
using OQNAppData::EchoFail;

namespace {

// The report of a picture that does not decode names the format its data
// URL gives, as the loader took it; a URL without one (or with a name no
// format has) says only that the image did not decode.
std::string decodeFailure(const std::string& area) {
  constexpr std::ptrdiff_t kLongestFormatName = 8;
  OQNAppData::TextRange format;
  OQNAppData::TextRange content;
  if (!OQNAppData::splitBase64(area, format, content)) {
    // A file's name where the picture belongs: the editor's "Load image"
    // turns a file into a picture.
    if (area.starts_with("/") || area.starts_with("~") || area.find(":\\") == 1) {
      return "_OT('The picture is the name of a file, not the image itself: load the file with Load image')";
    }
    return "Failed to decode image\n";
  }
  if (format.begin == format.end || format.end - format.begin > kLongestFormatName) {
    return "Failed to decode image\n";
  }
  return "Failed to decode ." + std::string(format.begin, format.end) + " image\n";
}

}  // namespace

bool OQNPerformer::visit(Block_focus& block) {
  std::string area;
  if (!m_pdb.getParam<BlockParameter_capture>(block.area, area)) {
    return _reportMismatch(block.area.link);
  }
  OQNFocusResources& focus = m_currentContext->focus;
  const std::atomic<bool>& cancelled = m_currentContext->cancel.m_flag;
  std::shared_ptr<OFrame> pattern = focus.picture(area, cancelled);
  if (!pattern && cancelled.load()) {
    return _report(EchoFail, "Process cancelled");
  }
  if (!pattern) {
    return _report(EchoFail, decodeFailure(area).c_str());
  }
  std::shared_ptr<OFrame> screen = focus.captureScreen();
  if (!screen) {
    return _report(EchoFail, "Failed to capture screen\n");
  }
  std::vector<OPointBase<int>> found;
  if (screen->getWidth() >= pattern->getWidth() && screen->getHeight() >= pattern->getHeight()) {
    if (OFrame::bytesPerPixel(screen->getFormat()) == 1 ||
        OFrame::bytesPerPixel(pattern->getFormat()) == 1) {
      return _report(EchoFail, "Find algorithm error\n");
    }
    found = OImageFinder::findPattern(*screen, *pattern);
  }
  if (found.empty()) {
    return _setResult(OVariant(false));
  }
  OPointBase<int> first = found.front();
  float cx = (first.x + (first.x + pattern->getWidth())) * 0.5f;
  float cy = (first.y + (first.y + pattern->getHeight())) * 0.5f;
  // Frame rows run bottom-up over the captured screen, so its own height
  // turns them into screen rows whatever the desktop window says.
  float screenHeight = static_cast<float>(screen->getHeight());
  OVariant position;
  position.set(0, static_cast<double>(cx));
  position.set(1, static_cast<double>(screenHeight - cy));
  return _setResult(position);
}
