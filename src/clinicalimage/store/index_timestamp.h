#ifndef CORVANE_CLINICALIMAGE_STORE_INDEX_TIMESTAMP_H_
#define CORVANE_CLINICALIMAGE_STORE_INDEX_TIMESTAMP_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time.h"

namespace corvane::clinicalimage::store {

// Times in the index are UTC RFC 3339 with up to nine fraction digits and no
// trailing zeros ("2025-03-01T10:20:30.5Z").
std::string IndexTimestamp(const Time& t);
std::optional<std::string> IndexTimestamp(const std::optional<Time>& t);

// Reads an index time back, in UTC.
Result<Time> ParseIndexTimestamp(std::string_view text);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_INDEX_TIMESTAMP_H_
