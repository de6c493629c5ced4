#ifndef CORVANE_CORE_SHARED_TEXT_H_
#define CORVANE_CORE_SHARED_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

// Immutable text that several holders share without copies. The patient's
// records run to megabytes and are held for the whole process by the chat
// engine, the consultation client and the photo classifier; each copy would
// cost the patient's machine that much memory again.
class SharedText {
 public:
  SharedText() = default;
  // Implicit on purpose: a SharedText stands wherever text is assigned.
  SharedText(std::string text)  // NOLINT(google-explicit-constructor)
      : owner_(std::make_shared<const std::string>(std::move(text))), view_(*owner_) {}
  SharedText(const char* text)  // NOLINT(google-explicit-constructor)
      : SharedText(std::string(text)) {}

  // Characters [pos, pos + count) of this text (clamped to its end), sharing
  // its memory.
  SharedText Substr(std::size_t pos, std::size_t count) const {
    SharedText part;
    part.owner_ = owner_;
    part.view_ = view_.substr(std::min(pos, view_.size()), count);
    return part;
  }

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view_); }
  bool empty() const { return view_.empty(); }
  std::size_t size() const { return view_.size(); }

  friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view_;
  }

 private:
  std::shared_ptr<const std::string> owner_;  // keeps view_'s characters alive
  std::string_view view_;
};

}  // namespace corvane

#endif  // CORVANE_CORE_SHARED_TEXT_H_
