#pragma once
// The file-system interface every module goes through, and the path rules
// they all share. Paths are UTF-8; both "/" and "\" separate components on
// input, and paths built here join components with "/".

#include <cstdint>
#include <functional>
#include <string>

class OFilesystemBase {
 public:
  // Bits of FileInfo::attributes, with the values the document format and
  // the file dialog have always used for them.
  static constexpr uint32_t AttributeReadOnly = 0x1;
  static constexpr uint32_t AttributeHidden = 0x2;
  static constexpr uint32_t AttributeDirectory = 0x10;
  static constexpr uint32_t AttributeNormal = 0x80;

  struct FileInfo {
    uint64_t size = 0;
    // Seconds since 1970-01-01 UTC.
    int64_t creationTime = 0;
    int64_t writeTime = 0;
    int64_t accessTime = 0;
    bool isDirectory = false;
    uint32_t attributes = 0;
  };

  // Returning false stops a listing.
  using ListCallback = bool (*)(const char* name, void* user);
  using EntryFunction = std::function<bool(const char*)>;

  virtual std::string getCurrentDirectory() = 0;
  virtual std::string getExecutableDirectory() = 0;
  virtual bool isDirectory(const char* path) = 0;
  virtual bool createDirectories(const char* path) = 0;
  virtual bool isAbsolutePath(const char* path) = 0;
  virtual bool getFileInfo(const char* path, FileInfo& out) = 0;
  virtual std::string getFileAssociation(const char* path) = 0;
  virtual bool getDrives(const EntryFunction& fn) = 0;
  virtual bool remove(const char* path) = 0;
  virtual std::string resolveLink(const char* path) = 0;
  virtual bool copyFile(const char* source, const char* folder) = 0;
  virtual bool listDirectory(const char* folder, ListCallback callback, void* user) = 0;

  // Passes the entries of `folder` to `fn`: their names, or with `recursive`
  // their paths relative to `folder`, the sub-folder found last being listed
  // next. Symbolic links are passed but never followed, and a folder reached
  // twice (through a bind mount) is not listed again. True when `fn` stopped
  // the walk or everything was listed; false when a folder cannot be listed.
  bool walkDirectory(const char* folder, const EntryFunction& fn, bool recursive);

  // `path` resolved against `base`, or against the current folder when the
  // base is empty. An absolute path is resolved against the root instead.
  std::string getAbsolutePath(const char* path, const char* base);
  // `path` as seen from the folder `base`.
  static std::string getRelativePath(const char* path, const char* base);
  // The text after the last separator, "" without a separator; a path that
  // ends in a separator gives its last component with that separator.
  static std::string getFileName(const std::string& path);
  static std::string joinPath(const char* first, const char* second);
  // The last "." after the last separator, or null.
  static const char* getExtension(const char* path);

  static bool isSeparator(char c) { return c == '/' || c == '\\'; }
  // The path as the system calls take it: every "\" becomes "/".
  static std::string toNativePath(const char* path);

 protected:
  // Never deleted through the interface: the one instance lives in
  // OSingleton<OFilesystemPosix>.
  ~OFilesystemBase() = default;
};
