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

  // Keeps `text` as the unsaved document of `path`; the copy held before
  // goes when it was of another document. False, with the saver's line,
  // when the file cannot be written.
  bool keep(const std::string& path, const std::string& text);
  // The copy held is no longer needed: its file goes.
  void drop();
  // A copy that an earlier run left behind, the newest first; it is then the
  // copy held, which keep and drop replace or remove. A file that cannot be
  // read is logged and left where it is, for a person to look at.
  std::optional<Copy> adoptLeftBehind();

  // The file of the copy of `path`.
  std::string fileOf(const std::string& path) const;
  // A copy file's text, or none when it is no copy.
  static std::optional<Copy> parse(const std::string& bytes);
  static std::string format(const Copy& copy);

 private:
  std::string m_folder;
  // The file of the copy this run holds, "" for none.
  std::string m_heldFile;
};

}  // namespace OQNAppData
