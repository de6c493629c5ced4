#ifndef CORVANE_TESTS_FAKES_MULTIPART_H_
#define CORVANE_TESTS_FAKES_MULTIPART_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::fakes {

struct FakePart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

// Splits a multipart/form-data body, given the request's Content-Type (which
// carries the boundary), into its parts in order.
Result<std::vector<FakePart>> ParseMultipart(std::string_view content_type, std::string_view body);

}  // namespace corvane::fakes

#endif  // CORVANE_TESTS_FAKES_MULTIPART_H_
