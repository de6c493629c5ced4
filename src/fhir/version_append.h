#ifndef CORVANE_FHIR_VERSION_APPEND_H_
#define CORVANE_FHIR_VERSION_APPEND_H_

#include <string>
#include <string_view>

#include "core/result.h"
#include "fhir/store.h"
#include "fhir/types.h"
#include "sql/lease.h"
#include "sql/transaction.h"

// The one place a version (and a source mapping) is written, shared by
// Store::Put, SaveSourceMapping and the store's own rewrites at open, which
// must add many versions in one transaction.
namespace corvane::fhir {

// Appends the next version of `identity` with its provenance inside `tx` and
// moves the current pointer to it. `input` is checked by the caller;
// `detail` is the provenance detail as valid JSON text.
Result<ResourceVersion> AppendVersion(sql::Transaction& tx, const ResourceIdentity& identity,
                                      const PutInput& input, const std::string& detail);

// Writes the mapping of source_system/source_id to the resource unless one
// exists; an existing mapping to another resource fails with "FHIR source
// mapping conflict for %s/%s". Shared by SaveSourceMapping and Put.
Status MapSourceRecord(sql::Lease& lease, std::string_view source_system,
                       std::string_view source_id, std::string_view resource_type,
                       std::string_view logical_id, const Time& now);

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_VERSION_APPEND_H_
