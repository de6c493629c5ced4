#include <string>
#include <string_view>

#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "core/strings.h"

namespace corvane::clinicalimage::longitudinal {

std::string CanonicalProtocol(std::string_view view) {
  const std::string lower = ToLowerUnicode(view);
  // Checked in this order: "close-up comparison" is a close-up.
  if (lower.find("close") != std::string::npos) return "close-up";
  if (lower.find("orient") != std::string::npos) return "orientation";
  if (lower.find("compar") != std::string::npos) return "comparison";
  return "standard";
}

}  // namespace corvane::clinicalimage::longitudinal
