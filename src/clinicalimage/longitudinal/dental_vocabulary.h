#ifndef CORVANE_CLINICALIMAGE_LONGITUDINAL_DENTAL_VOCABULARY_H_
#define CORVANE_CLINICALIMAGE_LONGITUDINAL_DENTAL_VOCABULARY_H_

#include <span>
#include <string_view>

namespace corvane::clinicalimage::longitudinal {

// Words that make a chat message about teeth, in Russian, English and
// Portuguese, matched as substrings of the lower-cased message.
extern const std::string_view kDentalTerms[23];

// Words of a short message that continues a dental conversation ("why?",
// "и что дальше", "e agora"). They match inside words too ("no" in "know").
extern const std::string_view kDentalFollowUpTerms[37];

// Whether any of terms occurs in text.
bool ContainsAny(std::string_view text, std::span<const std::string_view> terms);

// A non-empty message of at most eight words holding a follow-up term.
// Trims and lower-cases the message itself.
bool isDentalFollowUp(std::string_view message);

}  // namespace corvane::clinicalimage::longitudinal

#endif  // CORVANE_CLINICALIMAGE_LONGITUDINAL_DENTAL_VOCABULARY_H_
