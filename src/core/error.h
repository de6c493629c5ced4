#ifndef CORVANE_CORE_ERROR_H_
#define CORVANE_CORE_ERROR_H_

#include <memory>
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
  kNoAnswer,    // the connection failed before any byte of an answer arrived
};

// Structured facts about a failure that a caller far up may explain to the
// patient (which service, what status); subclasses add the fields.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// An error is a value: a short English message, an optional kind and an
// optional detail.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kNone)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

  // "context: cause", keeping the cause's kind and detail.
  Error Wrap(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message_;
    Error wrapped(std::move(text), kind_);
    wrapped.detail_ = detail_;
    return wrapped;
  }

  // The same error carrying `detail`; it survives wrapping.
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
    Error out = *this;
    out.detail_ = std::move(detail);
    return out;
  }

  // The detail when it is a T, else null.
  template <typename T>
  const T* Detail() const {
    return dynamic_cast<const T*>(detail_.get());
  }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const ErrorDetail> detail_;
};

inline bool operator==(const Error& a, const Error& b) {
  return a.message() == b.message() && a.kind() == b.kind();
}

}  // namespace corvane

#endif  // CORVANE_CORE_ERROR_H_
