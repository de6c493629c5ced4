#include "server/visible_answer.h"

#include "server/report_title.h"

namespace corvane::server {

namespace {

constexpr std::string_view kOpen = "<!--";
constexpr std::string_view kKey = "report-title-en:";
constexpr std::string_view kClose = "-->";
// A comment this long without its end is not taken for a marker any more.
constexpr size_t kLongestMarker = 1024;

// White space as the marker's \s reads it.
bool IsMarkerSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t SkipSpace(std::string_view text, size_t at) {
  while (at < text.size() && IsMarkerSpace(text[at])) ++at;
  return at;
}

// Whether `text`, which starts with "<" and holds no complete marker at its
// start, may still become one as more of the answer arrives.
bool MayBecomeMarker(std::string_view text) {
  if (text.size() > kLongestMarker) return false;
  if (text.size() < kOpen.size()) return kOpen.starts_with(text);
  if (!text.starts_with(kOpen)) return false;
  size_t at = SkipSpace(text, kOpen.size());
  for (size_t i = 0; i < kKey.size(); ++i, ++at) {
    if (at == text.size()) return true;
    if (Lower(text[at]) != kKey[i]) return false;
  }
  at = SkipSpace(text, at);
  // The title runs to the first ">" or line break; only white space and the
  // comment's end may follow a line break.
  const size_t stop = text.find_first_of(">\r\n", at);
  if (stop == std::string_view::npos) return true;
  if (text[stop] == '>') return false;
  const size_t tail = SkipSpace(text, stop);
  return kClose.starts_with(text.substr(tail));
}

}  // namespace

std::string VisibleAnswerStream::Add(std::string_view piece) {
  pending_.append(piece);
  return Settle(/*at_end=*/false);
}

std::string VisibleAnswerStream::Finish() { return Settle(/*at_end=*/true); }

std::string VisibleAnswerStream::Settle(bool at_end) {
  std::string out;
  size_t from = 0;  // pending_ before `from` is settled into `out`
  auto emit = [&](size_t to) {
    out.append(pending_, from, to - from);
    from = to;
  };
  while (true) {
    const size_t open = pending_.find('<', from);
    if (open == std::string::npos) {
      emit(pending_.size());
      break;
    }
    emit(open);
    const std::string_view rest = std::string_view(pending_).substr(open);
    if (size_t marker = ReportMarkerLengthAt(rest); marker > 0) {
      pending_.erase(open, marker);  // the hidden title leaves no trace
      continue;
    }
    if (!at_end && MayBecomeMarker(rest)) break;
    emit(open + 1);  // an ordinary "<"
  }
  pending_.erase(0, from);
  if (at_end) pending_.clear();

  // White space is held until visible text follows it, and never leads.
  std::string visible = std::move(out);
  if (!started_) {
    const size_t first = SkipSpace(visible, 0);
    visible.erase(0, first);
  }
  size_t end = visible.size();
  while (end > 0 && IsMarkerSpace(visible[end - 1])) --end;
  if (!at_end) pending_.insert(0, visible, end, std::string::npos);
  visible.resize(end);
  if (!visible.empty()) started_ = true;
  return visible;
}

}  // namespace corvane::server
