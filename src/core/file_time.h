#ifndef CORVANE_CORE_FILE_TIME_H_
#define CORVANE_CORE_FILE_TIME_H_

#include "core/file.h"
#include "core/time.h"

namespace corvane {

// A file's modification time, in UTC.
inline Time ModifiedTime(const FileInfo& info) {
  return Time::FromUnix(info.modified.tv_sec, info.modified.tv_nsec).UTC();
}

}  // namespace corvane

#endif  // CORVANE_CORE_FILE_TIME_H_
