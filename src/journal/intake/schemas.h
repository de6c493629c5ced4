#ifndef CORVANE_JOURNAL_INTAKE_SCHEMAS_H_
#define CORVANE_JOURNAL_INTAKE_SCHEMAS_H_

#include <string_view>

#include "core/result.h"

namespace corvane::journal::intake {

// The JSON Schema of a category's payload, exactly as compiled in from
// schemas/<category>.json: one line without white space, ended by a newline.
// The same text is sent to the model as the allowed payload shape, so the
// model's output and the local validation agree field for field. An unknown
// category (compared exactly) fails with "unsupported journal category %q".
Result<std::string_view> PayloadSchemaText(std::string_view category);

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_SCHEMAS_H_
