#ifndef CORVANE_CLINICALIMAGE_STORE_INDEX_H_
#define CORVANE_CLINICALIMAGE_STORE_INDEX_H_

#include <memory>
#include <string>

#include "core/result.h"
#include "sql/database.h"

namespace corvane::clinicalimage::store {

// Opens (creating if absent) the image index at `path` on its single
// connection, configured and migrated by sql::OpenStore. Nothing stays open
// on failure.
Result<std::unique_ptr<sql::Database>> Open(const std::string& path);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_INDEX_H_
