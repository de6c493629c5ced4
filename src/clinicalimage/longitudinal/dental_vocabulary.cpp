#include "clinicalimage/longitudinal/dental_vocabulary.h"

#include <string>

#include "core/strings.h"

namespace corvane::clinicalimage::longitudinal {

const std::string_view kDentalTerms[23] = {
    // Russian
    "зуб",
    "десн",
    "налёт",
    "налет",
    "полост",
    "прикус",
    "эмал",
    "стомат",
    // English
    "tooth",
    "teeth",
    "dental",
    "gum",
    "plaque",
    "oral",
    "enamel",
    "bite",
    // Portuguese
    "dente",
    "dentes",
    "dentário",
    "dentario",
    "gengiva",
    "placa bacteriana",
    "boca",
};

const std::string_view kDentalFollowUpTerms[37] = {
    // Russian
    "да",
    "нет",
    "почему",
    "что дальше",
    "что делать",
    "как лучше",
    "а сейчас",
    "а теперь",
    "лучше",
    "хуже",
    "сравни",
    "посмотри",
    "покажи",
    "расскажи",
    // English
    "yes",
    "no",
    "why",
    "what next",
    "what should",
    "how",
    "better",
    "worse",
    "compare",
    "look",
    "show",
    "explain",
    // Portuguese
    "sim",
    "não",
    "nao",
    "porquê",
    "porque",
    "e agora",
    "melhor",
    "pior",
    "compare",
    "mostre",
    "explique",
};

bool ContainsAny(std::string_view text, std::span<const std::string_view> terms) {
  for (std::string_view term : terms) {
    if (text.find(term) != std::string_view::npos) return true;
  }
  return false;
}

bool isDentalFollowUp(std::string_view message) {
  const std::string text = ToLowerUnicode(TrimSpace(message));
  if (text.empty()) return false;
  if (SplitFields(text).size() > 8) return false;
  return ContainsAny(text, kDentalFollowUpTerms);
}

}  // namespace corvane::clinicalimage::longitudinal
