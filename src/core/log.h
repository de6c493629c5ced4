#ifndef CORVANE_CORE_LOG_H_
#define CORVANE_CORE_LOG_H_

#include <string_view>

namespace corvane {

// Writes LogPrefix(Now()) + message + "\n" to standard error in one write,
// so lines from concurrent threads never interleave. Run-time lines only
// (start-up lines go to standard output); never pass keys, tokens or patient
// text.
void LogLine(std::string_view message);

}  // namespace corvane

#endif  // CORVANE_CORE_LOG_H_
