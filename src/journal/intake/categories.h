#ifndef CORVANE_JOURNAL_INTAKE_CATEGORIES_H_
#define CORVANE_JOURNAL_INTAKE_CATEGORIES_H_

#include <array>
#include <string_view>

#include "core/result.h"

namespace corvane::journal::intake {

// The seven stored categories. The order is the one used wherever categories
// are enumerated (schema variants, the recent-journal scan).
inline constexpr std::array<std::string_view, 7> Categories = {
    "food", "activity", "well_being", "measurements", "lab_results", "medications", "events"};

// What a message can be classified as: the stored categories plus "none",
// which is never stored.
inline constexpr std::array<std::string_view, 8> ExtractionCategories = {
    "food",        "activity",    "well_being", "measurements",
    "lab_results", "medications", "events",     "none"};

// Whether `exact` is one of the seven stored categories, letter case and
// white space included.
bool IsCategory(std::string_view exact);

// A category may be stored when it is one of the seven once surrounding
// white space is removed; otherwise "unsupported journal category %q" with
// the trimmed name.
Status ValidateStorageCategory(std::string_view category);

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_CATEGORIES_H_
