#ifndef CORVANE_CORE_FILE_TIME_H_
#define CORVANE_CORE_FILE_TIME_H_

#include <cstdint>

#include "core/file.h"
#include "core/time.h"

namespace corvane {

// A file's modification time in nanoseconds since the epoch: exact, for
// telling whether a file was touched since it was last looked at.
inline int64_t ModifiedNanos(const FileInfo& info) {
  return static_cast<int64_t>(info.modified.tv_sec) * 1'000'000'000 +
         static_cast<int64_t>(info.modified.tv_nsec);
}

// A file's modification time, in UTC.
inline Time ModifiedTime(const FileInfo& info) {
  return Time::FromUnix(info.modified.tv_sec, info.modified.tv_nsec).UTC();
}

}  // namespace corvane

#endif  // CORVANE_CORE_FILE_TIME_H_
