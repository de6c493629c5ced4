#include "process/durable_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/file.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds Median(std::vector<std::chrono::nanoseconds> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Appending grows the file, as a database's write-ahead log or a JSON-lines
// file does, so the size is synced too.
Result<std::chrono::nanoseconds> Rounds(const std::string& file, int rounds, int (*sync)(int)) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", file, errno);
  const std::string block(4096, 'x');
  std::vector<std::chrono::nanoseconds> times;
  for (int i = 0; i < rounds; ++i) {
    const auto started = Clock::now();
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) ||
        sync(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return PathError("write and sync", file, err);
    }
    times.push_back(Clock::now() - started);
  }
  ::close(fd);
  ::unlink(file.c_str());
  return Median(std::move(times));
}

}  // namespace

Result<SyncLatency> MeasureSyncLatency(const std::string& folder, int rounds) {
  if (rounds <= 0) return Error("no rounds");
  const std::string file = folder + "/.sync-latency-probe";
  SyncLatency latency;
  Result<std::chrono::nanoseconds> data = Rounds(file, rounds, ::fdatasync);
  if (!data) return data.error();
  latency.fdatasync = *data;
  Result<std::chrono::nanoseconds> full = Rounds(file, rounds, ::fsync);
  if (!full) return full.error();
  latency.fsync = *full;
  return latency;
}

}  // namespace corvane::bench
