#include "core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/path.h"
#include "core/random.h"

namespace corvane {

std::string ErrnoText(int err) {
  char buffer[256];
  std::string text = strerror_r(err, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += ErrnoText(err);
  return Error(std::move(message), err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kNone);
}

namespace {

FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.size = st.st_size;
  info.mode = st.st_mode & 07777;
  info.modified = st.st_mtim;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

}  // namespace

bool IsSameUnchangedFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  return InfoFrom(st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return PathError("lstat", path, errno);
  return InfoFrom(st);
}

namespace {

Status MakeDirs(const std::string& path, mode_t mode, bool synced) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OkStatus();
    return PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = path::Dir(path);
  if (parent != path) CORVANE_RETURN_IF_ERROR(MakeDirs(parent, mode, synced));
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it meanwhile.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return OkStatus();
    return PathError("mkdir", path, err);
  }
  return synced ? SyncDir(parent) : OkStatus();
}

}  // namespace

Status MkdirAll(const std::string& path, mode_t mode) { return MakeDirs(path, mode, false); }

Status MkdirAllSynced(const std::string& path, mode_t mode) { return MakeDirs(path, mode, true); }

Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return PathError("sync", dir, err);
  return OkStatus();
}

Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return PathError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return PathError("readdirent", path, err);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> ReadFile(const std::string& path) {
  auto file = File::Open(path, O_RDONLY | O_CLOEXEC);
  if (!file) return file.error();
  // Sized once from the file's length: photos run to megabytes, and growing
  // the text chunk by chunk would copy them again and again. The length is
  // only a hint; the file may still grow or shrink while it is read.
  struct stat info {};
  const size_t expected = ::fstat(file->fd(), &info) == 0 && S_ISREG(info.st_mode)
                              ? static_cast<size_t>(info.st_size)
                              : 0;
  std::string data(expected + 1, '\0');  // one spare byte sees the end without another read
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(std::max<size_t>(64 * 1024, data.size() * 2));
    ssize_t n = ::read(file->fd(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return data;
}

namespace {

// Creates path (which must not exist), writes data and flushes it; a partly
// written file is removed.
Status WriteNewSynced(const std::string& path, std::string_view data, mode_t mode) {
  auto file = File::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (!file) return file.error();
  Status written = file->Write(data);
  if (written) written = file->Sync();
  Status closed = file->Close();
  if (written && !closed) written = closed;
  if (!written) ::unlink(path.c_str());
  return written;
}

// Beyond this many names taken, something other than saves is at work.
constexpr int kMaxNameCounter = 10000;

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto suffix = RandomID();
  if (!suffix) return suffix.error();
  const std::string temp = path + ".tmp-" + *suffix;
  CORVANE_RETURN_IF_ERROR(WriteNewSynced(temp, data, mode));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error failed("rename " + temp + " " + path + ": " + ErrnoText(errno));
    ::unlink(temp.c_str());
    return failed;
  }
  (void)SyncDir(path::Dir(path));  // the file itself is whole either way
  return OkStatus();
}

Result<std::string> WriteTempFileSynced(const std::string& dir, std::string_view data,
                                        mode_t mode) {
  auto suffix = RandomID();
  if (!suffix) return suffix.error();
  // Short, hidden and without the final extension: readers of the folder
  // pass it by, and a long final name cannot make it too long.
  const std::string temp = path::Join({dir, "." + *suffix + ".tmp"});
  CORVANE_RETURN_IF_ERROR(WriteNewSynced(temp, data, mode));
  return temp;
}

Result<std::string> LinkToFreeName(const std::string& temp, const std::string& dir,
                                   std::string_view stem, std::string_view ext) {
  std::string taken;
  for (int n = 1; n <= kMaxNameCounter && taken.empty(); ++n) {
    std::string name(stem);
    if (n > 1) name += "-" + std::to_string(n);
    name += ext;
    const std::string candidate = path::Join({dir, name});
    if (::link(temp.c_str(), candidate.c_str()) == 0) {
      taken = candidate;
    } else if (errno != EEXIST) {
      Error failed("link " + temp + " " + candidate + ": " + ErrnoText(errno));
      ::unlink(temp.c_str());
      return failed;
    }
  }
  ::unlink(temp.c_str());
  if (taken.empty()) {
    return Error("no free name for " + std::string(stem) + std::string(ext) + " in " + dir);
  }
  (void)SyncDir(dir);
  return taken;
}

Result<std::string> WriteNewFileAtomic(const std::string& dir, std::string_view stem,
                                       std::string_view ext, std::string_view data, mode_t mode) {
  Result<std::string> temp = WriteTempFileSynced(dir, data, mode);
  if (!temp) return temp.error();
  return LinkToFreeName(*temp, dir, stem, ext);
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return File(fd, path);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Status File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

Status File::Sync() {
  if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
  return OkStatus();
}

Status File::Close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return PathError("close", path_, errno);
  return OkStatus();
}

}  // namespace corvane
