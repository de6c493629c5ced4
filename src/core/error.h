#ifndef CORVANE_CORE_ERROR_H_
#define CORVANE_CORE_ERROR_H_

#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// The few errors that callers recognise by kind rather than by text. A kind
// survives wrapping, so "create x: <cause>" still answers Is(kind) of its cause.
enum class ErrorKind {
  kNone,
  kUnmanagedDataRoot,
  kNotFound,
  kNoRows,
  kCanceled,
  kDeadlineExceeded,
  kTooLarge,
  kConstraint,  // a database constraint (UNIQUE, CHECK, FOREIGN KEY, NOT NULL) was violated
  kIncomplete,  // a file does not (yet) hold the whole of what it claims to be
};

// An error is a value: a short English message and an optional kind.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kNone)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

  // "context: cause", keeping the cause's kind.
  Error Wrap(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message_;
    return Error(std::move(text), kind_);
  }

 private:
  std::string message_;
  ErrorKind kind_;
};

inline bool operator==(const Error& a, const Error& b) {
  return a.message() == b.message() && a.kind() == b.kind();
}

}  // namespace corvane

#endif  // CORVANE_CORE_ERROR_H_
