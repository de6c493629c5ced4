#include "journal/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/file.h"
#include "core/json.h"
#include "core/path.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "journal/categories.h"
#include "journal/validate.h"

namespace corvane::journal {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDayString(std::string_view day) {
  if (day.size() != 10) return false;
  for (std::size_t i = 0; i < day.size(); ++i) {
    const bool hyphen = i == 4 || i == 7;
    if (hyphen ? day[i] != '-' : !IsDigit(day[i])) return false;
  }
  return true;
}

// Splits a file into lines ended by "\n" (a "\r" before it is dropped; the
// last line needs no line feed). A line that cannot fit in kMaxDayLineBytes
// together with its line feed is a read error, so a damaged file cannot make
// us hold an unbounded amount of it.
class LineReader {
 public:
  explicit LineReader(const File& file) : file_(file) {}

  // The next line in *line, or false at the end of the file.
  Result<bool> Next(std::string* line) {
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

  int line_number() const { return line_number_; }

 private:
  void Take(std::size_t end, std::size_t next, std::string* line) {
    std::size_t stop = end;
    if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
    line->assign(buffer_, start_, stop - start_);
    start_ = next;
    scanned_ = next;
    ++line_number_;
  }

  // Appends at most one chunk, never growing the pending line past the limit.
  Status Fill() {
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

  const File& file_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the pending line
  std::size_t scanned_ = 0;  // bytes before this hold no line feed
  bool eof_ = false;
  int line_number_ = 0;
};

// A whole line as one JSON document. Unknown keys are ignored, so lines of
// other shapes reach validation and fail there.
Status DecodeEntryLine(const std::string& line, JournalEntry* entry) {
  auto value = json::ParseDocument(line);
  if (!value) return value.error();
  // Raw members keep their bytes only when the text was read unchanged.
  const std::string_view source = IsValidUtf8(line) ? std::string_view(line) : std::string_view();
  json::ObjectReader reader(*value, json::DecodeMode::kLenient, source);
  entry->Decode(reader);
  return reader.Finish();
}

// One write(2) for the whole line, so concurrent appenders in O_APPEND mode
// never interleave inside a line.
Status WriteOnce(const File& file, std::string_view data) {
  ssize_t n;
  do {
    n = ::write(file.fd(), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return PathError("write", file.path(), errno);
  if (static_cast<std::size_t>(n) != data.size()) {
    return Error("write " + file.path() + ": short write");
  }
  return OkStatus();
}

}  // namespace

Result<std::string> categoryDirectory(std::string_view folder, std::string_view category) {
  CORVANE_RETURN_IF_ERROR(ValidateStorageCategory(category));
  const std::string trimmed = TrimSpace(category);
  return path::Join({folder, trimmed});
}

Status AppendEntry(std::string_view folder, const JournalEntry& entry) {
  CORVANE_RETURN_IF_ERROR(ValidateEntry(entry));
  auto dir = categoryDirectory(folder, entry.Category);
  if (!dir) return dir.error();
  Status made = MkdirAll(*dir, 0700);
  if (!made) return made.error().Wrap("create journal category");

  // The day is the one the patient lived, in the timestamp's own zone.
  const std::string file_path = path::Join({*dir, entry.Timestamp.DayString() + ".jsonl"});
  auto file = File::Open(file_path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!file) return file.error().Wrap("open journal day");

  // json::Encode cannot fail (invalid UTF-8 becomes U+FFFD), so there is no
  // encoding error to report here.
  std::string line = json::Encode(entry.ToJson());
  line += '\n';
  Status written = WriteOnce(*file, line);
  if (!written) return written.error().Wrap("append journal entry");
  return file->Sync();
}

Status ReadDay(std::string_view folder, std::string_view category, std::string_view day,
               std::vector<JournalEntry>* entries) {
  entries->clear();
  if (!IsDayString(day)) return Error("date must use YYYY-MM-DD");
  auto dir = categoryDirectory(folder, category);
  if (!dir) return dir.error();

  const std::string file_path = path::Join({*dir, std::string(day) + ".jsonl"});
  auto file = File::Open(file_path, O_RDONLY);
  if (!file) {
    if (file.error().Is(ErrorKind::kNotFound)) return OkStatus();
    return file.error();
  }

  LineReader reader(*file);
  std::string line;
  for (;;) {
    auto more = reader.Next(&line);
    if (!more) return more.error();  // keeps what was read so far
    if (!*more) return OkStatus();
    const std::string number = std::to_string(reader.line_number());
    JournalEntry entry;
    Status decoded = DecodeEntryLine(line, &entry);
    if (!decoded) {
      entries->clear();
      return decoded.error().Wrap("decode journal line " + number);
    }
    Status valid = ValidateEntry(entry);
    if (!valid) {
      entries->clear();
      return valid.error().Wrap("validate journal line " + number);
    }
    entries->push_back(std::move(entry));
  }
}

}  // namespace corvane::journal
