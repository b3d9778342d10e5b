#pragma once
// The editor's unsaved document, kept on disk where neither a dying web
// process nor the end of the program can take it: one file a document, in
// the folder "recovery" of the program's data folder, named after the
// document's path (an untitled document has the path ""). A file holds a
// header line, the path, then the document's text. The header is the
// path's length in decimal, then a blank and what the document's file was
// when the unsaved changes began (its size and modification time, then "="
// and the hash of its bytes in 16 hexadecimal digits when they could be
// read; "-" when there was no file), then " #", the token of this writing of the copy, "/"
// and the size of the path and text; copies of earlier versions lack the
// token, or the token and the stamp. The token differs at every writing,
// even of the same text, so that a journal names the one writing it
// follows. It is written whole under a temporary name of its own
// ("<copy file>.<token>.tmp", which no other writer shares), locked from its
// making, and renamed into place, so it is the old or the new copy and never
// a part of one (a run
// that ended after the temporary was written whole but before the rename
// left the newest copy there: the next look for copies puts it in place);
// it is removed when
// the editor no longer holds unsaved changes of that document. Every copy
// is 0600.
//
// A running program holds an flock(2) on the copy file it holds: on the
// file itself, not on one beside it that a clean-up could remove while the
// copy stays. Every write of the copy goes to a new file, which is locked
// before it takes the copy's name, so the name never stands without its
// lock. The kernel lets go of it however the program ends, so a copy whose
// lock another can take was left behind, and one whose lock it cannot take
// belongs to a living program and is left alone. Two programs with the
// same document each write their own copy: the second takes the next free
// name of that path ("-1", "-2", ...); a name is taken only where nothing
// stands, by a rename that never replaces.
//
// Whoever removes the copy held, its journal or its folder while the
// program runs takes what they held: the next change writes the whole
// copy again, in the folder made anew.
//
// A copy that could not be replaced by a later change gets an empty
// "<copy file>.behind" beside it (a file without content can be made on a
// full disk), so that the run that finds it can say that it is older than
// the last changes. A copy that the editor cannot restore, or that cannot
// be read at all, is set aside as "<copy file>.damaged"
// ("<copy file>.damaged-1", ... when that name is taken by another copy set
// aside), which no start offers again; one the person chose to keep aside
// while opening the file instead likewise as "<copy file>.set-aside". The
// files beside a copy that belong to it (its marker, its journal) go with
// it.
//
// The text is the person's own and nobody else's to change: the folder must
// be the person's (same user) and 0700, and everything in it is reached
// relative to the folder without following links. A folder that is not
// the person's, or cannot be made private, is not used: copies go to a
// private folder of the person's instead (when there is one), and the
// caller is told through refusedFolder(). Copies left in either folder are
// offered, whichever of them the run writes its own to. A copy that the
// folder asked for can no longer take (a full disk, a read-only one, a
// folder gone and something else in its place) goes to that private
// folder as well, until it is dropped; the caller is told through
// displacedBy(). Whatever stands in
// a copy's place that is not a regular file of the person's is never
// written through nor offered: it is set aside, or left where it is when
// that fails.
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
#include <string_view>
#include <vector>

#include "file/posix_fd.h"
#include "qn_appdata/recovery_journal.h"

namespace OQNAppData {

// What a document's file was at one moment, to tell whether it has been
// saved since: its size and time, and the hash of its bytes (FNV-1a 64) when
// they could be read.
struct FileStamp {
  enum class Kind { Unknown, Missing, Present };
  Kind kind = Kind::Unknown;
  uint64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  std::optional<uint64_t> bytesHash = std::nullopt;

  // The file at `path` now; Missing also for "" (an untitled document).
  // Its bytes are read for their hash unless `known`, a stamp of the same
  // file taken earlier with its hash, still has its size and time: the
  // window's thread takes a stamp as changes begin, and must not read a
  // large document again that it has just opened.
  static FileStamp of(const std::string& path, const FileStamp* known = nullptr);
  // The file at `path` whose bytes were just read as `bytes`: their hash,
  // without reading them again, unless the file has another size now.
  static FileStamp ofRead(const std::string& path, std::string_view bytes);
  // Whether the file is known to have been saved since `*this`: false
  // while either is unknown. Where both know the file's bytes, the bytes
  // tell: a file only touched, or saved again as it was, has not changed.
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
    // The writing of the copy on disk this is: "" for one not yet written,
    // or written by an earlier version.
    std::string token = {};
  };
  // What a look for copies left behind found besides the one it adopted.
  struct Survey {
    // Further copies that could be adopted after it.
    unsigned others = 0;
    // Files in a copy's place that are no copies of the person's that can
    // be read, set aside: where they lie now.
    std::vector<std::string> setAside;
    // Those that could not be set aside: they stay where they are.
    std::vector<std::string> unreadable;
  };
  // Why a copy is set aside.
  enum class Aside { Damaged, Chosen };

  // `folder` holds the copies; the program's own by default. `fallback`,
  // when not "", takes them when `folder` is not the person's alone.
  RecoveryCopies();
  explicit RecoveryCopies(std::string folder, std::string fallback = "");
  // The copy held stays on disk for a later run; only its lock goes.
  ~RecoveryCopies();
  RecoveryCopies(const RecoveryCopies&) = delete;
  RecoveryCopies& operator=(const RecoveryCopies&) = delete;

  // The folder in use: the fallback once the folder asked for was refused,
  // or while the copy held, adopted from there, lies in it.
  const std::string& folder() const { return m_folder; }
  // The folder asked for when it was found not to be the person's alone
  // (another's, or open to others and not to be made private); "" else.
  const std::string& refusedFolder() const { return m_refused; }
  // The folder asked for, whichever is in use.
  const std::string& usualFolder() const { return m_asked; }
  // Why the copy held lies in the fallback folder (folder()) rather than
  // in the folder asked for, which could not take it (a full disk, a
  // folder no longer there to write in): that folder's failure() and
  // failureCode() then; "" while the copy held lies where it was asked
  // for, or was adopted where it lies, or the folder asked for was
  // refused (refusedFolder()).
  const std::string& displacedBy() const { return m_displaced; }
  const std::string& displacedCode() const { return m_displacedCode; }
  // The file of the copy held, "" for none.
  const std::string& heldFile() const { return m_heldFile; }
  // Whether the copy held is still where this run wrote it, with its
  // journal: false once someone removed or replaced it, its journal or its
  // folder, and when none is held. Only a whole copy puts it back.
  bool isOnDisk() const;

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
  // The code of a folder for copies that is not the person's alone.
  static constexpr const char* kNotYoursCode = "QN_NOT_YOURS";
  // The copy held is no longer needed: its file goes.
  void drop();
  // The program ends: the copy held stays on disk for a later run, which
  // may take it from now on.
  void leave();
  // The copy held cannot be restored (Damaged), or the person keeps it
  // aside (Chosen): it is renamed beside itself, with its marker, where no
  // start offers it again, and is no longer held. Returns the file where it
  // now lies; "" when none was held, or when the renaming failed (logged):
  // the copy then stays where it is and is still held.
  std::string setAside(Aside why = Aside::Damaged);
  // A copy that a run which has ended left behind: one of `preferred` when
  // there is one, else the newest. It is then the copy held, which keep and
  // drop replace or remove. Copies that living programs hold are left
  // alone. Anything else in a copy's place that cannot be offered (a file
  // that cannot be read or is no copy, another user's, a link, a folder)
  // is logged and set aside at once, for a person to look at; `survey`
  // gets those and the count of the others.
  std::optional<Copy> adoptLeftBehind(const std::string& preferred = "", Survey* survey = nullptr);

  // The file of the copy of `path`, the `slot`th of that path.
  std::string fileOf(const std::string& path, unsigned slot = 0) const;
  // A copy file's text, or none when it is no copy.
  static std::optional<Copy> parse(const std::string& bytes);
  static std::string format(const Copy& copy);

 private:
  // How a write of the copy takes its name: a name being taken replaces
  // nothing (another program may have taken it meanwhile); the copy held
  // replaces whatever stands there.
  enum class Rename { Claim, Replace };
  // A folder that may hold copies left behind, opened.
  struct Place {
    std::string folder;
    OPosixFd fd;
  };
  // A copy found in one of them.
  struct Found {
    std::size_t place;
    std::string name;
    std::string path;
    struct timespec modified;
  };

  // The descriptor that holds the lock of the copy `name`, on the copy
  // itself; -1 with errno EWOULDBLOCK when a living program holds it, or
  // another when it is gone or cannot be opened.
  int lockCopy(const std::string& name) const;
  void unlock();
  // No copy is held any more; what is on disk stays.
  void release();
  // Opens the folder (made when `make` and it is missing), or the fallback
  // when it is not the person's alone; false, with failure() set, when
  // neither can be had.
  bool openFolder(bool make);
  // Whether the folder in use is still where it was opened.
  bool isFolderStillNamed() const;
  // The descriptor of `folder` when it is the person's and private (made
  // so when it can be), else -1 with failure() set; `refused` tells
  // whether it was found to be not the person's alone.
  int openPrivateFolder(const std::string& folder, bool make, bool& refused);
  // Writes `copy` as a new writing of the copy held: 0, or the errno of
  // what failed (failure() set, except for a name another program took
  // first).
  [[nodiscard]] int write(Copy copy, Rename how = Rename::Replace);
  // How the copy held of the document may be written again where it is;
  // none when another program holds its name now.
  std::optional<Rename> howToRewrite() const;
  bool rewrite(const Copy& copy, Rename how);
  // Writes `copy` under the first free name for its document, which it
  // then holds.
  bool claim(const Copy& copy);
  // Writes `copy` where the copy held lies, or as a new copy in the folder
  // in use (the one asked for, made anew when it is gone).
  bool keepWhereAsked(const Copy& copy);
  // The folder asked for could not take `copy` (failure() says why): it is
  // written to the fallback folder instead, the copy before it in the
  // folder asked for removed. False, with the first failure kept, when the
  // fallback cannot take it either or is already the one in use.
  bool keepInFallback(const Copy& copy);
  void markBehind(bool behind);
  // A look at one entry of the folder: the copy, or why it is none ("" when
  // it is gone).
  // `bytesOut`, when given, gets the file's bytes.
  std::optional<Copy> readCopy(const std::string& name, struct stat& info, std::string& why,
                               std::string* bytesOut = nullptr) const;
  // Moves the copy `name` and the files that belong to it to the first free
  // name for copies set aside; the new name, or "" when it stays.
  std::string setAsideName(const std::string& name, Aside why) const;
  std::string pathOf(const std::string& name) const;
  // Removes what runs that have ended left under temporary names of the
  // copy `name` (cut short, or older than it), and whatever else stands
  // there that is no file.
  void removeTemporariesLeftBehind(const std::string& name);
  // Puts in place each new copy that a run which has ended wrote whole
  // under its temporary name but did not rename; those cut short, or older
  // than the copy in place, stay where they are.
  void promoteTemporaries();
  // The copy `name` of a run that has ended, from its temporary `temp`
  // when that holds its newest writing whole; under the copy's lock.
  void promoteTemporary(const std::string& name, const std::string& temp);
  // The journal of the copy held: closing or removing it (after a new copy
  // or when the copy goes).
  void closeJournal();
  void removeJournal();
  // The copy `name` with the changes of its journal, written back as one
  // copy when there were any. Under the copy's lock.
  void foldJournal(const std::string& name, const std::string& bytes, Copy& copy);
  // The folders to look in for copies left behind: the one in use first.
  std::vector<Place> placesToLook();
  void useFolder(const Place& place);
  // The copies of the folder in use, the `place`th looked in, into
  // `found`; what stands in a copy's place and is none is set aside.
  void lookIn(std::size_t place, std::vector<Found>& found, Survey& told);

  // The folder asked for; the one in use.
  std::string m_asked;
  std::string m_folder;
  std::string m_fallback;
  std::string m_refused;
  // The folder in use, opened without following a link; none until needed.
  OPosixFd m_folderFd;
  // The name in the folder of the copy this run holds, "" for none, its
  // full file, and the descriptor of the copy that holds its lock (-1 for
  // none).
  std::string m_heldName;
  std::string m_heldFile;
  std::string m_heldPath;
  int m_lockFd = -1;
  // Copies that could not be set aside: where they stay, a later start
  // offers them again, this run does not.
  std::vector<std::string> m_notAgain;
  std::string m_failure;
  std::string m_failureCode;
  // The header of a journal that follows the copy held as it is on disk,
  // "" while no change may be journalled (no copy written, or a write of
  // it or of the journal failed); the journal's descriptor, -1 until its
  // first change.
  std::string m_journalHeader;
  int m_journalFd = -1;
  // Whether a change found the copy held, its journal or its folder
  // removed; until the copy is written again.
  bool m_removed = false;
  // See displacedBy().
  std::string m_displaced;
  std::string m_displacedCode;
};

}  // namespace OQNAppData
