#pragma once
// OFile holds one FILE* and closes it when it goes. Its static savers
// replace a file atomically: they write "<path>.tmp", flush it to disk and
// rename it over the target, so the target is always the old or the new
// content, never missing or partial.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class OFile {
 public:
  OFile() = default;
  ~OFile() { close(); }
  OFile(const OFile&) = delete;
  OFile& operator=(const OFile&) = delete;
  OFile(OFile&& other) noexcept : m_file(other.m_file) { other.m_file = nullptr; }
  OFile& operator=(OFile&& other) noexcept;

  // Closes what is open, then opens `path` in the fopen `mode`. A mode that
  // begins with "w" creates the missing folders of the path and tries once
  // more.
  bool open(const char* path, const char* mode);
  // Closes what is open, then creates `path` as a new file for writing
  // ("wb"): a file or link already there is deleted first, and a link put
  // there meanwhile makes the call fail instead of being followed. Missing
  // folders are created as by open. Logs nothing: on failure errno says why,
  // for the caller to report (the safe save names its target, not this
  // temporary file).
  bool create(const char* path);
  // False when the held file did not close cleanly (its last writes may be
  // lost); true when it did or when nothing was open.
  bool close();
  bool isOpen() const { return m_file != nullptr; }
  FILE* get() const { return m_file; }

  // Appends the rest of the file in 1024-byte chunks, each up to its first
  // NUL byte.
  void readText(std::string& out);

  // Append every byte of the file; false when it cannot be opened or read.
  static bool readAll(const char* path, std::vector<uint8_t>& out);
  static bool readAllText(const char* path, std::string& out);
  // The same for a file a person named, whose failure they are told of in
  // a line of the caller's: 0, or why it cannot be read as an errno value
  // (EISDIR for a folder, EINVAL for anything else that is no regular
  // file). Logs nothing.
  [[nodiscard]] static int readAllTextOrReason(const char* path, std::string& out);
  [[nodiscard]] static int readAllOrReason(const char* path, std::vector<uint8_t>& out);

  // Atomic replacement of `path` (see above); a failed save leaves the old
  // file as it was and logs one line naming `path` and the reason. The temporary file is always made new, the replaced
  // file's permission bits are kept, and saving to a symbolic link replaces
  // the file it points to (see OSafeFileWriter).
  [[nodiscard]] static bool save(const char* path, const void* data, std::size_t size);
  [[nodiscard]] static bool saveText(const std::string& path, const std::string& text);

  // Like the C library: both return true when they FAILED.
  static bool remove(const char* path);
  static bool rename(const char* from, const char* to);

  static bool exists(const char* path);

  // fopen on the path as the system takes it; the descriptor is not
  // inherited by child processes. A mode that begins with "r" opens regular
  // files only (logged otherwise), so that a FIFO never blocks the caller.
  static FILE* _fopenUtf8(const char* path, const char* mode);

 private:
  enum class ReportFailure { Yes, No };
  // Both `open` and `create`: `openFile` once, and once more after creating
  // the missing folders when the mode writes. On failure errno holds the
  // reason of the last attempt.
  bool openWith(const char* path, const char* mode, FILE* (*openFile)(const char*, const char*),
                ReportFailure report);

  FILE* m_file = nullptr;
};
