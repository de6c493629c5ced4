#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sha256.h"
#include "core/strings.h"
#include "fhir/projector.h"
#include "fhir/vital_signs.h"

namespace corvane::fhir {

std::string localCode(std::string_view prefix, std::string_view value) {
  // Eight bytes of the digest keep codes short while making collisions
  // between a patient's own terms practically impossible.
  const std::string digest = Sha256Hex(ToLowerUnicode(TrimSpace(value)));
  return std::string(prefix) + "-" + digest.substr(0, 16);
}

std::optional<std::string> ucumCode(std::string_view unit) {
  // The spellings patients and lab sheets use, in English and Russian.
  static constexpr std::pair<std::string_view, std::string_view> kUnits[] = {
      {"c", "Cel"},
      {"°c", "Cel"},
      {"kg", "kg"},
      {"кг", "kg"},
      {"bpm", "{beats}/min"},
      {"уд/мин", "{beats}/min"},
      {"ударов/мин", "{beats}/min"},
      {"mmhg", "mm[Hg]"},
      {"mm hg", "mm[Hg]"},
      {"мм рт ст", "mm[Hg]"},
      {"мм рт. ст.", "mm[Hg]"},
      {"mmol/l", "mmol/L"},
      {"ммоль/л", "mmol/L"},
      {"h", "h"},
      {"hour", "h"},
      {"hours", "h"},
      {"час", "h"},
      {"часов", "h"},
  };
  const std::string key = ToLowerUnicode(TrimSpace(unit));
  for (const auto& [spelling, code] : kUnits) {
    if (spelling == key) return std::string(code);
  }
  return std::nullopt;
}

std::optional<std::string> ReadingUcumCode(std::string_view unit) {
  // What a reading adds to the table above: pounds, Fahrenheit, mg/dL, the
  // other ways of writing the rest, and heart rate as plain "per minute".
  static constexpr std::pair<std::string_view, std::string_view> kReadingUnits[] = {
      {"kgs", "kg"},
      {"kilogram", "kg"},
      {"kilograms", "kg"},
      {"lb", "[lb_av]"},
      {"lbs", "[lb_av]"},
      {"pound", "[lb_av]"},
      {"pounds", "[lb_av]"},
      {"mm[hg]", "mm[Hg]"},
      {"мм рт.ст.", "mm[Hg]"},
      {"bpm", "/min"},
      {"/min", "/min"},
      {"beats/min", "/min"},
      {"beats per minute", "/min"},
      {"уд/мин", "/min"},
      {"ударов/мин", "/min"},
      {"cel", "Cel"},
      {"celsius", "Cel"},
      {"ºc", "Cel"},
      {"℃", "Cel"},
      {"f", "[degF]"},
      {"°f", "[degF]"},
      {"ºf", "[degF]"},
      {"℉", "[degF]"},
      {"degf", "[degF]"},
      {"fahrenheit", "[degF]"},
      {"mg/dl", "mg/dL"},
      {"hr", "h"},
      {"hrs", "h"},
      {"ч", "h"},
      {"часа", "h"},
  };
  const std::string key = ToLowerUnicode(TrimSpace(unit));
  for (const auto& [spelling, code] : kReadingUnits) {
    if (spelling == key) return std::string(code);
  }
  return ucumCode(unit);
}

}  // namespace corvane::fhir
