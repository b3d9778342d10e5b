#pragma once
// Writes a file under "<name>.tmp" and puts it in the name's place only when
// every byte reached the disk. See OFile::save. A save that fails (the
// temporary file cannot be made, a write, the flush to disk or the rename
// fails: a read-only folder, a full disk) logs one line, "Cannot save
// <name>: <reason>", and leaves the target as it was.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "file/file.h"

class OSafeFileWriter {
 public:
  // When `name` is a symbolic link, the file it points to is the one
  // replaced (its temporary file lies beside it), so the link stays a link.
  explicit OSafeFileWriter(const std::string& name);
  // Commits when the temporary file is still open.
  ~OSafeFileWriter();
  OSafeFileWriter(const OSafeFileWriter&) = delete;
  OSafeFileWriter& operator=(const OSafeFileWriter&) = delete;

  bool isOpen() const { return m_file.isOpen(); }
  // False when the temporary file is not open or the bytes could not be
  // written; the commit then fails too.
  bool write(const void* data, std::size_t size);
  // The permission bits the file gets. Without them, a file that is
  // replaced keeps its own, and a new one gets the usual 0666 less the
  // umask.
  void setPermissions(mode_t bits) {
    m_permissions = bits & 07777;
    m_hasPermissions = true;
  }
  // Flushes the temporary file to disk, closes it and renames it over the
  // name. True when nothing was open and nothing failed before. On any
  // failure the temporary file is deleted and the target stays as it was.
  [[nodiscard]] bool commit();

  // Closes and deletes the temporary file; the target stays as it was.
  void cancel();

  const std::string& name() const { return m_name; }
  // The system's reason of the first failure (an errno value), 0 while
  // nothing failed or when the failure had none (a link that was refused).
  int error() const { return m_error; }

 private:
  friend class OFile;
  bool applyPermissions();
  // Logs the failure with the system's reason `error`, once per save.
  void fail(int error);

  std::string m_name;
  // The file replaced: the name, or the file a link of that name points to.
  std::string m_target;
  std::string m_tempName;
  OFile m_file;
  bool m_failed = false;  // and reported
  int m_error = 0;
  mode_t m_permissions = 0;
  bool m_hasPermissions = false;
};
