#ifndef CORVANE_JOURNAL_INTAKE_EXTRACTOR_H_
#define CORVANE_JOURNAL_INTAKE_EXTRACTOR_H_

#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "journal/files/records.h"
#include "journal/intake/operations.h"

namespace corvane::journal::intake {

// Sorts one message into at most one journal category: the older
// direct-entry path, used when no transaction store is present.
class Extractor {
 public:
  virtual ~Extractor() = default;

  virtual Result<files::Extraction> Extract(const Context& ctx, std::string_view raw_text) = 0;
};

// Turns one message into journal operations. `reference` is the moment the
// message was received, in the patient's zone; `effectiveContext` is the
// recent effective journal (may be empty), so that corrections can name
// earlier entries.
class OperationExtractor {
 public:
  virtual ~OperationExtractor() = default;

  virtual Result<OperationExtraction> ExtractOperations(const Context& ctx,
                                                        std::string_view raw_text,
                                                        const Time& reference,
                                                        std::string_view effectiveContext) = 0;
};

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_EXTRACTOR_H_
