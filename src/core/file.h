#ifndef CORVANE_CORE_FILE_H_
#define CORVANE_CORE_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

// File-system helpers. Errors read like "<op> <path>: <reason>" with the
// reason in lower case ("open /x: file exists"); a missing path has kind
// kNotFound so callers can tell absence from failure.

std::string ErrnoText(int err);
Error PathError(std::string_view op, std::string_view path, int err);

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;
  off_t size = 0;
  mode_t mode = 0;  // permission bits only
  struct timespec modified {};
  dev_t device = 0;
  ino_t inode = 0;
};

// Whether two looks at a path saw the same file, unchanged: the same device
// and inode, size and modification time. A file replaced under its name
// (written elsewhere and renamed over it) or rewritten in place is not.
bool IsSameUnchangedFile(const FileInfo& a, const FileInfo& b);

// stat(2): symbolic links are followed.
Result<FileInfo> Stat(const std::string& path);
// lstat(2): the link itself.
Result<FileInfo> Lstat(const std::string& path);

// Creates path and any missing parents with mode (an existing directory is
// no error and keeps its mode).
Status MkdirAll(const std::string& path, mode_t mode);

// MkdirAll that also makes each folder it creates survive a crash, by
// flushing the folder that received it.
Status MkdirAllSynced(const std::string& path, mode_t mode);

// Flushes a directory, so that names created, renamed or removed in it
// survive a crash.
Status SyncDir(const std::string& dir);

// The names in a directory, without "." and "..", in byte order.
Result<std::vector<std::string>> ReadDirNames(const std::string& path);

Result<std::string> ReadFile(const std::string& path);

// Writes data under a temporary name beside path, flushes it, and renames it
// into place, so readers see the old file or the new one, never a torn one.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Writes data to a new file in dir under a hidden temporary name and flushes
// it; returns its path. Pair it with LinkToFreeName.
Result<std::string> WriteTempFileSynced(const std::string& dir, std::string_view data, mode_t mode);

// Gives the flushed file `temp` the first free name in dir among
// stem + ext, stem + "-2" + ext, stem + "-3" + ext, ..., never replacing a
// file, then drops the temporary name and flushes the folder. Returns the
// path taken. On failure `temp` is removed.
//
// link(2) takes the name: it is atomic, fails on an existing name, and
// exists on every POSIX system (the image store relies on it too), while
// rename(2) would replace and renameat2/renamex_np are each one system's
// own. The name only ever shows the whole file; a crash between the link
// and the unlink leaves a whole hidden copy, never half a file.
Result<std::string> LinkToFreeName(const std::string& temp, const std::string& dir,
                                   std::string_view stem, std::string_view ext);

// WriteTempFileSynced then LinkToFreeName: a new file that replaces nothing
// and is never seen half written.
Result<std::string> WriteNewFileAtomic(const std::string& dir, std::string_view stem,
                                       std::string_view ext, std::string_view data, mode_t mode);

// An open file descriptor with the few operations the durable writes need.
class File {
 public:
  // open(2) with the given flags; the mode applies when the file is created.
  static Result<File> Open(const std::string& path, int flags, mode_t mode = 0600);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Writes all of data (retrying short writes).
  Status Write(std::string_view data);
  Status Sync();
  Status Close();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

}  // namespace corvane

#endif  // CORVANE_CORE_FILE_H_
