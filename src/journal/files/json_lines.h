#ifndef CORVANE_JOURNAL_FILES_JSON_LINES_H_
#define CORVANE_JOURNAL_FILES_JSON_LINES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"
#include "core/json.h"
#include "core/result.h"

// The journal's plain JSON-lines files (day files, intake audit, receipt
// projection): how a line is appended durably and how lines are read back.
namespace corvane::journal::files {

// Longest line a reader accepts, counting its line feed.
inline constexpr std::size_t kMaxDayLineBytes = 4 * 1024 * 1024;

// Whether day is exactly four digits, a hyphen, two digits, a hyphen, two
// digits. Only the form: "2025-02-30" passes.
bool IsDayString(std::string_view day);

// Appends line plus a line feed to the file at path (created 0600) with one
// write(2), so concurrent appenders never interleave inside a line, and
// flushes it to stable storage before returning. The folder must exist.
// When the file does not end in a line feed (a crash or a full disk cut its
// last line short) the write starts with one, so the new line stands on its
// own instead of being glued to the torn one. A write cut short here is
// taken back, leaving the file as it was.
Status AppendLine(const std::string& path, std::string_view line);

// Creates the file's folder (0700, with parents) and appends the value as one
// compact JSON line; object members come out in ascending key order.
Status AppendJsonLine(const std::string& path, const json::Json& value);

// A line of a journal file that a reader passed over. Never carries the
// line's text: that is patient data.
struct SkippedLine {
  std::string path;
  int line = 0;        // 1-based
  std::string reason;  // a fixed text, such as "not JSON"
};

// Why a line over kMaxDayLineBytes was skipped.
std::string TooLongReason();

// Splits a file into lines ended by "\n" (a "\r" before it is dropped; the
// last line needs no line feed), reading through a buffer that starts at
// 64 KiB. A line that cannot fit in kMaxDayLineBytes together with its line
// feed is reported as too long and read past without being held, so a
// damaged file cannot make us hold an unbounded amount of it.
class LineReader {
 public:
  enum class Found { kLine, kTooLong, kEnd };

  explicit LineReader(const File& file) : file_(file) {}

  // The next line in *line; kTooLong for a line over the limit (*line is
  // then empty); kEnd at the end of the file.
  Result<Found> Next(std::string* line);

  // 1-based number of the line last returned.
  int line_number() const { return line_number_; }

 private:
  void Take(std::size_t end, std::size_t next, std::string* line);
  Status SkipRestOfLine();
  Status Fill();

  const File& file_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the pending line
  std::size_t scanned_ = 0;  // bytes before this hold no line feed
  bool eof_ = false;
  int line_number_ = 0;
};

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_JSON_LINES_H_
