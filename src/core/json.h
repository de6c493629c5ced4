#ifndef CORVANE_CORE_JSON_H_
#define CORVANE_CORE_JSON_H_

// The system's JSON rules in one place: value types and raw pass-through
// (json_value.h), writing (json_encode.h) and reading records
// (json_reader.h).
#include "core/json_encode.h"  // IWYU pragma: export
#include "core/json_reader.h"  // IWYU pragma: export
#include "core/json_value.h"   // IWYU pragma: export

#endif  // CORVANE_CORE_JSON_H_
