#pragma once
// The file system on POSIX calls, with GIO for what the desktop associates
// with a file type. Reach the one instance through
// OSingleton<OFilesystemPosix>::val().

#include "file/filesystem_base.h"

class OFilesystemPosix final : public OFilesystemBase {
 public:
  // "" on failure.
  std::string getCurrentDirectory() override;
  // The folder of the running executable; "" when it cannot be read.
  std::string getExecutableDirectory() override;
  // True for a folder or a link to one; false for a null path.
  bool isDirectory(const char* path) override;
  // Creates every missing folder of `path`; the whole path is always created
  // last, so a path that already exists gives false. Some leading part of the
  // path must exist (the root always does).
  bool createDirectories(const char* path) override;
  // True when the path begins with a separator.
  bool isAbsolutePath(const char* path) override;
  // Details of a file or folder, following symbolic links.
  bool getFileInfo(const char* path, FileInfo& out) override;
  // For a name with an extension: the name a user knows the program by that
  // the desktop opens that type with, else the description of the type; "" for an unknown type. Without
  // an extension: "<DIR>" for an existing folder, else "".
  std::string getFileAssociation(const char* path) override;
  // Passes "/" and then the mount points a user picks removable and extra
  // disks from (under /media, /run/media, /mnt or the home folder).
  bool getDrives(const EntryFunction& fn) override;
  // Deletes a file or a symbolic link, or a folder with everything in it.
  // Links inside the tree are deleted, never followed, and a link named with
  // a trailing separator is still the link.
  bool remove(const char* path) override;
  // The absolute target of a symbolic link; "" for anything else.
  std::string resolveLink(const char* path) override;
  // Copies `source` into `folder` under its own name, with its permission
  // bits, replacing a file there atomically.
  bool copyFile(const char* source, const char* folder) override;
  // Passes every entry name except "." and ".." in byte order of the names.
  // True whenever the folder could be opened.
  bool listDirectory(const char* folder, ListCallback callback, void* user) override;
};
