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
// object.imported_at; then `also`, when given.
Status RecordOriginal(const Context& ctx, sql::Database& db, const ImageObject& object,
                      const OriginalMetadata& metadata,
                      const AlsoRecord<ImageObject>& also = nullptr);

// The provenance row of a repeated import of already stored content, marked
// "duplicate_content": true; with `also`, both in one transaction.
Status RecordImportProvenance(const Context& ctx, sql::Database& db, const ImageObject& object,
                              const OriginalMetadata& metadata, const Time& recorded_at,
                              const AlsoRecord<ImageObject>& also = nullptr);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_ORIGINAL_RECORDS_H_
