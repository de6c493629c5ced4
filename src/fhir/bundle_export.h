#ifndef CORVANE_FHIR_BUNDLE_EXPORT_H_
#define CORVANE_FHIR_BUNDLE_EXPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "fhir/store.h"

// The whole record as one FHIR R4 Bundle that other systems can read,
// written piece by piece so that its size never has to fit in memory.
namespace corvane::fhir {

struct BundleOptions {
  std::string id;  // the Bundle's id
  Time timestamp;  // when the Bundle was made
  // Resources read from the store per query; each page is written as one
  // piece, and the store is free for other work between pages.
  int64_t page_size = 256;
};

// Takes each piece of the Bundle in order; false when the reader is gone.
using BundleSink = std::function<bool(std::string_view piece)>;

// Writes a Bundle of type "collection" holding the current version of every
// resource in the store, as stored (withdrawn ones say so in their status),
// in type and id order. An entry's fullUrl is "urn:uuid:<id>" when the id is
// a UUID; other ids have no absolute address and their entries none.
// The Bundle's closing bracket is written last, so a failure or a sink that
// gives up leaves a text that is not JSON; the error says which.
Status WriteRecordBundle(const Context& ctx, Store& store, const BundleOptions& options,
                         const BundleSink& sink);

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_BUNDLE_EXPORT_H_
