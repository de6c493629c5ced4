#include <algorithm>

#include "core/json.h"
#include "core/quote.h"
#include "core/strings.h"
#include "fhir/store.h"

namespace corvane::fhir {

Result<ResourceIdentity> ValidateResource(std::string_view raw) {
  Result<json::OrderedJson> parsed = json::ParseDocument(raw);
  if (raw.empty() || !parsed) return Error("FHIR resource must be valid JSON");

  ResourceIdentity identity;
  Status decoded =
      json::DecodeValue(*parsed, json::DecodeMode::kLenient, [&](json::ObjectReader& r) {
        r.Field("resourceType", &identity.ResourceType).Field("id", &identity.LogicalID);
      });
  if (!decoded) return decoded.error();

  if (std::find(supportedResources.begin(), supportedResources.end(), identity.ResourceType) ==
      supportedResources.end()) {
    return Error("FHIR resource type " + Quote(identity.ResourceType) + " is not enabled");
  }
  if (TrimSpace(identity.LogicalID).empty()) return Error("FHIR logical id is required");
  // The id becomes part of the resource key "Type/id" and of references.
  if (identity.LogicalID.find_first_of(" /?#") != std::string::npos) {
    return Error("FHIR logical id is invalid");
  }
  return identity;
}

}  // namespace corvane::fhir
