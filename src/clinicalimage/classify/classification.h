#ifndef CORVANE_CLINICALIMAGE_CLASSIFY_CLASSIFICATION_H_
#define CORVANE_CLINICALIMAGE_CLASSIFY_CLASSIFICATION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/shared_text.h"
#include "core/time.h"

namespace corvane::clinicalimage::classify {

// One independent statement about a photo: what the patient said (if it
// supports the statement), the model's normalized English value and its
// confidence in 0..1. Metadata for filing and comparing, never a diagnosis.
struct ClassificationAssertion {
  std::string Dimension;        // one of the twelve classification dimensions
  std::string RawWording;       // JSON "raw_wording"
  std::string NormalizedValue;  // JSON "normalized_value", always a string
  double Confidence = 0;
};

// A model's proposal for one photo. Only "assertions" and "clarification"
// (left out when empty) appear in its JSON form; the model's name and
// version travel beside it.
struct ClassificationProposal {
  std::vector<ClassificationAssertion> Assertions;
  std::string Clarification;
  std::string ModelName;
  std::string ModelVersion;
};

// What a classifier is shown.
struct ClassificationInput {
  std::string ImagePath;  // absolute path of the normalized JPEG derivative
  std::string OriginalFilename;
  std::optional<Time> CapturedAt;
  std::string PatientDescription;  // may be empty
  SharedText ExistingContext;      // the patient's existing records
};

// Proposes classifications for a photo. Implementations hold no state
// between calls and may be used from several threads.
class ClinicalClassifier {
 public:
  virtual ~ClinicalClassifier() = default;
  virtual Result<ClassificationProposal> Propose(const Context& ctx,
                                                 const ClassificationInput& input) const = 0;
  // A stable name of the classifier and its model; part of the fingerprint
  // that decides whether a stored run can be reused. The default names the
  // concrete type.
  virtual std::string Identity() const;
};

}  // namespace corvane::clinicalimage::classify

#endif  // CORVANE_CLINICALIMAGE_CLASSIFY_CLASSIFICATION_H_
