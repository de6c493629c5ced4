/*
 * Checks the JSON schemas sent as response_format, one for operation extraction and one for
 * classification. Each built schema is encoded and reparsed as ordered JSON. ExpectStrictObjects
 * then walks properties, items and anyOf branches recursively, requiring every object schema to
 * forbid extra properties and to list all its properties as required, in order. Specific parts are
 * then compared with literal JSON. PayloadVariants builds the per-category payload schemas in
 * Categories order, which each payload anyOf must match exactly.
 */
#include "journal/intake/response_schemas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/intake/categories.h"
#include "journal/intake/extraction_prompts.h"
#include "journal/intake/openai_extractor_fixture.h"
#include "journal/intake/schemas.h"
#include "support/scoped_env.h"

namespace corvane::journal::intake {
namespace {

// Every object schema below `schema` is of the strict kind: all properties
// required, in their order, and no others allowed. Returns how many it saw.
int ExpectStrictObjects(const Ordered& schema, const std::string& path) {
  int seen = 0;
  if (schema.is_object() && schema.contains("properties")) {
    ++seen;
    // value() defaults to null, so a schema without additionalProperties fails here.
    EXPECT_EQ(schema.value("additionalProperties", Ordered()), false) << path;
    Ordered keys = Ordered::array();
    for (const auto& [key, value] : schema["properties"].items()) {
      keys.push_back(key);
      seen += ExpectStrictObjects(value, path + "." + key);
    }
    // keys was collected in property iteration order, so this also checks the order of required.
    EXPECT_EQ(schema.value("required", Ordered()), keys) << path;
  }
  if (schema.is_object() && schema.contains("items")) {
    // The path suffixes ("[]", "|i", ".key") only label failures, to show where in the schema a
    // rule broke.
    seen += ExpectStrictObjects(schema["items"], path + "[]");
  }
  if (schema.is_object() && schema.contains("anyOf")) {
    for (std::size_t i = 0; i < schema["anyOf"].size(); ++i) {
      seen += ExpectStrictObjects(schema["anyOf"][i], path + "|" + std::to_string(i));
    }
  }
  return seen;
}

Ordered PayloadVariants() {
  Ordered variants = Ordered::array();
  for (std::string_view category : Categories) {
    auto text = PayloadSchemaText(category);
    EXPECT_TRUE(text) << category;
    // A category whose schema text fails is left out after recording the failure, so the later
    // anyOf comparison shows which one is missing.
    if (text) variants.push_back(Ordered::parse(*text));
  }
  return variants;
}

TEST(ResponseSchemaTest, OperationSchema) {
  auto built = operationResponseSchema();
  ASSERT_TRUE(built) << built.error().message();
  const Ordered schema = Ordered::parse(json::Encode(*built));

  // Top, operation, target, ambiguity, and the objects of the seven payloads.
  EXPECT_GE(ExpectStrictObjects(schema, "$"), 4 + 7);
  EXPECT_EQ(schema["required"], Ordered::parse(R"(["language","relevant","operations",)"
                                               R"("summary","ambiguities"])"));
  EXPECT_EQ(schema["properties"]["relevant"], Ordered::parse(R"({"type":"boolean"})"));

  const Ordered& op = schema["properties"]["operations"]["items"];
  EXPECT_EQ(op["required"],
            Ordered::parse(R"(["category","action","date_expression","resolved_date",)"
                           R"("destination_date","target_reference","payload","confidence"])"));
  EXPECT_EQ(op["properties"]["category"]["enum"],
            Ordered::parse(R"(["food","activity","well_being","measurements","lab_results",)"
                           R"("medications","events"])"));
  EXPECT_EQ(op["properties"]["action"],
            Ordered::parse(R"({"type":"string","enum":["add","replace","correct","cancel",)"
                           R"("move"]})"));
  // Nullable fields are expressed as a type union, not through anyOf.
  EXPECT_EQ(op["properties"]["resolved_date"], Ordered::parse(R"({"type":["string","null"]})"));
  EXPECT_EQ(op["properties"]["confidence"],
            Ordered::parse(R"({"type":"number","minimum":0,"maximum":1})"));
  // The payload variants must appear in Categories order, one per category.
  EXPECT_EQ(op["properties"]["payload"], (Ordered{{"anyOf", PayloadVariants()}}));

  const Ordered& target = op["properties"]["target_reference"];
  EXPECT_EQ(target["type"], Ordered::parse(R"(["object","null"])"));
  EXPECT_EQ(target["required"], Ordered::parse(R"(["category","date","item","meal_type"])"));

  const Ordered& ambiguity = schema["properties"]["ambiguities"]["items"];
  EXPECT_EQ(ambiguity, Ordered::parse(R"({"type":"object","properties":{"code":{"type":)"
                                      R"("string"},"question":{"type":"string"}},"required":)"
                                      R"(["code","question"],"additionalProperties":false})"));
}

TEST(ResponseSchemaTest, ClassificationSchemaEndsWithTheEmptyObject) {
  auto built = combinedResponseSchema();
  ASSERT_TRUE(built) << built.error().message();
  const Ordered schema = Ordered::parse(json::Encode(*built));

  // One top object, seven payload objects and the empty object for "none".
  EXPECT_GE(ExpectStrictObjects(schema, "$"), 1 + 7 + 1);
  EXPECT_EQ(schema["required"], Ordered::parse(R"(["lang","category","parsed"])"));
  // Seven categories plus "none", which must come last.
  EXPECT_EQ(schema["properties"]["category"]["enum"].size(), 8u);
  EXPECT_EQ(schema["properties"]["category"]["enum"].back(), "none");

  Ordered variants = PayloadVariants();
  // The empty object goes last, matching "none" as the last category. It is the schema that
  // accepts the classification answer "parsed":{}.
  variants.push_back(Ordered::parse(
      R"({"type":"object","properties":{},"required":[],"additionalProperties":false})"));
  EXPECT_EQ(schema["properties"]["parsed"], (Ordered{{"anyOf", variants}}));
}

}  // namespace
}  // namespace corvane::journal::intake
