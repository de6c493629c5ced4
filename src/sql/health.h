#ifndef CORVANE_SQL_HEALTH_H_
#define CORVANE_SQL_HEALTH_H_

#include <cstdint>
#include <string>

#include "core/result.h"
#include "sql/lease.h"

namespace corvane::sql {

// What SQLite itself says about a database file.
struct Health {
  std::string IntegrityMessage;  // the first row of integrity_check ("ok")
  int64_t ForeignKeyViolations = 0;
};

// Runs integrity_check and foreign_key_check on the lease's connection,
// filling *health as far as it gets before a failure.
Status ReadHealth(Lease& lease, Health* health);

}  // namespace corvane::sql

#endif  // CORVANE_SQL_HEALTH_H_
