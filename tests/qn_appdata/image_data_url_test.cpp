// Where the format name and the base64 text of an image data URL lie.

#include <gtest/gtest.h>

#include <string>

#include "qn_appdata/image_data_url.h"
#include "support/log_capture.h"

namespace {

TEST(ImageDataUrl, SplitsIntoFormatAndContent) {
  struct Case {
    std::string text;
    bool splits;
    std::string format;
    std::string content;
    // Streamed after each check, so a failed expectation names the case it came from.
    const char* why;
  };
  // Cases that split expect the format name and the content as separate substrings; the failing
  // ones leave both empty, since their ranges are never read.
  const Case cases[] = {
      {"data:image/png;base64, iVBO", true, "png", "iVBO", "as the recorder writes it"},
      {"data:image/jpeg;base64,/9j/", true, "jpeg", "/9j/", "no blank"},
      {"x data :: image // 1webp \t\n;base64 \n,\t AA==", true, "webp", "AA==",
       "other characters and blanks where they may stand"},
      {"data:image/png;bas,QQ", true, "png", "QQ", "the word is matched up to its first difference"},
      {"data:image/png;base64,", true, "png", "", "no content"},
      {"data:image/png;base64, A B", true, "png", "A B", "the content runs to the end, blanks and all"},
      {"data:image/;base64,QQ", false, "", "", "no format name: \"base\" is taken for one"},
      {"data:image/png base64,QQ", false, "", "", "no \";\""},
      {"data:image/png;base64 QQ", false, "", "", "no \",\""},
      {"data:image/png;,QQ", false, "", "", "no word after \";\""},
      {"data:image/png; base64,QQ", false, "", "", "a blank before the word"},
      {"data:image/png;xbase64,QQ", false, "", "", "a wrong first letter"},
      {"image/png;base64,QQ", false, "", "", "no \"data\""},
      {"data:png;base64,QQ", false, "", "", "no \"image\""},
      {"data image/png;base64,QQ", false, "", "", "no \":\""},
      {"data:image/png", false, "", "", "the text ends early"},
  };
  for (const Case& c : cases) {
    // Fresh ranges for each case, so nothing from an earlier case can pass for a result.
    OQNAppData::TextRange format;
    OQNAppData::TextRange content;
    // ASSERT stops the whole test at the first wrong answer, before the ranges of a failed split
    // could be read.
    ASSERT_EQ(OQNAppData::splitBase64(c.text, format, content), c.splits) << c.why;
    if (!c.splits) {
      continue;
    }
    EXPECT_EQ(std::string(format.begin, format.end), c.format) << c.why;
    EXPECT_EQ(std::string(content.begin, content.end), c.content) << c.why;
    // The ranges are pointers into c.text's own buffer, so the content must end exactly at its
    // last character, e.g. c_str() + 27 for the 27-character first case.
    EXPECT_EQ(content.end, c.text.c_str() + c.text.size()) << c.why;
  }
}

TEST(ImageDataUrl, EachFailureIsLoggedAndGivesNoImage) {
  struct Case {
    std::string text;
    const char* logged;
  };
  const Case cases[] = {
      {"data:image/png,QQ", "is no base64 data URL"},
      // A file's name typed where the picture belongs.
      {"/home/ana/button.png", "is no base64 data URL (it begins \"/home/ana/button.png\")"},
      {"data:image/png;base64,Q Q", "letters that are no base64"},
      // A picture that does not decode is said by the image layer, once:
      // it is outside input, not a failed assertion of the program.
      {"data:image/png;base64,QUJD", "is not read as a PNG image"},
      {"data:image/xyz;base64,QUJD", "no image of a known format"},
  };
  for (const Case& c : cases) {
    // Made inside the loop, so each case's log is searched on its own and a message from an
    // earlier case cannot satisfy the next.
    LogCapture capture;
    EXPECT_EQ(OQNAppData::loadImageBase64(c.text), nullptr) << c.text;
    EXPECT_TRUE(capture.contains(c.logged)) << c.text;
    // These two words must be absent from every case's log, not only from the case whose picture
    // does not decode.
    EXPECT_FALSE(capture.contains("retVal")) << c.text;
    EXPECT_FALSE(capture.contains("OASSERT")) << c.text;
  }
}

}  // namespace
