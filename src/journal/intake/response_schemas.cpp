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

OrderedJson typed(std::string_view type) {
  OrderedJson schema = OrderedJson::object();
  schema["type"] = type;
  return schema;
}

OrderedJson nullable(std::string_view type) {
  OrderedJson schema = OrderedJson::object();
  schema["type"] = OrderedJson::array({type, "null"});
  return schema;
}

template <class Names>
OrderedJson enumOf(const Names& names) {
  OrderedJson schema = typed("string");
  OrderedJson values = OrderedJson::array();
  for (std::string_view name : names) values.push_back(name);
  schema["enum"] = std::move(values);
  return schema;
}

// The strict kind of object schema: every property required, in order, and
// no other property allowed.
OrderedJson strictObject(std::vector<Property> properties,
                         OrderedJson type = OrderedJson("object")) {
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

OrderedJson arrayOf(OrderedJson items) {
  OrderedJson schema = typed("array");
  schema["items"] = std::move(items);
  return schema;
}

// The seven category payload schemas, decoded, in category order.
Result<OrderedJson> payloadVariants() {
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

OrderedJson anyOf(OrderedJson variants) {
  OrderedJson schema = OrderedJson::object();
  schema["anyOf"] = std::move(variants);
  return schema;
}

}  // namespace

Result<OrderedJson> operationResponseSchema() {
  auto payloads = payloadVariants();
  if (!payloads) return payloads.error();

  OrderedJson confidence = typed("number");
  confidence["minimum"] = 0;
  confidence["maximum"] = 1;

  OrderedJson target = strictObject(
      {
          {"category", typed("string")},
          {"date", nullable("string")},
          {"item", nullable("string")},
          {"meal_type", nullable("string")},
      },
      OrderedJson::array({"object", "null"}));

  OrderedJson operation = strictObject({
      {"category", enumOf(Categories)},
      {"action", enumOf(OperationTypes)},
      {"date_expression", typed("string")},
      {"resolved_date", nullable("string")},
      {"destination_date", nullable("string")},
      {"target_reference", std::move(target)},
      {"payload", anyOf(std::move(*payloads))},
      {"confidence", std::move(confidence)},
  });

  OrderedJson ambiguity = strictObject({
      {"code", typed("string")},
      {"question", typed("string")},
  });

  return strictObject({
      {"language", typed("string")},
      {"relevant", typed("boolean")},
      {"operations", arrayOf(std::move(operation))},
      {"summary", typed("string")},
      {"ambiguities", arrayOf(std::move(ambiguity))},
  });
}

Result<OrderedJson> combinedResponseSchema() {
  auto payloads = payloadVariants();
  if (!payloads) return payloads.error();
  // "none" comes with exactly the empty object.
  payloads->push_back(strictObject({}));

  return strictObject({
      {"lang", typed("string")},
      {"category", enumOf(ExtractionCategories)},
      {"parsed", anyOf(std::move(*payloads))},
  });
}

}  // namespace corvane::journal::intake
