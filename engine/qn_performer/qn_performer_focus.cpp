// The focus block: finds the image of its data URL on the live screen and
// leaves the screen position of the image's centre as its value, or false
// when the image is not there, which is no failure. Each step captures the
// whole screen anew and searches it on this thread; the run keeps the
// capturer and the decoded pictures between its steps (OQNFocusResources).
// A stop of the run ends a picture's decoding at once.

#include <algorithm>
#include <cmath>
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

// A page text about the block `id` with places filled by whole pixels.
std::string placed(const char* text, int64_t id, std::initializer_list<double> numbers) {
  std::vector<long long> values{static_cast<long long>(id)};
  for (double number : numbers) {
    values.push_back(std::llround(number));
  }
  return OQNAppData::translationCall(text, values);
}

// A picture found in more places than this is taken for one found
// everywhere (a blank picture on a blank screen).
constexpr std::size_t kMostMatches = 4096;
// Two places match a picture equally well when their colours stray from
// it by amounts this close (the mean over its opaque colour bytes): the
// same glyph on two keys, the same button twice.
constexpr double kEquallyWell = 1.0;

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
  if (block.place) {
    return _checkPlace(block, screen, pattern);
  }
  std::vector<OImageFinder::PatternMatch> places;
  if (screen->getWidth() >= pattern->getWidth() && screen->getHeight() >= pattern->getHeight()) {
    if (OFrame::bytesPerPixel(screen->getFormat()) == 1 ||
        OFrame::bytesPerPixel(pattern->getFormat()) == 1) {
      return _report(EchoFail, "Find algorithm error\n");
    }
    std::vector<OImageFinder::PatternMatch> matches =
        OImageFinder::findPatternEverywhere(*screen, *pattern, kMostMatches);
    places = OImageFinder::distinctPlaces(matches, pattern->getWidth(), pattern->getHeight(), kEquallyWell);
    if (matches.size() >= kMostMatches && places.size() < 2) {
      // Found all over, the matches looked at all near the first.
      places = {matches.front(), matches.back()};
    }
  }
  if (places.empty()) {
    _tell(placed("Block {0} did not find its picture on the screen", block.id, {}));
    return _setResult(OVariant(false));
  }
  // Frame rows run bottom-up over the captured screen, so its own height
  // turns them into screen rows whatever the desktop window says.
  const float screenHeight = static_cast<float>(screen->getHeight());
  auto centreOf = [&](const OImageFinder::PatternMatch& place) {
    float cx = (place.at.x + (place.at.x + pattern->getWidth())) * 0.5f;
    float cy = (place.at.y + (place.at.y + pattern->getHeight())) * 0.5f;
    return OPointBase<double>{cx, screenHeight - cy};
  };
  if (places.size() > 1) {
    // Clicking one of them would be a guess: the run stops and says where
    // the picture shows.
    const OPointBase<double> first = centreOf(places[0]);
    const OPointBase<double> second = centreOf(places[1]);
    if (places.size() == 2) {
      return _report(EchoFail, placed("Block {0} does not guess: its picture shows equally well at ({1}, {2}) and "
                                      "at ({3}, {4})",
                                      block.id, {first.x, first.y, second.x, second.y}));
    }
    return _report(EchoFail, placed("Block {0} does not guess: its picture shows equally well at {1} places, "
                                    "among them ({2}, {3}) and ({4}, {5})",
                                    block.id, {static_cast<double>(places.size()), first.x, first.y, second.x,
                                               second.y}));
  }
  const OPointBase<double> centre = centreOf(places.front());
  _tell(placed("Block {0} found its picture at ({1}, {2})", block.id, {centre.x, centre.y}));
  OVariant position;
  position.set(0, centre.x);
  position.set(1, centre.y);
  return _setResult(position);
}

// The picture must show with its centre at the block's place, give or take
// a pixel of rounding: the place a recorded click kept is clicked only
// where it still shows what the recording saw there.
bool OQNPerformer::_checkPlace(Block_focus& block, const std::shared_ptr<OFrame>& screen,
                               const std::shared_ptr<OFrame>& pattern) {
  OPointBase<float> place;
  if (std::optional<bool> ended = _fetch<BlockParameter_position>(*block.place, place)) {
    return *ended;
  }
  const int width = pattern->getWidth();
  const int height = pattern->getHeight();
  // Frame rows run bottom-up over the captured screen.
  const int left = static_cast<int>(std::lround(place.x - width * 0.5f));
  const int bottom = static_cast<int>(std::lround(screen->getHeight() - place.y - height * 0.5f));
  constexpr int kRounding = 1;
  const ORectBase<int> around{std::max(left - kRounding, 0), std::max(bottom - kRounding, 0),
                              std::min(left + width + kRounding, screen->getWidth()),
                              std::min(bottom + height + kRounding, screen->getHeight())};
  bool shows = false;
  if (around.getWidth() >= width && around.getHeight() >= height) {
    if (OFrame::bytesPerPixel(screen->getFormat()) == 1 || OFrame::bytesPerPixel(pattern->getFormat()) == 1) {
      return _report(EchoFail, "Find algorithm error\n");
    }
    std::shared_ptr<OFrame> part = OFrame::crop(screen, around);
    shows = part && !OImageFinder::findPatternEverywhere(*part, *pattern, 1).empty();
  }
  if (!shows) {
    _tell(placed("Block {0} did not find its picture at ({1}, {2}), where the recording saw it", block.id,
                 {place.x, place.y}));
    return _setResult(OVariant(false));
  }
  _tell(placed("Block {0} found its picture at ({1}, {2})", block.id, {place.x, place.y}));
  OVariant position;
  position.set(0, static_cast<double>(place.x));
  position.set(1, static_cast<double>(place.y));
  return _setResult(position);
}
