#include "journal/draft_encoding.h"

#include "core/json.h"

namespace corvane::journal {

std::string ambiguitiesJSON(const OperationExtraction& extraction) {
  if (!extraction.Ambiguities) return "null";
  json::OrderedJson list = json::OrderedJson::array();
  for (const Ambiguity& a : *extraction.Ambiguities) list.push_back(a.ToJson());
  return json::Encode(list);
}

}  // namespace corvane::journal
