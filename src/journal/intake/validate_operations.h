#ifndef CORVANE_JOURNAL_INTAKE_VALIDATE_OPERATIONS_H_
#define CORVANE_JOURNAL_INTAKE_VALIDATE_OPERATIONS_H_

#include "core/result.h"
#include "core/time.h"
#include "journal/intake/operations.h"

namespace corvane::journal::intake {

// Checks a decoded model answer against the local rules and replaces each
// operation's proposed day by the one computed here from its date wording
// against `reference`, or by nothing when the wording names no day we can
// compute. Every payload is checked, dated or not; categories come back
// trimmed, and a move's destination as the real, past day it names.
// Returns the first failure; the answer is then to be rejected whole.
Status ValidateOperationExtraction(OperationExtraction& extraction, const Time& reference);

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_VALIDATE_OPERATIONS_H_
