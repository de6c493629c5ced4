#ifndef CORVANE_FHIR_VERSION_APPEND_H_
#define CORVANE_FHIR_VERSION_APPEND_H_

#include <string>

#include "core/result.h"
#include "fhir/store.h"
#include "fhir/types.h"
#include "sql/transaction.h"

// The one place a version is written, shared by Store::Put and the store's
// own rewrites at open, which must add many versions in one transaction.
namespace corvane::fhir {

// Appends the next version of `identity` with its provenance inside `tx` and
// moves the current pointer to it. `input` is checked by the caller;
// `detail` is the provenance detail as valid JSON text.
Result<ResourceVersion> AppendVersion(sql::Transaction& tx, const ResourceIdentity& identity,
                                      const PutInput& input, const std::string& detail);

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_VERSION_APPEND_H_
