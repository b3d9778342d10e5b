// The page host's rules that need no page: what may show, which address a
// load goes to, and the error page.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "web_interface/page_restarts.h"
#include "web_interface/webkit_handler.h"
#include "web_interface/webkit_painting.h"

namespace {

using Navigation = OWebKitHandler::Navigation;

// Each row gives decideNavigation the address, whether it is the page already loaded, whether it
// would open a new window, and whether a user gesture lies behind it. Only a load into the view
// itself is shown, and only for our own page, about:blank or about:srcdoc. Only http, https and
// mailto go outside, whatever the case of the scheme, and only with a gesture. Everything else is
// refused, including a null address.
TEST(WebKitRules, OnlyOurOwnPageShowsAndOnlyUserLinksGoOutside) {
  struct Case {
    const char* uri;
    bool ownPage;
    bool newWindow;
    bool userGesture;
    Navigation expected;
  } cases[] = {
      {"file:///app/apps/quennel/index_dummy.htm", true, false, false, Navigation::Show},
      {"about:blank", false, false, false, Navigation::Show},  // an empty frame
      {"about:srcdoc", false, false, false, Navigation::Show},
      // Our own page in a second window is still a pop-up.
      {"file:///app/apps/quennel/index_dummy.htm", true, true, true, Navigation::Refuse},
      {"about:blank", false, true, true, Navigation::Refuse},
      // A script sending the view elsewhere, or a foreign frame.
      {"https://example.com/", false, false, false, Navigation::Refuse},
      {"file:///etc/passwd", false, false, true, Navigation::Refuse},
      {"data:text/html,<script>1</script>", false, false, true, Navigation::Refuse},
      // Links the user follows, in the view or a new window.
      {"https://example.com/", false, false, true, Navigation::OpenOutside},
      {"HTTP://example.com/", false, true, true, Navigation::OpenOutside},
      {"mailto:someone@example.com", false, true, true, Navigation::OpenOutside},
      {"http://example.com/", false, true, false, Navigation::Refuse},  // no click behind it
      {"ftp://example.com/", false, false, true, Navigation::Refuse},
      {"javascript:alert(1)", false, false, true, Navigation::Refuse},
      {"smb://host/share", false, false, true, Navigation::Refuse},
      {"oblocal://data/1.bmp", false, false, true, Navigation::Refuse},
      {nullptr, false, false, true, Navigation::Refuse},
  };
  // The message names all four inputs so a failing row can be found; a null address is printed as
  // "(null)" because streaming a null char pointer is undefined.
  for (const auto& c : cases) {
    EXPECT_EQ(OWebKitHandler::decideNavigation(c.uri, c.ownPage, c.newWindow, c.userGesture),
              c.expected)
        << (c.uri ? c.uri : "(null)") << " own " << c.ownPage << " new " << c.newWindow
        << " gesture " << c.userGesture;
  }
}

// The fragment is dropped and percent escapes are decoded before comparing, so "%20" matches a
// space and "%2f" matches "%2F". A query string or a different scheme still makes the pages
// differ, and a null or empty value on either side never matches.
TEST(WebKitRules, SamePageIgnoresFragmentAndEscapes) {
  struct Case {
    const char* uri;
    const char* page;
    bool same;
  } cases[] = {
      {"file:///a/index.htm", "file:///a/index.htm", true},
      {"file:///a/index.htm#top", "file:///a/index.htm", true},
      {"file:///a%20b/index.htm", "file:///a b/index.htm", true},
      {"file:///a%2fb", "file:///a%2Fb", true},
      {"file:///a/index.htm?x", "file:///a/index.htm", false},
      {"file:///a/other.htm", "file:///a/index.htm", false},
      {"http://127.0.0.1/a/index.htm", "file:///a/index.htm", false},
      {"file:///a/index.htm", "", false},  // nothing loaded yet
      {nullptr, "file:///a/index.htm", false},
      {"file:///a/index.htm", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OWebKitHandler::isSamePage(c.uri, c.page), c.same)
        << (c.uri ? c.uri : "(null)") << " / " << (c.page ? c.page : "(null)");
  }
}

TEST(WebKitRules, AbsolutePathsBecomeFileUrls) {
  struct Case {
    const char* url;
    const char* address;
  } cases[] = {
      {"/app/apps/quennel/index_dummy.htm", "file:///app/apps/quennel/index_dummy.htm"},
      {"\\app\\dir\\a.htm", "file:///app/dir/a.htm"},
      {"/a dir/#1.htm", "file:///a%20dir/%231.htm"},
      {"about:blank", "about:blank"},
      {"oblocal://index.htm", "oblocal://index.htm"},
      {"relative/a.htm", "relative/a.htm"},
      {"D:/app/a.htm", "D:/app/a.htm"},  // no drive letters here: not absolute
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OWebKitHandler::toAddress(c.url), c.address) << c.url;
  }
  // A null input gives an empty address rather than failing.
  EXPECT_EQ(OWebKitHandler::toAddress(nullptr), "");
}

// The error page quotes the address, the error text and the code.
TEST(WebKitRules, ErrorPageEscapesWhatItShows) {
  EXPECT_EQ(OWebKitHandler::makeErrorPage("file:///x.htm", "File not found", -6),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL file:///x.htm with error File "
            "not found (-6).</h2></body></html>");
  // Both the address and the error text carry markup here, so the escaping of each is checked
  // separately.
  std::string page = OWebKitHandler::makeErrorPage(
      "http://h/?q=<script>alert('x')</script>&a=\"1\"", "<img src=x onerror=alert(1)>", 42);
  // The raw tags must appear nowhere; the escaped forms are checked next.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<img"), std::string::npos) << page;
  // '<', '>', '&', single and double quotes become &lt;, &gt;, &amp;, &#39; and &quot;.
  EXPECT_NE(
      page.find("http://h/?q=&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;a=&quot;1&quot;"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt; (42)."), std::string::npos) << page;
  // Null address and text are treated as empty, which leaves two spaces in each gap.
  EXPECT_NE(OWebKitHandler::makeErrorPage(nullptr, nullptr, 0).find("URL  with error  (0)"),
            std::string::npos);
}

// A page whose process ends is loaded again, until it has ended three
// times within a minute.
TEST(WebKitRules, APageIsLoadedAgainUntilItsProcessEndsThreeTimesInAMinute) {
  using namespace std::chrono_literals;
  // onEnded returns whether the page should be loaded again after that end.
  struct Case {
    const char* reason;
    std::vector<std::chrono::seconds> ends;  // since the start
    // Ends at 0s, 30s and 60s still reload, so the window is strictly under a minute. The late
    // burst shows that only the last three ends count, not the ones before.
    bool reloadsAfterLast;
  } cases[] = {
      {"one end", {0s}, true},
      {"two ends at once", {0s, 1s}, true},
      {"three within a minute", {0s, 1s, 2s}, false},
      {"three just within a minute", {0s, 30s, 59s}, false},
      {"the first is a minute old", {0s, 30s, 60s}, true},
      {"spread out", {0s, 50s, 100s, 150s}, true},
      {"a late burst", {0s, 100s, 101s, 102s}, false},
  };
  for (const Case& c : cases) {
    // A fresh counter for each case keeps earlier ends from carrying over.
    OPageRestarts restarts;
    // Times are passed explicitly as start plus an offset, so the test never waits in real time.
    auto start = OPageRestarts::Clock::now();
    // Only the verdict after the last end is compared.
    bool reloads = true;
    for (std::chrono::seconds end : c.ends) {
      reloads = restarts.onEnded(start + end);
    }
    EXPECT_EQ(reloads, c.reloadsAfterLast) << c.reason;
  }
}

// GL is a software one where no render node can be opened, or where Mesa
// is told to rasterise in software whatever the machine has.
TEST(WebKitPainting, GlIsSoftwareWithoutARenderNodeOrWhenMesaIsToldSo) {
  // Three folders: one with a card and a render node, one with only a card, and one that is empty.
  // `missing` names a path inside the empty folder that is never created.
  TempDir withNode, cardOnly, empty;
  writeFile(withNode / "card0", "");
  writeFile(withNode / "renderD128", "");
  writeFile(cardOnly / "card0", "");
  const std::string missing = empty / "gone";
  struct Case {
    const std::string& folder;
    const char* alwaysSoftware;
    // With a render node, only "1", "TRUE", "yes" or "y" force software, while "0", "false", ""
    // and unset do not. Without a render node, or without the folder, software is chosen even when
    // the variable says "0".
    bool software;
  } cases[] = {
      {withNode.path(), nullptr, false},
      {withNode.path(), "0", false},
      {withNode.path(), "false", false},
      {withNode.path(), "", false},
      {withNode.path(), "1", true},
      {withNode.path(), "TRUE", true},
      {withNode.path(), "yes", true},
      {withNode.path(), "y", true},
      {cardOnly.path(), nullptr, true},
      {empty.path(), nullptr, true},
      {missing, nullptr, true},
      {missing, "0", true},
  };
  for (const Case& c : cases) {
    // The variable is set for this case alone; nullptr is reported as unset.
    ScopedVariable variable("LIBGL_ALWAYS_SOFTWARE", c.alwaysSoftware);
    // softwareGl is given the folder in which to look for render nodes.
    EXPECT_EQ(OWebKitPainting::softwareGl(c.folder.c_str()), c.software)
        << c.folder << " LIBGL_ALWAYS_SOFTWARE=" << (c.alwaysSoftware ? c.alwaysSoftware : "(unset)");
  }
}

}  // namespace
