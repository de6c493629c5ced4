#ifndef CORVANE_JOURNAL_INTAKE_VALIDATE_H_
#define CORVANE_JOURNAL_INTAKE_VALIDATE_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.h"
#include "journal/files/records.h"

// Payload validation shared by the extractor, the commit path and the day
// files. Every check is pure and returns the first failure it meets; callers
// recognise a few of the messages, so their wording is fixed.
namespace corvane::journal::intake {

// The language code, the payload's JSON, and then either the empty payload of
// "none" or the storage category and the full payload check.
Status ValidateExtraction(const files::Extraction& extraction);

// The envelope (id, schema version, time), the raw text and the source, then
// ValidateExtraction on the entry's language, category and payload.
Status ValidateEntry(const files::JournalEntry& entry);

// The full payload check for a category named exactly: the shape, decoded
// strictly at every depth without the "unknown" key ("parsed <category>
// schema: <decoder message>"), then validateRequiredValues.
Status validateParsed(std::string_view category, std::string_view raw);

// Every field of the category present (null allowed), in schema order, then
// the category's allowed values and ranges.
Status ValidateRequiredValues(std::string_view category, std::string_view raw);

// The payload object without its "unknown" key, the other members' bytes and
// order kept (compacted). A payload that is not a JSON object fails with the
// decoder's message.
Result<std::string> stripJournalMetadata(std::string_view raw);

// Whether raw is a JSON string equal to one of allowed, letter case included.
// Null and other non-strings give false.
bool OneOfString(std::string_view raw, std::initializer_list<std::string_view> allowed);

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_VALIDATE_H_
