#ifndef CORVANE_FHIR_VITAL_SIGNS_H_
#define CORVANE_FHIR_VITAL_SIGNS_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fhir/types.h"

// The standard codings that let other systems read a measurements
// Observation: LOINC codes for each reading, the "vital-signs" category and
// UCUM units, beside the local codes the projector has always written.
namespace corvane::fhir {

inline constexpr std::string_view kLOINCSystem = "http://loinc.org";
inline constexpr std::string_view kObservationCategorySystem =
    "http://terminology.hl7.org/CodeSystem/observation-category";

// The LOINC coding of a journal metric ("weight", "heart_rate", ...) whose
// quantity has the UCUM code `ucum` (empty when its unit has none). Blood
// sugar needs the unit to tell mass from moles, so without a known unit it
// has no coding; a metric outside the journal's seven has none either.
std::optional<Coding> VitalSignCoding(std::string_view metric, std::string_view ucum);

// The UCUM code of a unit as patients write it for a reading ("lbs",
// "bpm", "°F", "mg/dl", "hours", ...), or nothing for a unit we cannot
// name. Heart rate is "/min" here, as the vital-signs codes expect.
std::optional<std::string> ReadingUcumCode(std::string_view unit);

// True for the Observation the projector makes of a measurements entry
// (its code carries the local "health-measurements" coding).
bool IsMeasurementObservation(const json::Json& resource);

// Gives a measurements Observation its standard codings: each reading's
// LOINC coding after its local one, UCUM system and code on each quantity
// whose unit is known (removed where it is not), category "vital-signs"
// when any reading is coded, and the blood-pressure panel code when the
// readings are one systolic and one diastolic. Everything else is kept.
// Applying it twice gives the same resource, so stored resources that
// already have the codings are left as they are.
void AddStandardCodings(json::Json& observation);

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_VITAL_SIGNS_H_
