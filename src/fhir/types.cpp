#include "fhir/types.h"

namespace corvane::fhir {

json::OrderedJson ResourceVersion::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["version_id"] = VersionID;
  obj["logical_id"] = LogicalID;
  obj["version_number"] = VersionNumber;
  obj["resource_type"] = ResourceType;
  obj["fhir_version"] = FHIRVersion;
  json::Set(obj, "resource", Resource);
  obj["source_text"] = SourceText;
  obj["source_language"] = SourceLanguage;
  obj["assertion_status"] = status;
  obj["recorded_at"] = RecordedAt.FormatRFC3339Nano();
  obj["provenance_id"] = ProvenanceID;
  json::SetUnlessEmpty(obj, "supersedes", Supersedes);
  return obj;
}

json::OrderedJson Coding::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["system"] = System;
  json::SetUnlessEmpty(obj, "version", Version);
  obj["code"] = Code;
  json::SetUnlessEmpty(obj, "display", Display);
  json::SetUnlessEmpty(obj, "userSelected", UserSelected);
  return obj;
}

json::OrderedJson CodeableConcept::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  if (!Coding.empty()) {
    json::OrderedJson codings = json::OrderedJson::array();
    for (const fhir::Coding& coding : Coding) codings.push_back(coding.ToJson());
    obj["coding"] = std::move(codings);
  }
  json::SetUnlessEmpty(obj, "text", Text);
  return obj;
}

}  // namespace corvane::fhir
