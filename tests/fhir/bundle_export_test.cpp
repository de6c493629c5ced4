#include "fhir/bundle_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "fhir/store_fixture.h"

// The record as one Bundle, written in pieces.
namespace corvane::fhir {
namespace {

constexpr char kUUID1[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kUUID2[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class BundleExportTest : public StoreTest {
 protected:
  BundleOptions Options(int64_t page_size = 256) {
    BundleOptions options;
    options.id = "b1";
    options.timestamp = kRecorded;
    options.page_size = page_size;
    return options;
  }

  // The pieces written, with the status of the export.
  Status Export(const BundleOptions& options, std::vector<std::string>* pieces) {
    return WriteRecordBundle(ctx_, *store_, options, [&](std::string_view piece) {
      pieces->emplace_back(piece);
      return true;
    });
  }

  static std::string Joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
};

TEST_F(BundleExportTest, EmptyRecordIsABundleWithoutEntries) {
  std::vector<std::string> pieces;
  ASSERT_TRUE(Export(Options(), &pieces));
  EXPECT_EQ(Joined(pieces), R"({"resourceType":"Bundle","id":"b1","type":"collection",)"
                            R"("timestamp":"2026-03-01T07:15:30.5Z"})");
}

TEST_F(BundleExportTest, HoldsTheCurrentVersionOfEveryResourceInKeyOrder) {
  MustPut(Input(Observation(kUUID2)));
  MustPut(Input(Observation(kUUID2, "amended")));
  MustPut(Input(Observation(kUUID1, "entered-in-error")));
  MustPut(Input(R"({"resourceType":"MedicationStatement","id":"med-1","status":"active"})"));
  MustPut(Input(Observation("x")));
  for (int64_t page_size : {1, 2, 256}) {
    SCOPED_TRACE("page size " + std::to_string(page_size));
    std::vector<std::string> pieces;
    ASSERT_TRUE(Export(Options(page_size), &pieces));
    auto bundle = json::ParseDocument(Joined(pieces));
    ASSERT_TRUE(bundle) << Joined(pieces);
    EXPECT_EQ((*bundle)["type"], "collection");
    std::vector<std::string> entries;
    for (const auto& entry : (*bundle)["entry"]) {
      entries.push_back(entry.value("fullUrl", "-") + " " + json::Encode(entry["resource"]));
    }
    // Only the newest version; a withdrawn resource is there as withdrawn;
    // an id that is no UUID has no absolute address.
    EXPECT_EQ(entries,
              (std::vector<std::string>{
                  R"(- {"resourceType":"MedicationStatement","id":"med-1","status":"active"})",
                  std::string("urn:uuid:") + kUUID1 + " " + Observation(kUUID1, "entered-in-error"),
                  std::string("urn:uuid:") + kUUID2 + " " + Observation(kUUID2, "amended"),
                  "- " + Observation("x"),
              }));
    // Every piece between the opening and the closing holds one page at
    // most: the record is never gathered whole.
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
      size_t resources = 0;
      for (size_t at = pieces[i].find("\"resource\":"); at != std::string::npos;
           at = pieces[i].find("\"resource\":", at + 1)) {
        ++resources;
      }
      EXPECT_LE(resources, static_cast<size_t>(page_size)) << pieces[i];
    }
  }
}

// An export that stops part-way never leaves a text that reads as a whole
// Bundle, and says why it stopped. The store is not held while a piece is
// written, so the failing read can be made from the sink.
TEST_F(BundleExportTest, StoppingPartWayLeavesNoCompleteBundle) {
  for (int i = 0; i < 5; ++i) MustPut(Input(Observation("o" + std::to_string(i))));
  enum class Stop { kReaderGone, kRequestCancelled, kStoreFails };
  struct Case {
    const char* name;
    Stop stop;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"reader gone", Stop::kReaderGone, "the reader of the FHIR export went away"},
      {"request cancelled", Stop::kRequestCancelled, "context canceled"},
      {"store read fails", Stop::kStoreFails, "no such table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = Context::WithCancel(Context::Background());
    std::string written;
    int calls = 0;
    Status status = WriteRecordBundle(ctx, *store_, Options(2), [&](std::string_view piece) {
      ++calls;
      written += piece;
      if (calls < 2) return true;
      switch (c.stop) {
        case Stop::kReaderGone:
          return false;
        case Stop::kRequestCancelled:
          ctx.Cancel();
          return true;
        case Stop::kStoreFails:
          EXPECT_TRUE(store_->DB()->Exec("ALTER TABLE fhir_resources RENAME TO gone"));
          return true;
      }
      return true;
    });
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find(c.message), std::string::npos)
        << status.error().message();
    EXPECT_EQ(calls, 2) << "nothing is written after the stop";
    EXPECT_TRUE(written.find(R"("resource":)") != std::string::npos) << written;
    EXPECT_FALSE(json::ParseDocument(written)) << written;
    if (c.stop == Stop::kStoreFails) {
      EXPECT_TRUE(store_->DB()->Exec("ALTER TABLE gone RENAME TO fhir_resources"));
    }
  }
}

}  // namespace
}  // namespace corvane::fhir
