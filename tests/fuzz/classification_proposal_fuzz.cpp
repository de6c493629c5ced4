// The photo classifier's answer: DecodeProposal reads the model's JSON, then
// the proposal is checked as the pipeline checks it.
#include <string>

#include "clinicalimage/classify/proposal_json.h"
#include "clinicalimage/classify/proposal_validation.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  auto proposal = clinicalimage::classify::DecodeProposal(AsText(data, size));
  if (!proposal) return 0;
  (void)clinicalimage::classify::validateProposal(*proposal);
  // The stored form (classification_runs.proposal_json) must read back as
  // the same proposal.
  const std::string stored = clinicalimage::classify::EncodeProposal(*proposal);
  auto again = clinicalimage::classify::DecodeProposal(stored);
  Check(again.has_value(), "a stored proposal decodes");
  Check(clinicalimage::classify::EncodeProposal(*again) == stored,
        "a stored proposal reads back unchanged");
  return 0;
}
