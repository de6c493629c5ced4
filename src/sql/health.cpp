#include "sql/health.h"

#include "sql/statement.h"

namespace corvane::sql {

Status ReadHealth(Lease& lease, Health* health) {
  Result<Statement> integrity = lease.QueryOne("PRAGMA integrity_check");
  if (!integrity) return integrity.error();
  health->IntegrityMessage = integrity->ColumnText(0);

  Result<Statement> violations = lease.Prepare("PRAGMA foreign_key_check");
  if (!violations) return violations.error();
  return violations->ForEachRow([&](Statement&) { ++health->ForeignKeyViolations; });
}

}  // namespace corvane::sql
