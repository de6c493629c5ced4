#ifndef CORVANE_FHIR_TYPES_H_
#define CORVANE_FHIR_TYPES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/time.h"

// The records of the clinical (FHIR R4) projection store.
namespace corvane::fhir {

inline constexpr std::string_view kFHIRVersion = "4.0.1";

// How far a stored statement is trusted.
using AssertionStatus = std::string;
inline constexpr std::string_view kAssertionProposed = "proposed";
inline constexpr std::string_view kAssertionPatientReported = "patient-reported";
inline constexpr std::string_view kAssertionConfirmed = "confirmed";
inline constexpr std::string_view kAssertionRefuted = "refuted";
inline constexpr std::string_view kAssertionEnteredInError = "entered-in-error";

// The resource types the store accepts.
inline constexpr std::array<std::string_view, 7> supportedResources = {
    "Patient",          "Observation",       "Condition", "MedicationStatement",
    "DiagnosticReport", "DocumentReference", "Provenance"};

// Who wrote a version, from what, doing what.
struct ProvenanceInput {
  std::string ActorType;
  std::string ActorIdentifier;  // may be empty (stored as null)
  std::string SourceType;
  std::string SourceID;  // may be empty (stored as null)
  std::string Activity;
  json::RawJson Detail;  // empty means {}
};

// A record of another system (a journal entry) that a resource stands for.
struct SourceRecord {
  std::string system;
  std::string id;
  Time mapped_at;
};

struct PutInput {
  json::RawJson Resource;
  // The caller's idempotence key; a second Put with the same key returns the
  // version the first wrote. May be empty.
  std::string ProjectionID;
  std::string SourceText;
  std::string SourceLanguage;
  AssertionStatus status;
  ProvenanceInput Provenance;
  Time RecordedAt;
  // Mapped to the written resource in the same transaction, as
  // Store::SaveSourceMapping maps it; nothing when absent.
  std::optional<SourceRecord> source;
};

// One immutable version of a resource.
struct ResourceVersion {
  std::string VersionID;
  std::string LogicalID;
  int64_t VersionNumber = 0;
  std::string ResourceType;
  std::string FHIRVersion;
  json::RawJson Resource;
  std::string SourceText;
  std::string SourceLanguage;
  AssertionStatus status;
  Time RecordedAt;
  std::string ProvenanceID;
  std::string Supersedes;  // the version this one replaced; empty for the first

  // Keys "version_id", "logical_id", "version_number", "resource_type",
  // "fhir_version", "resource" (embedded), "source_text", "source_language",
  // "assertion_status", "recorded_at", "provenance_id", "supersedes" (left
  // out when empty).
  json::OrderedJson ToJson() const;
};

struct IntegrityResult {
  int64_t SchemaVersion = 0;
  std::string IntegrityMessage;
  int64_t ForeignKeyViolations = 0;
};

struct Coding {
  std::string System;
  std::string Version;
  std::string Code;
  std::string Display;
  bool UserSelected = false;

  // Keys "system", "version" (left out when empty), "code", "display" (left
  // out when empty), "userSelected" (left out when false).
  json::OrderedJson ToJson() const;
};

struct CodeableConcept {
  std::vector<fhir::Coding> Coding;
  std::string Text;

  // Keys "coding" and "text", each left out when empty.
  json::OrderedJson ToJson() const;
};

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_TYPES_H_
