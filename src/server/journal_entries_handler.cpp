// GET /api/journal/entries?from=YYYY-MM-DD&to=YYYY-MM-DD: the journal's
// entries in force over a range of days (both included), for the page's
// journal view.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "journal/intake/date_resolver.h"
#include "journal/ledger/ledger_records.h"
#include "journal/manager/manager.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/url_path.h"

namespace corvane::server {

namespace {

// The longest range one call answers, both ends included: a leap year.
// Longer ranges are asked for a year at a time, which keeps one reply's size
// and the time it holds the ledger bounded.
constexpr int64_t kMaxRangeDays = 366;
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

int Field(std::string_view day, size_t at, size_t size) {
  int value = 0;
  std::from_chars(day.data() + at, day.data() + at + size, value);
  return value;
}

// The day's number counted from the Unix epoch, for a real calendar day
// written YYYY-MM-DD; nothing for any other text.
std::optional<int64_t> DayNumber(std::string_view day) {
  if (!journal::intake::IsCalendarDay(day)) return std::nullopt;
  const Time midnight =
      Time::Date(Field(day, 0, 4), Field(day, 5, 2), Field(day, 8, 2), 0, 0, 0, 0, Zone::Utc());
  return midnight.UnixSeconds() / kSecondsPerDay;
}

struct DayRange {
  std::string from;
  std::string to;
};

// The range's checked ends; the error's text is that of the 400 refusing it.
Result<DayRange> ReadDayRange(std::string_view query) {
  DayRange range;
  for (auto [name, day] : {std::pair{"from", &range.from}, std::pair{"to", &range.to}}) {
    Result<std::optional<std::string>> value = QueryParameter(query, name);
    if (!value) return Error("Invalid query: " + value.error().message());
    if (!value->has_value()) {
      return Error("Give both \"from\" and \"to\" as days written YYYY-MM-DD");
    }
    if (!DayNumber(**value)) {
      return Error("\"" + std::string(name) + "\" must be a calendar day written YYYY-MM-DD");
    }
    *day = std::move(**value);
  }
  const int64_t days = *DayNumber(range.to) - *DayNumber(range.from) + 1;
  if (days < 1) return Error("\"from\" must not be after \"to\"");
  if (days > kMaxRangeDays) {
    return Error("The range may span at most " + std::to_string(kMaxRangeDays) + " days");
  }
  return range;
}

}  // namespace

HttpResponse Server::HandleJournalEntries(HttpRequest& req) const {
  if (options_.Journal == nullptr || !options_.Journal->HasLedger()) {
    return TextError(503, "Journal transactions unavailable");
  }
  Result<DayRange> range = ReadDayRange(req.query);
  if (!range) return TextError(400, range.error().message());

  Result<std::vector<journal::ledger::DayEntry>> entries =
      options_.Journal->EffectiveDays(req.ctx, range->from, range->to);
  if (!entries) return TextError(500, "Could not load journal entries");
  json::OrderedJson list = json::OrderedJson::array();
  for (const journal::ledger::DayEntry& entry : *entries) list.push_back(entry.ToJson());
  json::OrderedJson reply = json::OrderedJson::object();
  reply["entries"] = std::move(list);
  HttpResponse res;
  WriteJSON(res, reply);
  return res;
}

}  // namespace corvane::server
