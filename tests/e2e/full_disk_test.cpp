#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "sql/database.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr uint16_t kPort = kCorvanePort;
constexpr off_t kPage = 4096;

// A small tmpfs mounted over a folder for the life of the object.
class SmallVolume {
 public:
  // 0 when mounted, else the errno of mount(2).
  int Mount(const std::string& dir, const std::string& size) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0) {
      return errno;
    }
    dir_ = dir;
    return 0;
  }
  ~SmallVolume() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }

 private:
  std::string dir_;
};

// Writes a file until the volume has no byte left; its size.
off_t FillVolume(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  const std::string chunk(64 * 1024, 'f');
  off_t size = 0;
  for (std::size_t step : {chunk.size(), std::size_t{1}}) {
    ssize_t n;
    while ((n = ::write(fd, chunk.data(), step)) > 0) size += n;
  }
  ::close(fd);
  return size;
}

// The extraction of "I ate apple-N for breakfast yesterday": one food add
// whose item is named after the message, so the ledger shows which turns
// it holds.
fakes::FakeResponse Answer(const fakes::FakeRequest& req) {
  fakes::FakeResponse res;
  if (req.body.find("\"journal_operation_extraction\"") == std::string::npos) {
    res.body = R"({"choices":[{"message":{"content":"Noted."}}]})";
    return res;
  }
  // The message, not the journal context that may name earlier items.
  const std::size_t at = req.body.find("I ate apple-") + 6;
  std::size_t end = at + 6;
  while (end < req.body.size() && std::isdigit(static_cast<unsigned char>(req.body[end]))) ++end;
  const std::string item = req.body.substr(at, end - at);
  res.body =
      R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":true,\"operations\":[{\"category\":\"food\",\"action\":\"add\",\"date_expression\":\"yesterday\",\"resolved_date\":null,\"destination_date\":null,\"target_reference\":null,\"payload\":{\"meal_type\":\"breakfast\",\"items\":[{\"name\":\")" +
      item +
      R"(\",\"amount\":\"1\"}],\"water_ml\":null,\"notes\":null},\"confidence\":0.9}],\"summary\":\"Завтрак\",\"ambiguities\":[]}"}}]})";
  return res;
}

// Journal turns on a volume that runs full: the process keeps answering,
// a turn whose commit could not be made says so, and once space is back the
// next start succeeds and the ledger holds exactly the turns that were
// answered as saved.
TEST(FullDiskTest, TurnsOnAFullVolumeAndTheNextStart) {
  TempDir tmp;
  const std::string root = tmp.Sub("data");
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  SmallVolume volume;
  if (const int err = volume.Mount(root, "3m"); err != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(err);
  }
  auto fake = fakes::FakeServer::Start(Answer);
  ASSERT_TRUE(fake) << fake.error().message();

  std::set<std::string> saved;
  int unavailable = 0;
  int turn = 0;
  auto chat = [&] {
    const std::string item = "apple-" + std::to_string(turn++);
    RawResponse reply = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                                R"({"message":"I ate )" + item + R"( for breakfast yesterday"})");
    EXPECT_EQ(reply.status, 200) << item;
    EXPECT_THAT(reply.body, HasSubstr(R"("response":"Noted.")")) << item;
    if (reply.body.find(R"("journal_status":"saved")") != std::string::npos) {
      saved.insert(item);
    } else {
      EXPECT_THAT(reply.body, HasSubstr(R"("journal_status":"unavailable")")) << item;
      ++unavailable;
    }
  };

  const std::string filler = root + "/filler";
  {
    auto corvane = StartCorvane(tmp, (*fake)->url());
    ASSERT_NE(corvane, nullptr);
    chat();
    ASSERT_EQ(saved.size(), 1u);

    // No byte left, then one page more than the last time before each turn,
    // until turns are saved again: on the way the steps of a turn (intake,
    // audit line, commit, projection line, clinical copy) meet the full disk
    // in turn.
    off_t size = FillVolume(filler);
    ASSERT_GT(size, 0);
    chat();
    chat();
    const std::size_t saved_before = saved.size();
    for (int step = 1; saved.size() < saved_before + 5 && size > 0; ++step) {
      size = std::max<off_t>(0, size - step * kPage);
      ASSERT_EQ(::truncate(filler.c_str(), size), 0);
      chat();
    }
    EXPECT_GE(unavailable, 2);
    EXPECT_EQ(saved.size(), saved_before + 5) << "turns were not saved again with space";
    RawResponse status = Request(kPort, "GET", "/api/status");
    EXPECT_EQ(status.status, 200);
    // The exit still works on a full disk.
    FillVolume(filler);
    EXPECT_EQ(Stop(*corvane), 0);
  }

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  {
    auto corvane = StartCorvane(tmp, (*fake)->url());
    ASSERT_NE(corvane, nullptr) << "the start after the full disk did not reach serving";
    // Writes the full disk cut short were taken back: no torn line anywhere.
    EXPECT_THAT(Request(kPort, "GET", "/api/status").body,
                HasSubstr(R"("journal_lines_skipped":0,)"));
    chat();
    EXPECT_EQ(Stop(*corvane), 0);
  }
  for (const char* folder : {"/PatientData/Journals/food", "/PatientData/System/JournalIntake"}) {
    for (const auto& file : std::filesystem::directory_iterator(root + folder)) {
      const std::string text = ReadTextFile(file.path().string());
      EXPECT_EQ(text.back(), '\n') << file.path();
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        EXPECT_TRUE(json::ParseDocument(text.substr(start, end - start)))
            << file.path() << " at byte " << start;
        start = end + 1;
      }
    }
  }

  auto db = sql::Database::Open(root + "/PatientData/System/Journals.sqlite");
  ASSERT_TRUE(db) << db.error().message();
  // Every entry was made by a commit with its receipt; one per saved turn.
  const std::vector<std::string> ledger =
      QueryRows(**db,
                "SELECT json_extract(e.payload_json, '$.items[0].name') FROM journal_entries e "
                "JOIN journal_receipt_entries re ON re.entry_id = e.id ORDER BY 1");
  EXPECT_EQ(ledger, std::vector<std::string>(saved.begin(), saved.end()));
}

}  // namespace
}  // namespace corvane::testing
