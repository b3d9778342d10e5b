// The journal of keystrokes beside a kept copy: what a kill leaves of it is
// applied up to the last whole record, a journal of another copy never is,
// and the document changes only where the keystrokes changed it.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "appdata_support.h"
#include "qn_appdata/recovery_copies.h"
#include "qn_appdata/recovery_journal.h"

namespace {

using OQNAppData::PropertyEdit;
using OQNAppData::RecoveryCopies;
namespace Journal = OQNAppData::RecoveryJournal;

const std::string kDocument =
    R"({"type":"group","id":1,"children":[{"type":"echo","id":2,"props":{"message":["hi",true],"x":[1,true]}},)"
    R"({"type":"repeat","id":3,"children":[{"type":"wait","id":4}]},{"type":"type","id":5,"props":null}]})";

TEST(RecoveryJournal, KeystrokesChangeOnlyTheirPropertiesOfTheDocument) {
  struct Case {
    const char* name;
    std::vector<PropertyEdit> edits;
    std::string expected;
  };
  const std::string echoStart = R"({"type":"group","id":1,"children":[{"type":"echo","id":2,"props":)";
  const std::string afterEcho =
      R"(},{"type":"repeat","id":3,"children":[{"type":"wait","id":4}]},{"type":"type","id":5,"props":null}]})";
  const Case cases[] = {
      {"a property replaced", {{2, "message", R"(["hi t",true])"}},
       echoStart + R"({"message":["hi t",true],"x":[1,true]})" + afterEcho},
      {"the last keystroke of a property wins",
       {{2, "message", R"(["hi t",true])"}, {2, "message", R"(["hi ty",true])"}},
       echoStart + R"({"message":["hi ty",true],"x":[1,true]})" + afterEcho},
      {"a property added and one removed", {{2, "y", "[2,true]"}, {2, "x", ""}},
       echoStart + R"({"message":["hi",true],"y":[2,true]})" + afterEcho},
      {"a block nested in another, which had no properties",
       {{4, "duration", "[0.25,true]"}},
       R"({"type":"group","id":1,"children":[{"type":"echo","id":2,"props":{"message":["hi",true],"x":[1,true]}},)"
       R"({"type":"repeat","id":3,"children":[{"type":"wait","id":4,"props":{"duration":[0.25,true]}}]},)"
       R"({"type":"type","id":5,"props":null}]})"},
      {"properties that were no object", {{5, "text", R"(["a\"\\b",true])"}},
       R"({"type":"group","id":1,"children":[{"type":"echo","id":2,"props":{"message":["hi",true],"x":[1,true]}},)"
       R"({"type":"repeat","id":3,"children":[{"type":"wait","id":4}]},{"type":"type","id":5,"props":{"text":["a\"\\b",true]}}]})"},
      {"a block the copy does not hold", {{9, "message", "[1,true]"}}, kDocument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Journal::apply(kDocument, c.edits), c.expected) << c.name;
  }
  for (const char* broken : {"", "[", R"({"id":1,"children":[{"id":2,)", "not json"}) {
    EXPECT_EQ(Journal::apply(broken, {{2, "message", "[1,true]"}}), broken) << broken;
  }
}

TEST(RecoveryJournal, OnlyWellFormedKeystrokesAreTaken) {
  struct Case {
    PropertyEdit edit;
    bool taken;
  };
  const Case cases[] = {
      {{2, "message", R"(["x",true])"}, true},
      {{2, "message", ""}, true},
      {{2, "input_1", "1.5e3"}, true},
      {{2, "message", R"(["x",true]]})"}, false},
      {{2, "message", R"(["x")"}, false},
      {{2, "", "1"}, false},
      {{2, "a\"b", "1"}, false},
      {{2, "a\tb", "1"}, false},
      {{2, "message", "1 2"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Journal::isWellFormed(c.edit), c.taken) << c.edit.key << " = " << c.edit.value;
  }
}

// A kill in the middle of a record's write leaves any part of it: every
// cut gives the records before it, and a record damaged on the way ends the
// journal there.
TEST(RecoveryJournal, ARecordCutOffOrDamagedEndsTheJournalAndAnotherCopysIsIgnored) {
  const std::string copy = "13 -\n/d/a.qnsc" + kDocument;
  const std::vector<PropertyEdit> edits = {{2, "message", R"(["hi t",true])"}, {2, "message", R"(["hi ty",true])"}};
  const std::string whole = Journal::headerFor(copy) + Journal::record(edits[0]) + Journal::record(edits[1]);
  const std::size_t lastStart = whole.size() - Journal::record(edits[1]).size();
  for (std::size_t cut = lastStart; cut < whole.size(); ++cut) {
    std::optional<std::vector<PropertyEdit>> read = Journal::read(whole.substr(0, cut), copy, "j");
    ASSERT_TRUE(read.has_value()) << cut;
    EXPECT_EQ(*read, std::vector<PropertyEdit>{edits[0]}) << "cut at " << cut;
  }
  EXPECT_EQ(Journal::read(whole, copy, "j"), edits);
  std::string damaged = whole;
  damaged[damaged.size() - 3] = 'X';
  EXPECT_EQ(Journal::read(damaged, copy, "j"), std::vector<PropertyEdit>{edits[0]});

  for (const std::string& other : {copy + " ", copy.substr(0, copy.size() - 1) + "x", std::string()}) {
    EXPECT_FALSE(Journal::read(whole, other, "j").has_value()) << other;
  }
  EXPECT_FALSE(Journal::read("", copy, "j").has_value());
}

std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The copies on disk with their journal, as the next start finds them
// after a kill: the keystrokes after the last whole copy are in the copy it
// adopts, which is one file again; a journal that a later copy replaced is
// not.
TEST_F(AppDataTest, TheNextStartFindsTheKeystrokesTypedAfterTheCopy) {
  const std::string folder = OQNAppData::getAppDataPath("recovery");
  const std::string typed = Journal::apply(kDocument, {{2, "message", R"(["hi typed",true])"}});
  struct Case {
    const char* name;
    // What happens to the files after the keystrokes, before the next start.
    std::function<void(const std::string& copy, const std::string& journal)> after;
    std::string offered;
  };
  const Case cases[] = {
      {"killed after the keystrokes", [](const std::string&, const std::string&) {}, typed},
      {"killed while writing the last",
       [](const std::string&, const std::string& journal) {
         std::filesystem::resize_file(journal, std::filesystem::file_size(journal) - 4);
       },
       Journal::apply(kDocument, {{2, "message", R"(["hi type",true])"}})},
      {"killed after a later copy, before its journal went",
       [](const std::string& copy, const std::string&) {
         std::ofstream(copy, std::ios::binary | std::ios::trunc)
             << RecoveryCopies::format({"/d/a.qnsc", kDocument + " ", {}, false});
       },
       kDocument + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(OQNAppData::getAppDataFolder());
    std::string copyFile;
    {
      RecoveryCopies copies(folder);
      ASSERT_TRUE(copies.keep("/d/a.qnsc", kDocument));
      for (const char* text : {"hi t", "hi type", "hi typed"}) {
        ASSERT_TRUE(copies.note({2, "message", std::string("[\"") + text + "\",true]"})) << copies.failure();
      }
      copyFile = copies.heldFile();
    }
    c.after(copyFile, copyFile + ".journal");
    RecoveryCopies next(folder);
    std::optional<RecoveryCopies::Copy> found = next.adoptLeftBehind();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->text, c.offered);
    EXPECT_EQ(RecoveryCopies::parse(readFile(copyFile))->text, c.offered) << "the copy holds its keystrokes";
    // Typing goes on after the adopted copy, once the page sends it again.
    ASSERT_TRUE(next.keep("/d/a.qnsc", c.offered));
    ASSERT_TRUE(next.note({2, "message", R"(["more",true])"}));
  }
}

// A link, or anything but a file, in the journal's place is never written
// through: the keystroke fails, said, and the copy is marked older.
TEST_F(AppDataTest, AJournalIsNeverWrittenThroughALink) {
  const std::string folder = OQNAppData::getAppDataPath("recovery");
  TempDir elsewhere;
  const std::string target = elsewhere / "taken";
  RecoveryCopies copies(folder);
  ASSERT_TRUE(copies.keep("/d/a.qnsc", kDocument));
  std::filesystem::create_symlink(target, copies.heldFile() + ".journal");
  EXPECT_FALSE(copies.note({2, "message", "[1,true]"}));
  EXPECT_FALSE(copies.failure().empty());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(copies.heldFile() + ".behind"));
  // The next whole copy needs no journal: it is written, and keystrokes go
  // on after it.
  std::filesystem::remove(copies.heldFile() + ".journal");
  ASSERT_TRUE(copies.keep("/d/a.qnsc", kDocument));
  EXPECT_TRUE(copies.note({2, "message", "[1,true]"}));
}

}  // namespace
