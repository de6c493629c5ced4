#ifndef CORVANE_FHIR_STORE_RECODING_H_
#define CORVANE_FHIR_STORE_RECODING_H_

#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "sql/database.h"

namespace corvane::fhir {

// The name fhir_store_rewrites records once the stored measurement
// Observations carry the standard codings.
inline constexpr std::string_view kVitalSignCodingsRewrite = "vital-sign-codings";

// Gives the current version of every stored measurements Observation the
// standard codings (AddStandardCodings) as a new version, stamped `now`,
// unless the store records that this was done. The versions and the record
// are one transaction: a run cut short leaves nothing and runs again.
// Returns how many versions it wrote.
Result<int> AddStoredVitalSignCodings(const Context& ctx, sql::Database& db, const Time& now);

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_STORE_RECODING_H_
