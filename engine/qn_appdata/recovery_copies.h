#pragma once
// The editor's unsaved document, kept on disk where neither a dying web
// process nor the end of the program can take it: one file a document, in
// the folder "recovery" of the program's data folder, named after the
// document's path (an untitled document has the path ""). A file holds a
// header line, the path, then the document's text. The header is the
// path's length in decimal, then a blank and what the document's file was
// when the unsaved changes began (its size and modification time, "-" when
// there was no file); copies of earlier versions have the length alone.
// It is written whole through the safe save, so it is the old or the new
// copy and never a part of one; it is removed when the editor no longer
// holds unsaved changes of that document. The text is the person's own:
// the folder is 0700 and every copy 0600.
//
// A running program holds an flock(2) on "<copy file>.lock" for the copy it
// holds (a copy file itself is replaced at every write, so it cannot carry
// the lock). The kernel lets go of it however the program ends, so a copy
// whose lock another can take was left behind, and one whose lock it cannot
// take belongs to a living program and is left alone. Two programs with the
// same document each write their own copy: the second takes the next free
// name of that path ("-1", "-2", ...).
//
// A copy that could not be replaced by a later change gets an empty
// "<copy file>.behind" beside it (a file without content can be made on a
// full disk), so that the run that finds it can say that it is older than
// the last changes. A copy that the editor cannot restore is set aside as
// "<copy file>.damaged" ("<copy file>.damaged-1", ... when that name is
// taken by another copy set aside), which no start offers again.
//
// Keystrokes typed after the copy was written go to "<copy file>.journal"
// beside it (recovery_journal.h), appended at once; the next full copy
// replaces the journal, and a copy adopted from an earlier run comes with
// its journal's changes made. The journal is opened relative to the
// folder, never through a link.
//
// Threads: the main thread only.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qn_appdata/recovery_journal.h"

namespace OQNAppData {

// What a document's file was at one moment, to tell whether it has been
// saved since.
struct FileStamp {
  enum class Kind { Unknown, Missing, Present };
  Kind kind = Kind::Unknown;
  uint64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;

  // The file at `path` now; Missing also for "" (an untitled document).
  static FileStamp of(const std::string& path);
  // Whether the file is known to have been saved since `*this`: false
  // while either is unknown.
  bool changedSince(const FileStamp& now) const;
  bool operator==(const FileStamp&) const = default;
};

class RecoveryCopies {
 public:
  struct Copy {
    std::string path;
    std::string text;
    // The document's file when the unsaved changes began.
    FileStamp stamp;
    // Of a copy found on disk: whether a later change of the document
    // could not be written over it.
    bool behind = false;
  };
  // What a look for copies left behind found besides the one it adopted.
  struct Survey {
    // Further copies that could be adopted after it.
    unsigned others = 0;
    // Files that are no copies that can be read: they stay where they are.
    std::vector<std::string> unreadable;
  };

  // `folder` holds the copies; the program's own by default.
  RecoveryCopies();
  explicit RecoveryCopies(std::string folder);
  // The copy held stays on disk for a later run; only its lock goes.
  ~RecoveryCopies();
  RecoveryCopies(const RecoveryCopies&) = delete;
  RecoveryCopies& operator=(const RecoveryCopies&) = delete;

  const std::string& folder() const { return m_folder; }
  // The file of the copy held, "" for none.
  const std::string& heldFile() const { return m_heldFile; }

  // Keeps `text` as the unsaved document of `path`, whose file was
  // `stamp` when its changes began; the copy held before goes when it was
  // of another document. False, with the saver's line, when the file
  // cannot be written; failure() then says why.
  [[nodiscard]] bool keep(const std::string& path, const std::string& text, const FileStamp& stamp = {});
  // Appends a keystroke's change of the document held to its journal, at
  // once and with one write. False, with failure() set, when no copy that
  // it could follow is on disk (the last keep failed) or it cannot be
  // written; the copy is then marked behind, and later changes are not
  // journalled until the next keep.
  [[nodiscard]] bool note(const PropertyEdit& edit);
  // The system's reason why the last keep or note failed; "" after one that worked.
  const std::string& failure() const { return m_failure; }
  // The same as a stable code, which the page translates: the errno name
  // ("ENOSPC"), or kNamesTakenCode for the program's own reason.
  const std::string& failureCode() const { return m_failureCode; }
  static constexpr const char* kNamesTakenCode = "QN_NAMES_TAKEN";
  // The copy held is no longer needed: its file goes.
  void drop();
  // The program ends: the copy held stays on disk for a later run, which
  // may take it from now on.
  void leave();
  // The copy held cannot be restored: it is renamed beside itself as
  // damaged, where no start offers it again, and is no longer held.
  // Returns the file where it now lies (its old name when the renaming
  // failed, which is logged), "" when none was held.
  std::string setAside();
  // A copy that a run which has ended left behind: one of `preferred` when
  // there is one, else the newest. It is then the copy held, which keep and
  // drop replace or remove. Copies that living programs hold are left
  // alone. A file that cannot be read is logged and left where it is, for a
  // person to look at; `survey` gets those and the count of the others.
  std::optional<Copy> adoptLeftBehind(const std::string& preferred = "", Survey* survey = nullptr);

  // The file of the copy of `path`, the `slot`th of that path.
  std::string fileOf(const std::string& path, unsigned slot = 0) const;
  // A copy file's text, or none when it is no copy.
  static std::optional<Copy> parse(const std::string& bytes);
  static std::string format(const Copy& copy);

 private:
  // Takes the lock of `file` for the copy held; false when a living
  // program holds it or it cannot be made (logged).
  bool lock(const std::string& file);
  void unlock();
  // Makes the folder when it is missing and takes from it the rights of
  // others; false, with failure() set, when it cannot be had.
  bool prepareFolder();
  // Takes from the folder, whose state is `info`, the rights of others.
  void makeFolderPrivate(const struct stat& info);
  bool write(const Copy& copy);
  void markBehind(bool behind);
  // The journal of the copy held: its name in the folder, and closing or
  // removing it (after a new copy or when the copy goes).
  std::string journalName(const std::string& file) const;
  void closeJournal();
  void removeJournal();
  // The copy `file` with the changes of its journal, written back as one
  // copy when there were any. Under the copy's lock.
  void foldJournal(const std::string& file, const std::string& bytes, Copy& copy);

  std::string m_folder;
  // The file of the copy this run holds, "" for none, and the descriptor
  // that holds its lock (-1 for none).
  std::string m_heldFile;
  std::string m_heldPath;
  int m_lockFd = -1;
  std::string m_failure;
  std::string m_failureCode;
  // The header of a journal that follows the copy held as it is on disk,
  // "" while no change may be journalled (no copy written, or a write of
  // it or of the journal failed); the journal's descriptor, -1 until its
  // first change.
  std::string m_journalHeader;
  int m_journalFd = -1;
};

}  // namespace OQNAppData
