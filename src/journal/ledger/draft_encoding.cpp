#include "journal/ledger/draft_encoding.h"

#include "core/json.h"

namespace corvane::journal::ledger {

std::string AmbiguitiesJson(const intake::OperationExtraction& extraction) {
  if (!extraction.Ambiguities) return "null";
  json::OrderedJson list = json::OrderedJson::array();
  for (const intake::Ambiguity& a : *extraction.Ambiguities) list.push_back(a.ToJson());
  return json::Encode(list);
}

}  // namespace corvane::journal::ledger
