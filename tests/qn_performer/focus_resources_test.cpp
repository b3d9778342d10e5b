// The pictures that a run's focus steps keep: each decoded once, within a
// bound on what they hold.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/image_stop.h"
#include "qn_performer/focus_resources.h"

namespace {

// The pictures of the cases are frames of a size but no pixels: "name:N"
// decodes to a frame of N MiB, "bad" to nothing.
std::shared_ptr<OFrame> fakePicture(const std::string& dataUrl) {
  if (dataUrl == "bad") {
    return {};
  }
  int mebibytes = std::stoi(dataUrl.substr(dataUrl.find(':') + 1));
  return std::make_shared<OFrame>(1024, mebibytes * 256, OFrame::FormatBgra8);
}

TEST(FocusResources, EachPictureIsDecodedOncePerRunWithinTheBound) {
  static_assert(OQNFocusResources::kPictureBytesLimit == std::size_t{64} << 20, "the cases assume 64 MiB");
  struct Case {
    const char* why;
    std::vector<std::string> asked;
    int decodes;
  };
  const Case cases[] = {
      {"the same picture again and again", {"a:1", "a:1", "a:1"}, 1},
      {"pictures taken in turn", {"a:1", "b:1", "a:1", "b:1"}, 2},
      {"a picture that is no image is tried once", {"bad", "bad", "bad"}, 1},
      {"and does not push out what is kept", {"a:1", "bad", "a:1"}, 2},
      {"the oldest goes when the bound is met", {"a:40", "b:40", "a:40"}, 3},
      {"the newer one stays", {"a:40", "b:40", "b:40"}, 2},
      {"one above the bound alone is kept besides", {"a:70", "a:70", "a:70"}, 1},
      {"and does not push out what is kept either", {"a:1", "b:70", "a:1", "b:70"}, 2},
      {"until another one is decoded", {"a:70", "b:1", "a:70"}, 3},
  };
  for (const Case& c : cases) {
    int decodes = 0;
    OQNFocusResources::ScopedMakers makers({nullptr, [&](const std::string& dataUrl) {
                                              ++decodes;
                                              return fakePicture(dataUrl);
                                            }});
    OQNFocusResources focus;
    std::atomic<bool> notStopped{false};
    std::map<std::string, std::shared_ptr<OFrame>> first;
    for (const std::string& url : c.asked) {
      std::shared_ptr<OFrame> picture = focus.picture(url, notStopped);
      EXPECT_EQ(picture == nullptr, url == "bad") << c.why;
      first.emplace(url, picture);
    }
    EXPECT_EQ(decodes, c.decodes) << c.why;
    // A run that has ended decodes again.
    focus.release();
    decodes = 0;
    focus.picture(c.asked.front(), notStopped);
    EXPECT_EQ(decodes, 1) << c.why;
  }
}

// A decoding runs under the run's stop; one that the stop cut short gave
// no answer about its picture, which is decoded again when asked again.
// Some decoders give a frame that lacks the rows they did not read: it is
// not kept either.
TEST(FocusResources, APictureThatAStopCutShortIsNotKept) {
  struct Case {
    const char* why;
    bool stopBefore;
    bool frameOnStop;
  };
  const Case cases[] = {
      {"a stop set before gives nothing", true, false},
      {"a stop set during the decoding gives nothing", false, false},
      {"a stop set during the decoding gives a partial frame", false, true},
  };
  for (const Case& c : cases) {
    std::atomic<bool> stop{c.stopBefore};
    bool stopNext = true;
    int decodes = 0;
    OQNFocusResources::ScopedMakers makers({nullptr, [&](const std::string& dataUrl) {
                                              ++decodes;
                                              if (stopNext) {
                                                stop = true;
                                              }
                                              bool stopped = OImageStop::isSet();
                                              return stopped && !c.frameOnStop ? nullptr : fakePicture(dataUrl);
                                            }});
    OQNFocusResources focus;
    EXPECT_EQ(focus.picture("a:1", stop), nullptr) << c.why;
    stop = false;
    stopNext = false;
    EXPECT_NE(focus.picture("a:1", stop), nullptr) << c.why;
    EXPECT_NE(focus.picture("a:1", stop), nullptr) << c.why;
    EXPECT_EQ(decodes, 2) << c.why;
  }
}

}  // namespace
