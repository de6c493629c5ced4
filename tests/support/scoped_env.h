/*
 * Changes an environment variable for one scope: the constructor saves any value already set, then
 * sets or unsets the variable, and the destructor puts the saved value back, or unsets the
 * variable if none was saved.
 */
#ifndef CORVANE_TESTS_SUPPORT_SCOPED_ENV_H_
#define CORVANE_TESTS_SUPPORT_SCOPED_ENV_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::testing {

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the caller's name string must outlive this object.
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_SCOPED_ENV_H_
