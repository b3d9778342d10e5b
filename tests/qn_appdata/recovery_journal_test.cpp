// The journal of keystrokes beside a kept copy: what a kill leaves of it is
// applied up to the last whole record, a journal of another copy never is,
// and the document changes only where the keystrokes changed it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "appdata_support.h"
#include "common/hash.h"
#include "qn_appdata/recovery_copies.h"
#include "qn_appdata/recovery_journal.h"
#include "support/program_folders.h"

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
  const std::string token(32, 'a');
  const std::string copy = "13 - #" + token + "/" + std::to_string(13 + kDocument.size()) + "\n/d/a.qnsc" + kDocument;
  const std::vector<PropertyEdit> edits = {{2, "message", R"(["hi t",true])"}, {2, "message", R"(["hi ty",true])"}};
  const std::string whole = Journal::headerFor(copy, token) + Journal::record(edits[0]) + Journal::record(edits[1]);
  const std::size_t lastStart = whole.size() - Journal::record(edits[1]).size();
  for (std::size_t cut = lastStart; cut < whole.size(); ++cut) {
    std::optional<std::vector<PropertyEdit>> read = Journal::read(whole.substr(0, cut), copy, token, "j");
    ASSERT_TRUE(read.has_value()) << cut;
    EXPECT_EQ(*read, std::vector<PropertyEdit>{edits[0]}) << "cut at " << cut;
  }
  EXPECT_EQ(Journal::read(whole, copy, token, "j"), edits);
  std::string damaged = whole;
  damaged[damaged.size() - 3] = 'X';
  EXPECT_EQ(Journal::read(damaged, copy, token, "j"), std::vector<PropertyEdit>{edits[0]});

  for (const std::string& other : {copy + " ", copy.substr(0, copy.size() - 1) + "x", std::string()}) {
    EXPECT_FALSE(Journal::read(whole, other, token, "j").has_value()) << other;
  }
  EXPECT_FALSE(Journal::read("", copy, token, "j").has_value());
  // The same bytes written again are another writing.
  EXPECT_FALSE(Journal::read(whole, copy, std::string(32, 'b'), "j").has_value());
  EXPECT_FALSE(Journal::read(whole, copy, "", "j").has_value());
  // A copy of an earlier version names no writing, nor does its journal.
  const std::string untokened = Journal::headerFor(copy, "") + Journal::record(edits[0]);
  EXPECT_EQ(Journal::read(untokened, copy, "", "j"), std::vector<PropertyEdit>{edits[0]});
  EXPECT_FALSE(Journal::read(untokened, copy, token, "j").has_value());
}

// A keystroke in a long text is journaled as a splice counted in UTF-16
// code units, as the page counts them: through the journal and back, and
// made in the copy, every character lands where it was typed, whatever
// its width in UTF-8; a splice that does not fit its text is damage.
TEST(RecoveryJournal, SplicesOfATextLandWhereTheyWereTyped) {
  // "héllo 😀 wörld": the smiley is the 7th and 8th code unit.
  const std::string document = R"({"id":1,"children":[{"id":2,"props":{"message":["h\u00e9llo 😀 wörld",true],)"
                               R"("x":[1,true],"_shown_y":"a\"b","s":[{"type":"lua","content":"ab"},true]}}]})";
  auto withMessage = [](const std::string& message) {
    return R"({"id":1,"children":[{"id":2,"props":{"message":[)" + message + R"(,true],)" +
           R"("x":[1,true],"_shown_y":"a\"b","s":[{"type":"lua","content":"ab"},true]}}]})";
  };
  auto splice = [](const std::string& key, uint64_t at, uint64_t removed, const std::string& inserted) {
    return PropertyEdit{2, key, inserted, PropertyEdit::Splice{at, removed}};
  };
  struct Case {
    const char* name;
    std::vector<PropertyEdit> edits;
    std::string expected;
  };
  const Case cases[] = {
      {"typed after a character beyond 16 bits", {splice("message", 8, 0, R"("!")")},
       withMessage(R"("héllo 😀! wörld")")},
      {"typed before one", {splice("message", 6, 0, R"("é")")}, withMessage(R"("héllo é😀 wörld")")},
      {"one beyond 16 bits removed", {splice("message", 6, 2, R"("")")}, withMessage(R"("héllo  wörld")")},
      {"one beyond 16 bits typed, and a quote", {splice("message", 1, 0, R"("𝄞\"")")},
       withMessage(R"("h𝄞\"éllo 😀 wörld")")},
      {"half of one removed stays escaped", {splice("message", 6, 1, R"("")")},
       withMessage(R"("héllo \ude00 wörld")")},
      {"keys in a row, a backspace and the end of the text",
       {splice("message", 14, 0, R"("a")"), splice("message", 15, 0, R"("b")"), splice("message", 14, 2, R"("")"),
        splice("message", 0, 14, R"("new")")},
       withMessage(R"("new")")},
      {"on top of a whole value", {{2, "message", R"(["ab",true])"}, splice("message", 1, 0, R"("\n")")},
       withMessage(R"("a\nb")")},
      {"into a bare string holding an escape", {splice("_shown_y", 2, 0, R"("c")")},
       R"({"id":1,"children":[{"id":2,"props":{"message":["h\u00e9llo 😀 wörld",true],"x":[1,true],"_shown_y":"a\"cb",)"
       R"("s":[{"type":"lua","content":"ab"},true]}}]})"},
      {"into a script's code", {splice("s", 1, 0, R"("\tλ")")},
       R"({"id":1,"children":[{"id":2,"props":{"message":["h\u00e9llo 😀 wörld",true],"x":[1,true],"_shown_y":"a\"b",)"
       R"("s":[{"type":"lua","content":"a\tλb"},true]}}]})"},
      {"beyond the end: damage, and what follows is not made",
       {splice("message", 0, 1, R"("H")"), splice("message", 15, 0, R"("!")"), splice("message", 0, 0, R"("?")")},
       withMessage(R"("Héllo 😀 wörld")")},
      {"more removed than there is", {splice("message", 10, 5, R"("")")}, document},
      {"into a number", {splice("x", 0, 0, R"("1")")}, document},
      {"into a property the block does not have", {splice("z", 0, 0, R"("1")")}, document},
  };
  const std::string token(32, 'a');
  const std::string copy = "0\n" + document;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string journal = Journal::headerFor(copy, token);
    for (const PropertyEdit& edit : c.edits) {
      ASSERT_TRUE(Journal::isWellFormed(edit));
      journal += Journal::record(edit);
    }
    EXPECT_EQ(Journal::read(journal, copy, token, "j"), c.edits);
    EXPECT_EQ(Journal::apply(document, c.edits), c.expected);
  }
  // The text a splice inserts is one JSON string, nothing else.
  for (const char* inserted : {"", "1", R"("a)", R"(["a"])", R"("a" "b")"}) {
    EXPECT_FALSE(Journal::isWellFormed(splice("message", 0, 0, inserted))) << inserted;
  }
}

// A record's id is read in the range it was written from; one beyond it is
// damage that ends the journal, never a number wrapped or negated.
TEST(RecoveryJournal, ARecordWhoseIdIsBeyond64BitsIsDamage) {
  const std::string copy = "0\n{}";
  auto recordOf = [](const std::string& payload) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, OHash::fnv1a64(payload));
    return std::to_string(payload.size()) + " " + hash + "\n" + payload + "\n";
  };
  const PropertyEdit first{2, "message", "[1,true]"};
  struct Case {
    const char* id;
    std::optional<int64_t> read;
  };
  const Case cases[] = {
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"-12", -12},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"--1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string journal = Journal::headerFor(copy, "") + Journal::record(first) +
                                recordOf(std::string(c.id) + "\tmessage\t[2,true]") + Journal::record(first);
    std::vector<PropertyEdit> expected = {first};
    if (c.read) {
      expected.push_back({*c.read, "message", "[2,true]"});
      expected.push_back(first);
    }
    EXPECT_EQ(Journal::read(journal, copy, "", "j"), expected) << c.id;
  }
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
  const std::string folder = OQNAppData::getRecoveryFolder();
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
    removeProgramFolders();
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

// Keys typed into a field and undone outside it: the page sends the whole
// copy again, byte for byte the one the journal follows. A kill after its
// rename, before the journal went, must not bring the undone keys back.
TEST_F(AppDataTest, AJournalIsNeverAppliedToALaterWritingOfTheSameText) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  std::string copyFile;
  {
    RecoveryCopies copies(folder);
    ASSERT_TRUE(copies.keep("/d/a.qnsc", kDocument));
    for (const char* text : {"hi t", "hi type", "hi typed"}) {
      ASSERT_TRUE(copies.note({2, "message", std::string("[\"") + text + "\",true]"})) << copies.failure();
    }
    copyFile = copies.heldFile();
    const std::string journal = readFile(copyFile + ".journal");
    ASSERT_TRUE(copies.keep("/d/a.qnsc", kDocument));
    // What the kill left: the journal of the writing before.
    std::ofstream(copyFile + ".journal", std::ios::binary) << journal;
  }
  RecoveryCopies next(folder);
  std::optional<RecoveryCopies::Copy> found = next.adoptLeftBehind();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->text, kDocument);
}

// A kill while a new copy is made durable leaves it whole under its
// temporary name: the next start offers it when it is whole and newer than
// the copy in place and its journal, and the copy with its journal else.
TEST_F(AppDataTest, ANewCopyWrittenWholeButNotRenamedIsOffered) {
  const std::string folder = OQNAppData::getRecoveryFolder();
  const std::string typed = Journal::apply(kDocument, {{2, "message", R"(["hi typed",true])"}});
  const std::string newer = Journal::apply(kDocument, {{2, "message", R"(["hi typed, and more",true])"}});
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string whole = RecoveryCopies::format({"/d/a.qnsc", newer, {}, false, token});
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::string temporary;
    // Its date against the copy's.
    seconds after;
    bool copyInPlace;
    std::string offered;
  };
  const Case cases[] = {
      {"written whole", whole, seconds(2), true, newer},
      {"the first copy, none in place yet", whole, seconds(2), false, newer},
      {"cut short", whole.substr(0, whole.size() - 3), seconds(2), true, typed},
      {"older than the copy in place", whole, seconds(-2), true, typed},
      {"of an earlier version, which says nothing of being whole",
       RecoveryCopies::format({"/d/a.qnsc", newer, {}, false}), seconds(2), true, typed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeProgramFolders();
    std::string copyFile;
    {
      RecoveryCopies copies(folder);
      ASSERT_TRUE(copies.keep("/d/a.qnsc", kDocument));
      for (const char* text : {"hi t", "hi type", "hi typed"}) {
        ASSERT_TRUE(copies.note({2, "message", std::string("[\"") + text + "\",true]"})) << copies.failure();
      }
      copyFile = copies.heldFile();
    }
    const std::string temporary = copyFile + ".tmp";
    std::ofstream(temporary, std::ios::binary) << c.temporary;
    std::filesystem::last_write_time(temporary, std::filesystem::last_write_time(copyFile + ".journal") + c.after);
    if (!c.copyInPlace) {
      std::filesystem::remove(copyFile);
      std::filesystem::remove(copyFile + ".journal");
    }
    RecoveryCopies next(folder);
    std::optional<RecoveryCopies::Copy> found = next.adoptLeftBehind();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->text, c.offered);
    EXPECT_EQ(RecoveryCopies::parse(readFile(copyFile))->text, c.offered);
    if (c.offered == newer) {
      EXPECT_FALSE(std::filesystem::exists(temporary)) << "put in place";
      EXPECT_FALSE(std::filesystem::exists(copyFile + ".journal")) << "its changes are in the copy";
    }
  }
}

// A link, or anything but a file, in the journal's place is never written
// through: the keystroke fails, said, and the copy is marked older.
TEST_F(AppDataTest, AJournalIsNeverWrittenThroughALink) {
  const std::string folder = OQNAppData::getRecoveryFolder();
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
