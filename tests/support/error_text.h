#ifndef CORVANE_TESTS_SUPPORT_ERROR_TEXT_H_
#define CORVANE_TESTS_SUPPORT_ERROR_TEXT_H_

#include <gtest/gtest.h>

#include <string_view>

#include "core/error.h"

namespace corvane::testing {

// Checks an error's text against a table row: exactly `expected`, or, when
// `expected` ends in ": ", that prefix followed by a cause.
inline void ExpectErrorText(const Error& error, std::string_view expected) {
  const std::string& message = error.message();
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(message.starts_with(expected)) << message;
    EXPECT_GT(message.size(), expected.size()) << message;
  } else {
    EXPECT_EQ(message, expected);
  }
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_ERROR_TEXT_H_
