#ifndef CORVANE_CLINICALIMAGE_STORE_ORIGINAL_RECORDS_H_
#define CORVANE_CLINICALIMAGE_STORE_ORIGINAL_RECORDS_H_

#include "clinicalimage/store/image_records.h"
#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "sql/database.h"

namespace corvane::clinicalimage::store {

// Index writes for originals. `metadata.original_filename` is the effective
// name the import used.

// In one transaction: the image_objects row (an existing row with the same
// key is left alone) and its 'import_original' provenance row, recorded at
// object.imported_at.
Status RecordOriginal(const Context& ctx, sql::Database& db, const ImageObject& object,
                      const OriginalMetadata& metadata);

// The provenance row of a repeated import of already stored content, marked
// "duplicate_content": true.
Status RecordImportProvenance(const Context& ctx, sql::Database& db, const ImageObject& object,
                              const OriginalMetadata& metadata, const Time& recorded_at);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_ORIGINAL_RECORDS_H_
