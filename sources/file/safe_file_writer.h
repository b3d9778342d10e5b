#pragma once
// Writes a file under "<name>.tmp" and puts it in the name's place only when
// every byte reached the disk. See OFile::save.

#include <cstddef>
#include <string>

#include "file/file.h"

class OSafeFileWriter {
 public:
  explicit OSafeFileWriter(const std::string& name);
  // Commits when the temporary file is still open.
  ~OSafeFileWriter();
  OSafeFileWriter(const OSafeFileWriter&) = delete;
  OSafeFileWriter& operator=(const OSafeFileWriter&) = delete;

  bool isOpen() const { return m_file.isOpen(); }
  // False when the temporary file is not open or the bytes could not be
  // written; the commit then fails too.
  bool write(const void* data, std::size_t size);
  // Flushes the temporary file to disk, closes it and renames it over the
  // name. True when nothing was open. On any failure the temporary file is
  // deleted and the target stays as it was.
  bool commit();

  // Closes and deletes the temporary file; the target stays as it was.
  void cancel();

  const std::string& name() const { return m_name; }

 private:
  std::string tempName() const { return m_name + ".tmp"; }

  std::string m_name;
  OFile m_file;
  bool m_failed = false;
};
