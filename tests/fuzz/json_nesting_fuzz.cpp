// The one JSON entry point, fed nesting of any depth. Random bytes rarely
// build a long bracket run, so the input describes one: two bytes of depth
// (0 to 65535), one byte choosing the brackets, then the innermost text; the
// document is that text wrapped `depth` times. Whatever reads it must come
// back with a value no deeper than the limit or with an error, and a value
// read must survive the recursive walks (copy, compare, encode) unharmed.
#include <string>
#include <vector>

#include "core/json.h"
#include "fuzz/fuzz_input.h"

namespace corvane::fuzz {
namespace {

// Iterative, so that measuring a deep tree cannot itself overflow.
int Depth(const json::OrderedJson& root) {
  int deepest = 0;
  std::vector<std::pair<const json::OrderedJson*, int>> stack = {{&root, 0}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

void CheckRead(const Result<json::OrderedJson>& read) {
  if (!read) return;
  Check(Depth(*read) <= json::kMaxNestingDepth, "no value deeper than the limit is read");
  const json::OrderedJson copy = *read;
  Check(copy == *read, "a value read equals its copy");
  auto again = json::ParseDocument(json::Encode(copy));
  Check(again.has_value() && *again == *read, "a value read encodes and reads back unchanged");
}

std::string Document(std::string_view input) {
  if (input.size() < 3) return std::string(input);
  const size_t depth =
      static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1]);
  // Arrays, objects under one key, or the two alternating.
  const int shape = static_cast<unsigned char>(input[2]) % 3;
  const std::string_view inner = input.substr(3);
  std::string open, close;
  for (size_t level = 0; level < depth; ++level) {
    const bool array = shape == 0 || (shape == 2 && level % 2 == 0);
    open += array ? "[" : "{\"k\":";
  }
  for (size_t level = depth; level-- > 0;) {
    const bool array = shape == 0 || (shape == 2 && level % 2 == 0);
    close += array ? "]" : "}";
  }
  return open + std::string(inner) + close;
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  const std::string text = Document(AsText(data, size));
  CheckRead(json::ParseDocument(text));
  CheckRead(json::ParseFirstValue(text));
  CheckRead(json::FromRaw(json::RawJson{text}));
  // The record readers keep raw members and trees as they read them.
  json::RawJson raw;
  json::OrderedJson tree;
  if (json::DecodeRequest(text,
                          [&](json::ObjectReader& r) { r.Field("k", &raw).Field("t", &tree); })) {
    CheckRead(json::FromRaw(raw));
    CheckRead(tree);
  }
  return 0;
}
