/*
 * Builds the JSON Schema documents for the model's two kinds of answer out of small OrderedJson
 * builders. Every object schema goes through StrictObject, which marks each property as required
 * in the order given and forbids any other. The payload alternatives are not written here:
 * PayloadVariants parses the compiled-in text of each category schema, in Categories order, and
 * both answers offer them under anyOf. If a category's text cannot be read or parsed, either entry
 * point returns that error instead of a schema.
 */
#include "journal/intake/response_schemas.h"

#include <string>
#include <utility>
#include <vector>

#include "journal/intake/categories.h"
#include "journal/intake/operations.h"
#include "journal/intake/schemas.h"

namespace corvane::journal::intake {
namespace {

using json::OrderedJson;
using Property = std::pair<std::string_view, OrderedJson>;

OrderedJson Typed(std::string_view type) {
  OrderedJson schema = OrderedJson::object();
  schema["type"] = type;
  return schema;
}

// For example, Nullable("string") yields {"type":["string","null"]}, so the key stays required but
// may hold null.
OrderedJson Nullable(std::string_view type) {
  OrderedJson schema = OrderedJson::object();
  schema["type"] = OrderedJson::array({type, "null"});
  return schema;
}

template <class Names>
OrderedJson EnumOf(const Names& names) {
  OrderedJson schema = Typed("string");
  OrderedJson values = OrderedJson::array();
  for (std::string_view name : names) values.push_back(name);
  schema["enum"] = std::move(values);
  return schema;
}

// The strict kind of object schema: every property required, in order, and
// no other property allowed.
OrderedJson StrictObject(std::vector<Property> properties,
                         OrderedJson type = OrderedJson("object")) {
  // The type defaults to "object". The target reference passes ["object","null"], so the whole
  // reference may be null, but when present all four of its keys are required. With no properties,
  // as for "none", it admits only {}.
  OrderedJson schema = OrderedJson::object();
  schema["type"] = std::move(type);
  OrderedJson props = OrderedJson::object();
  OrderedJson required = OrderedJson::array();
  for (auto& [name, property] : properties) {
    props[std::string(name)] = std::move(property);
    required.push_back(name);
  }
  schema["properties"] = std::move(props);
  schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

OrderedJson ArrayOf(OrderedJson items) {
  OrderedJson schema = Typed("array");
  schema["items"] = std::move(items);
  return schema;
}

// The seven category payload schemas, decoded, in category order.
Result<OrderedJson> PayloadVariants() {
  // Stops at the first category that fails and returns that category's error.
  OrderedJson variants = OrderedJson::array();
  for (std::string_view category : Categories) {
    auto text = PayloadSchemaText(category);
    if (!text) return text.error();
    auto schema = json::ParseDocument(*text);
    if (!schema) return schema.error();
    variants.push_back(std::move(*schema));
  }
  return variants;
}

OrderedJson AnyOf(OrderedJson variants) {
  OrderedJson schema = OrderedJson::object();
  schema["anyOf"] = std::move(variants);
  return schema;
}

}  // namespace

Result<OrderedJson> operationResponseSchema() {
  auto payloads = PayloadVariants();
  if (!payloads) return payloads.error();

  // Both bounds are inclusive, so 0 and 1 are valid confidences.
  OrderedJson confidence = Typed("number");
  confidence["minimum"] = 0;
  confidence["maximum"] = 1;

  OrderedJson target = StrictObject(
      {
          {"category", Typed("string")},
          {"date", Nullable("string")},
          {"item", Nullable("string")},
          {"meal_type", Nullable("string")},
      },
      OrderedJson::array({"object", "null"}));

  // action is limited to kOperationTypes and category to Categories, while the date fields stay
  // free strings that ValidateOperationExtraction later resolves against the message time.
  OrderedJson operation = StrictObject({
      {"category", EnumOf(Categories)},
      {"action", EnumOf(kOperationTypes)},
      {"date_expression", Typed("string")},
      {"resolved_date", Nullable("string")},
      {"destination_date", Nullable("string")},
      {"target_reference", std::move(target)},
      {"payload", AnyOf(std::move(*payloads))},
      {"confidence", std::move(confidence)},
  });

  OrderedJson ambiguity = StrictObject({
      {"code", Typed("string")},
      {"question", Typed("string")},
  });

  return StrictObject({
      {"language", Typed("string")},
      {"relevant", Typed("boolean")},
      {"operations", ArrayOf(std::move(operation))},
      {"summary", Typed("string")},
      {"ambiguities", ArrayOf(std::move(ambiguity))},
  });
}

Result<OrderedJson> combinedResponseSchema() {
  auto payloads = PayloadVariants();
  if (!payloads) return payloads.error();
  // "none" comes with exactly the empty object.
  payloads->push_back(StrictObject({}));

  // Under anyOf, any payload variant may appear with any category here; matching the payload to
  // the chosen category is left to ValidateExtraction.
  return StrictObject({
      {"lang", Typed("string")},
      {"category", EnumOf(ExtractionCategories)},
      {"parsed", AnyOf(std::move(*payloads))},
  });
}

}  // namespace corvane::journal::intake
