/*
 * Checks the payload schema text for each category against shared structural rules, pins two
 * schemas byte for byte, and confirms that the validation accepts instances built from each
 * schema. For each name in Categories, PayloadSchemaText supplies the text and json::ParseDocument
 * turns it into an ordered document. ExpectObjectSchema then walks that document, descending into
 * array items that are themselves objects. Sample and SampleObject build a conforming instance
 * from a schema. validateParsed must accept that instance, and also each variant that puts null or
 * another enum value into one field. Key order matters throughout, because OrderedJson keeps
 * insertion order and Keys reports it.
 */
#include "journal/intake/schemas.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "journal/intake/categories.h"
#include "journal/intake/payloads.h"
#include "journal/intake/validate.h"

namespace corvane::journal::intake {
namespace {

using json::OrderedJson;

// Returns the keys in the order OrderedJson keeps them, so the comparisons below check order as
// well as membership.
std::vector<std::string> Keys(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The rules every object schema follows, at any depth: the four keys in
// order, "required" naming the properties in their order, and each property
// "type" first, then at most "description", "enum" and "items" in that order.
void ExpectObjectSchema(const OrderedJson& schema, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_TRUE(schema.is_object());
  EXPECT_EQ(Keys(schema),
            (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["additionalProperties"], false);
  ASSERT_TRUE(schema["properties"].is_object());
  // Wrapping the property names in OrderedJson lets them compare directly with the "required"
  // array, and equality holds only when required lists every property once, in the same order.
  EXPECT_EQ(OrderedJson(Keys(schema["properties"])), schema["required"]);

  const std::set<std::string> scalar_types = {"string", "number", "boolean"};
  for (const auto& [field, property] : schema["properties"].items()) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(property.is_object());
    std::vector<std::string> keys = Keys(property);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "type");
    const std::vector<std::string> order = {"type", "description", "enum", "items"};
    // next only moves forward, so a key that comes after a later one in the order runs next to
    // order.size() and fails. For example, with keys type, items, enum, type stops at 0 and items
    // at 3, and the search for enum starts at 3 and runs off the end.
    std::size_t next = 0;
    for (const std::string& key : keys) {
      while (next < order.size() && order[next] != key) ++next;
      EXPECT_LT(next, order.size()) << "key " << key << " out of place";
    }

    const OrderedJson& type = property["type"];
    // A nullable property is a two-element type array holding a scalar type and then "null", so
    // arrays are never nullable under these rules.
    const bool nullable = type.is_array();
    if (nullable) {
      ASSERT_EQ(type.size(), 2u);
      EXPECT_TRUE(scalar_types.count(type[0].get<std::string>())) << type;
      EXPECT_EQ(type[1], "null");
    } else {
      ASSERT_TRUE(type.is_string());
      EXPECT_TRUE(scalar_types.count(type.get<std::string>()) || type == "array") << type;
    }

    // A type array never equals the string "array", so only plain array properties may, and must,
    // carry items.
    EXPECT_EQ(property.contains("items"), type == "array");
    if (type == "array") {
      const OrderedJson& items = property["items"];
      // Object items get the same checks recursively, with the trace path extended by the field
      // name, while scalar items must be exactly {"type": scalar}.
      if (items["type"] == "object") {
        ExpectObjectSchema(items, where + "." + field);
      } else {
        EXPECT_EQ(Keys(items), std::vector<std::string>{"type"});
        EXPECT_TRUE(scalar_types.count(items["type"].get<std::string>())) << items;
      }
    }

    // Only severity may have a description, and its text is fixed.
    if (property.contains("description")) {
      EXPECT_EQ(field, "severity");
      EXPECT_EQ(property["description"], "1-10");
    }
    if (property.contains("enum")) {
      const OrderedJson& values = property["enum"];
      ASSERT_TRUE(values.is_array());
      ASSERT_FALSE(values.empty());
      // A nullable enum must end in null and a non-nullable one must not. The loop bound then
      // skips that trailing null, so with five nullable values it checks indices 0 to 3 for
      // strings.
      EXPECT_EQ(values.back().is_null(), nullable);
      for (std::size_t i = 0; i + (nullable ? 1 : 0) < values.size(); ++i) {
        EXPECT_TRUE(values[i].is_string()) << values[i];
      }
    }
  }
}

// Every category must have a schema, and each one must also satisfy the layout and field-agreement
// checks below.
TEST(SchemasTest, EveryFileFollowsTheRules) {
  for (std::string_view category : Categories) {
    SCOPED_TRACE(category);
    auto text = PayloadSchemaText(category);
    ASSERT_TRUE(text);
    // One line ended by one newline, no white space outside strings.
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->back(), '\n');
    // Drops the single trailing newline. Re-encoding the parsed document must then reproduce the
    // line exactly, which holds only when nothing but the encoder's compact output appears outside
    // strings.
    const std::string_view line = text->substr(0, text->size() - 1);
    EXPECT_EQ(line.find('\n'), std::string_view::npos);
    auto schema = json::ParseDocument(line);
    ASSERT_TRUE(schema) << schema.error().message();
    EXPECT_EQ(json::Encode(*schema), line);

    ExpectObjectSchema(*schema, std::string(category));
    // The fields the validation requires are the schema's, in its order.
    std::vector<std::string> fields(PayloadFields(category).begin(), PayloadFields(category).end());
    EXPECT_EQ(Keys((*schema)["properties"]), fields);
  }
}

// Adjacent raw literals join into one line with one final newline, so any change in key order,
// spacing or enum values in these two schemas fails here.
TEST(SchemasTest, ExactBytes) {
  EXPECT_EQ(*PayloadSchemaText("food"),
            R"({"type":"object","properties":{)"
            R"("meal_type":{"type":"string","enum":["breakfast","lunch","dinner","snack"]},)"
            R"("items":{"type":"array","items":{"type":"object","properties":{)"
            R"("name":{"type":"string"},"amount":{"type":["string","null"]}},)"
            R"("required":["name","amount"],"additionalProperties":false}},)"
            R"("water_ml":{"type":["number","null"]},"notes":{"type":["string","null"]}},)"
            R"("required":["meal_type","items","water_ml","notes"],"additionalProperties":false})"
            "\n");
  EXPECT_EQ(*PayloadSchemaText("well_being"),
            R"({"type":"object","properties":{)"
            R"("symptoms":{"type":"array","items":{"type":"string"}},)"
            R"("mood":{"type":["string","null"]},)"
            R"("severity":{"type":["number","null"],"description":"1-10"},)"
            R"("sleep_quality":{"type":["string","null"],)"
            R"("enum":["poor","fair","good","excellent",null]},)"
            R"("notes":{"type":["string","null"]}},)"
            R"("required":["symptoms","mood","severity","sleep_quality","notes"],)"
            R"("additionalProperties":false})"
            "\n");
}

TEST(SchemasTest, UnknownCategory) {
  // Lookup is exact: a capital, a leading space, the empty string and "none" are all refused, and
  // rfind with position 0 checks that the message starts with the given prefix.
  for (std::string_view category : {"none", "Food", " food", ""}) {
    auto text = PayloadSchemaText(category);
    ASSERT_FALSE(text) << category;
    EXPECT_EQ(text.error().message().rfind("unsupported journal category ", 0), 0u);
  }
}

// A value of the schema's type: an allowed one where the schema lists them.
OrderedJson Sample(const OrderedJson& property);

// Fills each property in schema order, so the instance lists its keys as the schema does.
OrderedJson SampleObject(const OrderedJson& schema) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [field, property] : schema["properties"].items()) {
    object[field] = Sample(property);
  }
  return object;
}

// Uses the first enum value when there is one, otherwise a fixed value for the first type name,
// which skips null in a type array. An array gets one element built from its items schema, and an
// unknown type name gives null.
OrderedJson Sample(const OrderedJson& property) {
  if (property.contains("enum")) return property["enum"][0];
  const OrderedJson& type = property["type"];
  const std::string name = type.is_array() ? type[0].get<std::string>() : type.get<std::string>();
  if (name == "string") return "text";
  // 5 lies inside the 1 to 10 range that the severity rule enforces, so a single number serves
  // every numeric field.
  if (name == "number") return 5;
  if (name == "boolean") return true;
  if (name == "array") {
    const OrderedJson& items = property["items"];
    return OrderedJson::array({items["type"] == "object" ? SampleObject(items) : Sample(items)});
  }
  return nullptr;
}

// The schemas and the validation agree: an instance built from a schema
// passes, with every allowed value and with null wherever null is allowed.
TEST(SchemasTest, ValidationAcceptsWhatTheSchemasAllow) {
  for (std::string_view category : Categories) {
    SCOPED_TRACE(category);
    // Both dereferences assume the schema exists and parses, which EveryFileFollowsTheRules checks
    // separately.
    const OrderedJson schema = *json::ParseDocument(*PayloadSchemaText(category));
    const OrderedJson sample = SampleObject(schema);
    const Status base = validateParsed(category, json::Encode(sample));
    EXPECT_TRUE(base) << json::Encode(sample) << ": " << base.error().message();

    for (const auto& [field, property] : schema["properties"].items()) {
      std::vector<OrderedJson> values;
      // Each variant copies the base sample and changes one field, first to null where the type
      // array allows it and then to each listed enum value. A rule stricter than the schema
      // therefore shows up as a failing payload.
      if (property["type"].is_array()) values.push_back(nullptr);
      if (property.contains("enum")) {
        for (const OrderedJson& value : property["enum"]) values.push_back(value);
      }
      for (const OrderedJson& value : values) {
        OrderedJson payload = sample;
        payload[field] = value;
        const Status status = validateParsed(category, json::Encode(payload));
        EXPECT_TRUE(status) << json::Encode(payload) << ": " << status.error().message();
      }
    }

    // Measurement readings carry the enum one level down.
    if (category == "measurements") {
      // The per-field loop above sees only top-level enums. The sample holds exactly one reading,
      // built from the items schema, so index 0 exists for substituting each metric.
      const OrderedJson& metric = schema["properties"]["readings"]["items"]["properties"]["metric"];
      EXPECT_EQ(metric["enum"].size(), 7u);
      for (const OrderedJson& value : metric["enum"]) {
        OrderedJson payload = sample;
        payload["readings"][0]["metric"] = value;
        EXPECT_TRUE(validateParsed(category, json::Encode(payload))) << value;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::journal::intake
