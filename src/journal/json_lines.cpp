#include "journal/json_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/path.h"

namespace corvane::journal {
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
  Result<File> file = File::Open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!file) return file.error();
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data += '\n';
  ssize_t n;
  do {
    n = ::write(file->fd(), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return PathError("write", path, errno);
  if (static_cast<std::size_t>(n) != data.size()) return Error("write " + path + ": short write");
  return file->Sync();
}

Status appendJSONLine(const std::string& path, const json::Json& value) {
  CORVANE_RETURN_IF_ERROR(MkdirAll(path::Dir(path), 0700));
  // json::Json keeps object members sorted, so the line's key order is fixed.
  return AppendLine(path, json::Encode(value));
}

Result<bool> LineReader::Next(std::string* line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      Take(end, end + 1, line);
      return true;
    }
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ >= kMaxDayLineBytes) {
      return Error("journal line " + std::to_string(line_number_ + 1) + " does not fit in " +
                       std::to_string(kMaxDayLineBytes) + " bytes",
                   ErrorKind::kTooLarge);
    }
    if (eof_) {
      if (start_ == buffer_.size()) return false;
      Take(buffer_.size(), buffer_.size(), line);
      return true;
    }
    CORVANE_RETURN_IF_ERROR(Fill());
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

}  // namespace corvane::journal
