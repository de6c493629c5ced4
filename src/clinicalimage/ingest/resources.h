#ifndef CORVANE_CLINICALIMAGE_INGEST_RESOURCES_H_
#define CORVANE_CLINICALIMAGE_INGEST_RESOURCES_H_

#include <string_view>

// Documents compiled in from schemas/ at build time.
namespace corvane::clinicalimage::ingest::resources {

// The JSON Schema (draft 2020-12) of a complete ingestion record, from
// extraction to validated persistence. Nothing validates against it at run
// time; it documents the record for other tools.
std::string_view ImageIngestionSchema();

}  // namespace corvane::clinicalimage::ingest::resources

#endif  // CORVANE_CLINICALIMAGE_INGEST_RESOURCES_H_
