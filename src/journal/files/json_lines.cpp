#include "journal/files/json_lines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/path.h"

namespace corvane::journal::files {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsDayString(std::string_view day) {
  if (day.size() != 10) return false;
  for (std::size_t i = 0; i < day.size(); ++i) {
    const bool hyphen = i == 4 || i == 7;
    if (hyphen ? day[i] != '-' : !IsDigit(day[i])) return false;
  }
  return true;
}

Status AppendLine(const std::string& path, std::string_view line) {
  // Read access too: the last byte tells whether the file ends mid-line.
  Result<File> file = File::Open(path, O_RDWR | O_APPEND | O_CREAT, 0600);
  if (!file) return file.error();
  const int fd = file->fd();
  // Appenders of one file take turns from looking at its end until their
  // line is written, so two of them never both mend the same torn line and
  // a partial write can be taken back without touching anyone else's line.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return PathError("lock", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);

  std::string data;
  data.reserve(line.size() + 2);
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t got;
    do {
      got = ::pread(fd, &last, 1, st.st_size - 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return PathError("read", path, errno);
    if (last != '\n') data += '\n';
  }
  data.append(line);
  data += '\n';
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<std::size_t>(n) != data.size()) {
    const int err = n < 0 ? errno : 0;
    // A part of a line (a full disk) would read as a damaged line later.
    if (n > 0) (void)::ftruncate(fd, st.st_size);
    if (err != 0) return PathError("write", path, err);
    return Error("write " + path + ": short write");
  }
  (void)::flock(fd, LOCK_UN);
  return file->Sync();
}

Status AppendJsonLine(const std::string& path, const json::Json& value) {
  CORVANE_RETURN_IF_ERROR(MkdirAll(path::Dir(path), 0700));
  // json::Json keeps object members sorted, so the line's key order is fixed.
  return AppendLine(path, json::Encode(value));
}

std::string TooLongReason() { return "longer than " + std::to_string(kMaxDayLineBytes) + " bytes"; }

Result<LineReader::Found> LineReader::Next(std::string* line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      Take(end, end + 1, line);
      return Found::kLine;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ >= kMaxDayLineBytes) {
      line->clear();
      ++line_number_;
      CORVANE_RETURN_IF_ERROR(SkipRestOfLine());
      return Found::kTooLong;
    }
    if (eof_) {
      if (start_ == buffer_.size()) return Found::kEnd;
      Take(buffer_.size(), buffer_.size(), line);
      return Found::kLine;
    }
    CORVANE_RETURN_IF_ERROR(Fill());
  }
}

// Drops the pending line and reads on, one chunk at a time, to just past its
// line feed (or the end of the file).
Status LineReader::SkipRestOfLine() {
  for (;;) {
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
    if (eof_) return OkStatus();
    CORVANE_RETURN_IF_ERROR(Fill());
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      start_ = end + 1;
      scanned_ = start_;
      return OkStatus();
    }
  }
}

void LineReader::Take(std::size_t end, std::size_t next, std::string* line) {
  std::size_t stop = end;
  if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
  line->assign(buffer_, start_, stop - start_);
  start_ = next;
  scanned_ = next;
  ++line_number_;
}

// Appends at most one chunk, never growing the pending line past the limit.
Status LineReader::Fill() {
  buffer_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  const std::size_t room = std::min(kReadChunk, kMaxDayLineBytes - buffer_.size());
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + room);
  ssize_t n;
  do {
    n = ::read(file_.fd(), buffer_.data() + old_size, room);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    buffer_.resize(old_size);
    return PathError("read", file_.path(), err);
  }
  buffer_.resize(old_size + static_cast<std::size_t>(n));
  if (n == 0) eof_ = true;
  return OkStatus();
}

}  // namespace corvane::journal::files
