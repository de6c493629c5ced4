/*
 * Tests the rules a classification proposal must meet, the dental rewrite of mouth photos,
 * proposal JSON encoding and decoding, and the bundled ingestion JSON Schema. Summary flattens a
 * proposal to dimension=value@confidence strings so whole proposals compare in one assertion.
 * CollectObjectSchemas walks the parsed schema to find every object schema, so that each one can
 * be checked for being closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clinicalimage/classify/proposal_json.h"
#include "clinicalimage/classify/proposal_validation.h"
#include "clinicalimage/ingest/resources.h"
#include "clinicalimage/longitudinal/dental_normalization.h"
#include "core/json.h"

namespace corvane::clinicalimage::classify {
namespace {

// Confidence defaults to 0.5 where the cases do not care about it.
ClassificationAssertion A(std::string dimension, std::string value, double confidence = 0.5,
                          std::string raw = "") {
  return {std::move(dimension), std::move(raw), std::move(value), confidence};
}

// "dimension=value@confidence" per assertion, for whole-proposal comparisons.
std::vector<std::string> Summary(const ClassificationProposal& proposal) {
  std::vector<std::string> out;
  for (const auto& a : proposal.Assertions) {
    // Confidence goes through the JSON encoder, so it prints as stored JSON would, e.g. "0.9" or
    // "0".
    out.push_back(a.Dimension + "=" + a.NormalizedValue + "@" +
                  json::Encode(json::Json(a.Confidence)));
  }
  return out;
}

// validateProposal reports only the first failing rule. A dimension must be one of the twelve
// lowercase names and is quoted with JSON escapes when rejected. A value must not be blank after
// whitespace. Confidence must lie in 0..1, ends included. A dimension and value may not repeat,
// though a value differing only in case passes.
TEST(ValidateProposalTest, ReportsTheFirstProblem) {
  struct Case {
    const char* name;
    std::vector<ClassificationAssertion> assertions;
    std::string want;  // "" for valid
  };
  const std::vector<Case> cases = {
      {"empty list", {}, ""},
      {"every dimension once, confidence at both ends",
       {A("body_site", "forearm", 0), A("laterality", "left", 1), A("clinical_concern", "itch"),
        A("finding", "red patch"), A("suspected_condition", "eczema"), A("episode", "flare"),
        A("target", "patch"), A("purpose", "follow-up"), A("view", "close-up"), A("scale", "ruler"),
        A("quality", "adequate"), A("temporal_relationship", "new")},
       ""},
      {"same dimension, other value", {A("finding", "scale"), A("finding", "Scale")}, ""},
      {"capitalised dimension",
       {A("Body_site", "forearm")},
       "unsupported classification dimension \"Body_site\""},
      {"dimension quoted with escapes",
       {A("body\nsite", "forearm")},
       "unsupported classification dimension \"body\\nsite\""},
      {"blank value", {A("finding", " \t")}, "empty normalized value for finding"},
      {"confidence above one", {A("finding", "red", 1.2)}, "confidence outside 0..1"},
      {"confidence below zero", {A("finding", "red", -0.01)}, "confidence outside 0..1"},
      {"duplicate",
       {A("view", "close-up", 0.4), A("view", "close-up", 0.9)},
       "duplicate assertion"},
      {"first problem wins",
       {A("finding", "red", 2), A("Body_site", "x")},
       "confidence outside 0..1"},
  };
  for (const Case& c : cases) {
    ClassificationProposal proposal;
    proposal.Assertions = c.assertions;
    // Status is truthy on success, which maps to the "" expected for valid cases.
    Status status = validateProposal(proposal);
    EXPECT_EQ(status ? "" : status.error().message(), c.want) << c.name;
  }
  // Twelve, the same set the second case uses once each.
  EXPECT_EQ(classificationDimensions().size(), 12u);
}

// A body_site that matches by plain substring, even "temporal region", becomes "oral cavity and
// teeth" with its confidence kept. A target "dental plaque and oral hygiene" at 0.8 is appended
// unless a target already exists. Other dimensions are left alone, and the clarification is
// carried through unchanged.
TEST(NormalizeDentalProposalTest, FilesMouthPhotosUnderTheOralCavity) {
  struct Case {
    const char* name;
    std::vector<ClassificationAssertion> in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"molar tooth gains the dental target",
       {A("body_site", "Lower left Molar Tooth", 0.9), A("finding", "plaque", 0.6)},
       {"body_site=oral cavity and teeth@0.9", "finding=plaque@0.6",
        "target=dental plaque and oral hygiene@0.8"}},
      {"an existing target is kept alone",
       {A("target", "gum line", 0.7), A("body_site", "upper teeth", 0.9)},
       {"target=gum line@0.7", "body_site=oral cavity and teeth@0.9"}},
      {"plain substring: temporal region",
       {A("body_site", "temporal region", 0.5)},
       {"body_site=oral cavity and teeth@0.5", "target=dental plaque and oral hygiene@0.8"}},
      {"other dimensions are not looked at",
       {A("finding", "dental plaque", 0.5)},
       {"finding=dental plaque@0.5"}},
      {"not dental", {A("body_site", "forearm", 0.5)}, {"body_site=forearm@0.5"}},
  };
  for (const Case& c : cases) {
    ClassificationProposal proposal;
    proposal.Assertions = c.in;
    proposal.Clarification = "which side?";
    ClassificationProposal out = longitudinal::normalizeDentalProposal(proposal);
    EXPECT_EQ(Summary(out), c.want) << c.name;
    EXPECT_EQ(out.Clarification, "which side?") << c.name;
  }
}

TEST(ProposalJSONTest, EncodesSortedKeysAndLeavesOutAnEmptyClarification) {
  ClassificationProposal proposal;
  proposal.Assertions = {A("finding", "red <patch>", 0.25, "my arm")};
  proposal.ModelName = "OpenAI";
  proposal.ModelVersion = "m";
  EXPECT_EQ(EncodeProposal(proposal),
            "{\"assertions\":[{\"confidence\":0.25,\"dimension\":\"finding\","
            "\"normalized_value\":\"red \\u003cpatch\\u003e\",\"raw_wording\":\"my arm\"}]}");
  proposal.Clarification = "Since when?";
  EXPECT_EQ(EncodeProposal(ClassificationProposal{{}, "Since when?", "x", "y"}),
            "{\"assertions\":[],\"clarification\":\"Since when?\"}");

  // The round trip restores the assertions, raw wording and clarification set above, but not the
  // model name.
  auto back = DecodeProposal(EncodeProposal(proposal));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(Summary(*back), Summary(proposal));
  EXPECT_EQ(back->Assertions[0].RawWording, "my arm");
  EXPECT_EQ(back->Clarification, "Since when?");
  EXPECT_EQ(back->ModelName, "");
}

// Key names match regardless of case (first case), and unknown keys fail at either level, as do
// values of the wrong type. The text must be one object with nothing after it. A missing
// confidence decodes as 0, as the last check shows.
TEST(ProposalJSONTest, DecodingNeedsOneObjectOfKnownKeysAndStringValues) {
  struct Case {
    const char* text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"Assertions":[{"DIMENSION":"view","normalized_value":"close-up"}]})", true},
      {R"({"assertions":[{"dimension":"view","normalized_value":"close-up","extra":1}]})", false},
      {R"({"assertions":[],"diagnosis":"melanoma"})", false},
      {R"({"assertions":[{"dimension":"view","normalized_value":3}]})", false},
      {R"({"assertions":[{"dimension":"view","normalized_value":{"a":"b"}}]})", false},
      {R"({"assertions":[{"dimension":"view","confidence":"high"}]})", false},
      {R"({"assertions":{}})", false},
      {R"([])", false},
      {R"({"assertions":[]} trailing)", false},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeProposal(c.text);
    EXPECT_EQ(static_cast<bool>(decoded), c.ok) << c.text;
  }
  auto decoded = DecodeProposal(cases[0].text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Summary(*decoded), std::vector<std::string>{"view=close-up@0"});
}

// Every object schema in the document, wherever it sits.
void CollectObjectSchemas(const json::Json& node, const std::string& path,
                          std::vector<std::pair<std::string, const json::Json*>>* out) {
  if (node.is_object()) {
    const auto type = node.find("type");
    if (type != node.end() &&
        (*type == "object" ||
         (type->is_array() && std::find(type->begin(), type->end(), "object") != type->end()))) {
      out->emplace_back(path, &node);
    }
    for (const auto& [key, child] : node.items())
      CollectObjectSchemas(child, path + "/" + key, out);
  } else if (node.is_array()) {
    for (size_t i = 0; i < node.size(); ++i) {
      CollectObjectSchemas(node[i], path + "/" + std::to_string(i), out);
    }
  }
}

// Parsing without a callback and without exceptions yields a discarded value on bad JSON. A
// missing additionalProperties counts as true, so each of the eight object schemas must state
// false. The dimension enum must list classificationDimensions in the same order.
TEST(ImageIngestionSchemaTest, IsAClosedDraft2020Document) {
  const json::Json schema =
      json::Json::parse(ingest::resources::ImageIngestionSchema(), nullptr, false);
  ASSERT_FALSE(schema.is_discarded());
  EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(schema["$id"], "urn:corvane:clinical-image-ingestion:1.0.0");
  EXPECT_EQ(schema["title"], "Corvane Clinical Image Ingestion Proposal");
  EXPECT_EQ(schema["required"],
            json::Json({"schema_version", "ingestion_id", "source", "assertions", "provenance"}));

  std::vector<std::pair<std::string, const json::Json*>> objects;
  CollectObjectSchemas(schema, "", &objects);
  // The document, source, study, series, acquisition, assertion, concept and
  // provenance.
  EXPECT_EQ(objects.size(), 8u);
  for (const auto& [path, node] : objects) {
    EXPECT_EQ(node->value("additionalProperties", json::Json(true)), json::Json(false)) << path;
  }

  std::vector<std::string> dimensions;
  for (std::string_view d : classificationDimensions()) dimensions.emplace_back(d);
  EXPECT_EQ(schema["properties"]["assertions"]["items"]["properties"]["dimension"]["enum"],
            json::Json(dimensions));
}

}  // namespace
}  // namespace corvane::clinicalimage::classify
