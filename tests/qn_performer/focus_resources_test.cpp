// The pictures that a run's focus steps keep: each decoded once, within a
// bound on what they hold.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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
      {"a picture that is no image is tried each time", {"bad", "bad"}, 2},
      {"the oldest goes when the bound is met", {"a:40", "b:40", "a:40"}, 3},
      {"the newer one stays", {"a:40", "b:40", "b:40"}, 2},
      {"one above the bound alone is never kept", {"a:70", "a:70"}, 2},
      {"and does not push out what is kept", {"a:1", "b:70", "a:1"}, 2},
  };
  for (const Case& c : cases) {
    int decodes = 0;
    OQNFocusResources::ScopedMakers makers({nullptr, [&](const std::string& dataUrl) {
                                              ++decodes;
                                              return fakePicture(dataUrl);
                                            }});
    OQNFocusResources focus;
    std::map<std::string, std::shared_ptr<OFrame>> first;
    for (const std::string& url : c.asked) {
      std::shared_ptr<OFrame> picture = focus.picture(url);
      EXPECT_EQ(picture == nullptr, url == "bad") << c.why;
      first.emplace(url, picture);
    }
    EXPECT_EQ(decodes, c.decodes) << c.why;
    // A run that has ended decodes again.
    focus.release();
    decodes = 0;
    focus.picture(c.asked.front());
    EXPECT_EQ(decodes, 1) << c.why;
  }
}

}  // namespace
