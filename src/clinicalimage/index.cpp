#include "clinicalimage/index.h"

#include <chrono>

#include "core/file.h"
#include "core/path.h"

namespace corvane::clinicalimage {

Result<std::unique_ptr<sql::Database>> Open(const std::string& path) {
  // The index lives beside the other databases; the first start makes the
  // folder.
  CORVANE_RETURN_IF_ERROR(MkdirAll(path::Dir(path), 0700));
  sql::DatabaseOptions options;
  options.busy_timeout = std::chrono::milliseconds(5000);
  // One batch, run before any transaction (foreign_keys is a no-op inside
  // one). The journal mode is left at sqlite's default.
  options.pragmas = {"PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;"};
  return sql::Database::Open(path, options);
}

}  // namespace corvane::clinicalimage
