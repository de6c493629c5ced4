/*
 * Tests StageReader, which copies a ByteReader into a staging directory while hashing the bytes
 * and detecting their media type. ScriptedReader plays the source: it serves a fixed string, can
 * cancel or fail before a chosen read, and records the largest buffer asked for and whether Close
 * was called. Names lists a directory so each test can check exactly which files StageReader left
 * behind.
 */
#include "clinicalimage/store/staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "clinicalimage/convert/image_fixtures.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::store {
namespace {

// Hands out data as asked, running `before_read` (with the read's number)
// first; remembers the largest piece asked for and whether it was closed.
class ScriptedReader : public convert::ByteReader {
 public:
  ScriptedReader(std::string data, std::function<Status(int)> before_read = nullptr)
      : data_(std::move(data)), before_read_(std::move(before_read)) {}

  // Passes the zero-based read count to before_read_ before incrementing it, so read 1 means the
  // second call; an error returned there skips the copy. At end of data n is 0.
  Result<std::size_t> Read(std::span<char> buffer) override {
    // Recorded before the hook runs, so even a read that then fails counts toward largest_request.
    largest_request = std::max(largest_request, buffer.size());
    if (before_read_) CORVANE_RETURN_IF_ERROR(before_read_(reads_));
    ++reads_;
    const std::size_t n = std::min(buffer.size(), data_.size() - offset_);
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  Status Close() override {
    closed = true;
    return OkStatus();
  }

  std::size_t largest_request = 0;
  bool closed = false;

 private:
  std::string data_;
  std::function<Status(int)> before_read_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

// std::filesystem::directory_iterator throws if dir is missing, so a call also checks that the
// directory still exists.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(StagingTest, StreamsInChunksWhileHashingAndSniffing) {
  testing::TempDir dir;
  const unsigned char grey[3] = {128, 128, 128};
  // Several chunks long, with the JPEG signature only at the very front.
  const std::string data = testing::MakeJPEG(8, 8, grey) + std::string(300 * 1024, 'x');
  ScriptedReader reader(data);
  const std::string staging_dir = dir.Sub("store/.staging");

  Result<StagedFile> staged = StageReader(Context::Background(), staging_dir, reader);
  ASSERT_TRUE(staged) << staged.error().message();

  EXPECT_EQ(staged->sha256, Sha256Hex(data));
  EXPECT_EQ(staged->size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(staged->media_type, "image/jpeg");
  // No read asked for more than kStagingChunkSize and at least one asked for exactly that much, so
  // the source is streamed in fixed chunks rather than read whole.
  EXPECT_EQ(reader.largest_request, kStagingChunkSize);
  EXPECT_TRUE(reader.closed);
  EXPECT_EQ(testing::ReadTextFile(staged->path), data);
  // The staged file is read-only for its owner and the staging directory is created with
  // owner-only access.
  EXPECT_EQ(testing::PermissionBits(staged->path), 0400u);
  EXPECT_EQ(testing::PermissionBits(staging_dir), 0700u);
  const std::string name = std::filesystem::path(staged->path).filename().string();
  EXPECT_TRUE(name.starts_with("object-")) << name;
  // Only the staged file remains; no temporary or partial file is left next to it.
  EXPECT_EQ(Names(staging_dir), std::vector<std::string>{name});
}

TEST(StagingTest, FailureRemovesTheStagingFileAndClosesTheReader) {
  const std::string data(3 * kStagingChunkSize, 'z');
  struct Case {
    const char* name;
    bool cancel;  // else the second read fails
    const char* want;
  };
  const Case cases[] = {
      {"cancelled after the first chunk", true, "context canceled"},
      {"read error on the second chunk", false, "read /photo: input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Context ctx = Context::WithCancel(Context::Background());
    // Acting at read 1 means one full chunk has already been written, so the cleanup has a partly
    // written file to remove.
    ScriptedReader reader(data, [&](int read) -> Status {
      if (read == 1 && c.cancel) ctx.Cancel();
      if (read == 1 && !c.cancel) return Error("read /photo: input/output error");
      return OkStatus();
    });

    Result<StagedFile> staged = StageReader(ctx, dir.Sub(".staging"), reader);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), c.want);
    EXPECT_TRUE(reader.closed);
    // The file is gone but the directory stays, since Names would throw if it had been removed.
    EXPECT_TRUE(Names(dir.Sub(".staging")).empty());
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::store
