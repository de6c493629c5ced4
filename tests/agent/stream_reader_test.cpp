#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/stream/ndjson_reader.h"
#include "agent/stream/sse_reader.h"

namespace corvane::agent {
namespace {

// Every way of splitting `input` in two, and byte by byte.
std::vector<std::vector<std::string>> Splits(const std::string& input) {
  std::vector<std::vector<std::string>> out;
  for (size_t at = 0; at <= input.size(); ++at) {
    out.push_back({input.substr(0, at), input.substr(at)});
  }
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  out.push_back(bytes);
  return out;
}

std::string Show(const SSEEvent& event) { return event.type + "|" + event.data + "|" + event.id; }

TEST(SSEReaderTest, SameEventsWherePiecesSplit) {
  // CRLF, LF and CR line ends; a BOM; comments; several data lines; an
  // event without data; a field without colon; one space after the colon
  // dropped, a second kept; Cyrillic text cut anywhere; an unfinished event
  // at the end, which is never handed over.
  const std::string input =
      "\xEF\xBB\xBF: comment\r\n"
      "event: first\r\ndata: Привет\r\ndata:  two\r\nid: 7\r\n\r\n"
      "data: plain\n\n"
      "event: empty\nretry: 10\n\n"
      "data\rdata: cr\r\r"
      "event: error\ndata: {\"type\":\"error\"}\n\n"
      "data: unfinished\n";
  const std::vector<std::string> expected = {
      "first|Привет\n two|7",
      "message|plain|7",
      "message|\ncr|7",
      "error|{\"type\":\"error\"}|7",
  };
  for (const auto& pieces : Splits(input)) {
    std::vector<std::string> events;
    SSEReader reader([&](const SSEEvent& event) {
      events.push_back(Show(event));
      return OkStatus();
    });
    for (const std::string& piece : pieces) ASSERT_TRUE(reader.Feed(piece));
    ASSERT_EQ(events, expected) << "split into " << pieces.size() << " at " << pieces[0].size();
  }
}

TEST(SSEReaderTest, HandlerErrorStopsTheReading) {
  int seen = 0;
  SSEReader reader([&](const SSEEvent&) -> Status {
    ++seen;
    return Error("stop");
  });
  auto fed = reader.Feed("data: a\n\ndata: b\n\n");
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message(), "stop");
  EXPECT_EQ(seen, 1);
}

TEST(NDJSONReaderTest, SameLinesWherePiecesSplit) {
  const std::string input =
      "{\"response\":\"Прив\",\"done\":false}\n\r\n  \n"
      "{\"response\":\"ет\",\"done\":false}\r\n"
      "{\"done\":true}";
  const std::vector<std::string> expected = {
      "{\"response\":\"Прив\",\"done\":false}",
      "{\"response\":\"ет\",\"done\":false}",
      "{\"done\":true}",
  };
  for (const auto& pieces : Splits(input)) {
    std::vector<std::string> lines;
    NDJSONReader reader([&](std::string_view line) {
      lines.emplace_back(line);
      return OkStatus();
    });
    for (const std::string& piece : pieces) ASSERT_TRUE(reader.Feed(piece));
    ASSERT_TRUE(reader.Finish());
    ASSERT_EQ(lines, expected) << "split into " << pieces.size() << " at " << pieces[0].size();
  }
}

}  // namespace
}  // namespace corvane::agent
