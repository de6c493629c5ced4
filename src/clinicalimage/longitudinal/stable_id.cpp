#include <string>
#include <string_view>

#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "core/sha256.h"

namespace corvane::clinicalimage::longitudinal {

std::string StableId(std::string_view prefix, std::initializer_list<std::string_view> parts) {
  Sha256 hash;
  bool first = true;
  for (std::string_view part : parts) {
    // The zero byte keeps ("ab", "c") and ("a", "bc") apart.
    if (!first) hash.Update(std::string_view("\0", 1));
    hash.Update(part);
    first = false;
  }
  std::string id(prefix);
  id += ':';
  id += hash.FinishHex().substr(0, 32);  // 16 bytes
  return id;
}

}  // namespace corvane::clinicalimage::longitudinal
