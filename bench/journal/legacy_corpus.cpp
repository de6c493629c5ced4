#include "journal/legacy_corpus.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>

#include "core/file.h"
#include "core/json.h"
#include "core/path.h"
#include "journal/files/records.h"
#include "journal/intake/categories.h"
#include "journal/intake/validate.h"

namespace corvane::bench {
namespace {

struct Sample {
  std::string_view raw_text;
  std::string_view payload;
};

// One message per category, in the order of journal::Categories. Meals
// rotate through the meal types, so the food samples come in fours.
constexpr std::array<Sample, 4> kMeals = {{
    {"На завтрак овсянка с ягодами и кофе",
     R"({"meal_type":"breakfast","items":[{"name":"овсянка","amount":"200 г"},{"name":"кофе","amount":"1 чашка"}],"water_ml":null,"notes":null})"},
    {"Обед: борщ и гречка с курицей",
     R"({"meal_type":"lunch","items":[{"name":"борщ","amount":"300 мл"},{"name":"гречка с курицей","amount":null}],"water_ml":250,"notes":null})"},
    {"Ужин — рыба с овощами",
     R"({"meal_type":"dinner","items":[{"name":"рыба","amount":"150 г"},{"name":"овощи","amount":null}],"water_ml":null,"notes":"поздно"})"},
    {"Перекус яблоко",
     R"({"meal_type":"snack","items":[{"name":"яблоко","amount":"1"}],"water_ml":null,"notes":null})"},
}};
constexpr std::array<Sample, 6> kOthers = {{
    {"Гулял 40 минут, около 5200 шагов",
     R"({"type":"walk","duration_min":40,"intensity":"medium","steps":5200,"notes":null})"},
    {"Болит голова, настроение так себе, спал плохо",
     R"({"symptoms":["головная боль"],"mood":"усталость","severity":4,"sleep_quality":"fair","notes":null})"},
    {"Давление 128 на 82, пульс 71",
     R"({"readings":[{"metric":"blood_pressure_systolic","value":128,"unit":"mmHg"},{"metric":"blood_pressure_diastolic","value":82,"unit":"mmHg"},{"metric":"heart_rate","value":71,"unit":"bpm"}],"notes":null})"},
    {"Глюкоза натощак 5.4",
     R"({"test_name":"глюкоза","value":5.4,"unit":"ммоль/л","reference_range":"3.9-5.6","flag":"normal"})"},
    {"Выпил метформин 500 мг", R"({"name":"метформин","dose":"500 мг","taken":true,"notes":null})"},
    {"Был на приёме у терапевта",
     R"({"event_type":"other","description":"приём терапевта","provider":null,"notes":null})"},
}};

const Sample& SampleFor(int index) {
  const int category = index % 7;
  if (category == 0) return kMeals[(index / 7) % kMeals.size()];
  return kOthers[category - 1];
}

std::string EntryId(int index) {
  char id[40];
  std::snprintf(id, sizeof id, "0f1c2d3e-0000-4000-8000-%012d", index);
  return id;
}

journal::files::JournalEntry MakeEntry(const LegacyCorpusShape& shape, int index) {
  // Position in the whole span, as a day and a fraction of it.
  const int64_t scaled = static_cast<int64_t>(index) * shape.days;
  const int day = static_cast<int>(scaled / shape.entries);
  const int64_t within = scaled % shape.entries;
  const int second = static_cast<int>(6 * 3600 + within * 16 * 3600 / shape.entries);

  const Sample& sample = SampleFor(index);
  journal::files::JournalEntry entry;
  entry.EntryID = EntryId(index);
  entry.SchemaVersion = "1.0";
  entry.Category = std::string(journal::intake::Categories[index % 7]);
  entry.Timestamp = shape.first_day.AddDate(0, 0, day).Add(std::chrono::seconds(second));
  entry.RawText = std::string(sample.raw_text);
  entry.Lang = "ru";
  entry.Parsed.text = std::string(sample.payload);
  entry.ParserVersion = "journal-extractor/1";
  entry.Source = index % 3 == 0 ? "voice" : "user_text";
  return entry;
}

}  // namespace

std::string CorpusDay(const LegacyCorpusShape& shape, int offset) {
  return shape.first_day.AddDate(0, 0, offset).DayString();
}

Status WriteLegacyCorpus(const std::string& folder, const LegacyCorpusShape& shape) {
  if (shape.entries <= 0 || shape.days <= 0) return Error("empty legacy corpus");
  // A whole file at a time: the lines of one file are not adjacent in
  // entry order.
  std::map<std::string, std::string> files;
  for (int i = 0; i < shape.entries; ++i) {
    const journal::files::JournalEntry entry = MakeEntry(shape, i);
    if (i < 7 * static_cast<int>(kMeals.size())) {
      Status valid = journal::intake::ValidateEntry(entry);
      if (!valid) return valid.error().Wrap("legacy corpus entry " + entry.EntryID);
    }
    std::string& lines =
        files[path::Join({entry.Category, entry.Timestamp.DayString() + ".jsonl"})];
    lines += json::Encode(entry.ToJson());
    lines += '\n';
  }
  for (std::string_view category : journal::intake::Categories) {
    CORVANE_RETURN_IF_ERROR(MkdirAll(path::Join({folder, category}), 0700));
  }
  for (const auto& [relative, lines] : files) {
    const std::string file = path::Join({folder, relative});
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << lines;
    if (!out.flush()) return Error("write " + file);
  }
  return OkStatus();
}

}  // namespace corvane::bench
