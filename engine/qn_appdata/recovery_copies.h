#pragma once
// The editor's unsaved document, kept on disk where neither a dying web
// process nor the end of the program can take it: one file a document, in
// the folder "recovery" of the program's data folder, named after the
// document's path (an untitled document has the path ""). A file holds the
// path's length in decimal and a line feed, the path, then the document's
// text. It is written whole through the safe save, so it is the old or the
// new copy and never a part of one; it is removed when the editor no
// longer holds unsaved changes of that document.
//
// A running program holds an flock(2) on "<copy file>.lock" for the copy it
// holds (a copy file itself is replaced at every write, so it cannot carry
// the lock). The kernel lets go of it however the program ends, so a copy
// whose lock another can take was left behind, and one whose lock it cannot
// take belongs to a living program and is left alone. Two programs with the
// same document each write their own copy: the second takes the next free
// name of that path ("-1", "-2", ...).
//
// Threads: the main thread only.

#include <optional>
#include <string>

namespace OQNAppData {

class RecoveryCopies {
 public:
  struct Copy {
    std::string path;
    std::string text;
  };

  // `folder` holds the copies; the program's own by default.
  RecoveryCopies();
  explicit RecoveryCopies(std::string folder);
  // The copy held stays on disk for a later run; only its lock goes.
  ~RecoveryCopies();
  RecoveryCopies(const RecoveryCopies&) = delete;
  RecoveryCopies& operator=(const RecoveryCopies&) = delete;

  // Keeps `text` as the unsaved document of `path`; the copy held before
  // goes when it was of another document. False, with the saver's line,
  // when the file cannot be written.
  bool keep(const std::string& path, const std::string& text);
  // The copy held is no longer needed: its file goes.
  void drop();
  // The program ends: the copy held stays on disk for a later run, which
  // may take it from now on.
  void leave();
  // A copy that a run which has ended left behind: one of `preferred` when
  // there is one, else the newest. It is then the copy held, which keep and
  // drop replace or remove. Copies that living programs hold are left
  // alone. A file that cannot be read is logged and left where it is, for a
  // person to look at.
  std::optional<Copy> adoptLeftBehind(const std::string& preferred = "");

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

  std::string m_folder;
  // The file of the copy this run holds, "" for none, and the descriptor
  // that holds its lock (-1 for none).
  std::string m_heldFile;
  std::string m_heldPath;
  int m_lockFd = -1;
};

}  // namespace OQNAppData
