#ifndef CORVANE_JOURNAL_INTAKE_SCHEMA_FILES_H_
#define CORVANE_JOURNAL_INTAKE_SCHEMA_FILES_H_

#include <string_view>

// The bytes of schemas/<category>.json, compiled in at build time. Read them
// through PayloadSchemaText (journal/schemas.h).
namespace corvane::journal::intake::schema_files {

std::string_view Food();
std::string_view Activity();
std::string_view WellBeing();
std::string_view Measurements();
std::string_view LabResults();
std::string_view Medications();
std::string_view Events();

}  // namespace corvane::journal::intake::schema_files

#endif  // CORVANE_JOURNAL_INTAKE_SCHEMA_FILES_H_
