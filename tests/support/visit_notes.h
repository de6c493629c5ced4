#ifndef CORVANE_TESTS_SUPPORT_VISIT_NOTES_H_
#define CORVANE_TESTS_SUPPORT_VISIT_NOTES_H_

#include <cstddef>
#include <cstdio>
#include <string>

namespace corvane::testing {

// A clinical record of `count` dated visit notes of about note_bytes each.
// Note `special` (counted from 0) alone mentions a popliteal cyst
// aspiration; the others are routine follow-ups in the same words.
inline std::string VisitNotes(int count, std::size_t note_bytes, int special) {
  std::string out = "# Clinical Record\n\n";
  for (int i = 0; i < count; ++i) {
    char heading[64];
    std::snprintf(heading, sizeof heading, "## %04d-%02d-%02d Visit note %d\n", 2019 + i / 12,
                  1 + i % 12, 1 + i % 28, i);
    std::string note = heading;
    if (i == special) note += "Popliteal cyst aspiration performed, 12 ml clear fluid removed.\n";
    while (note.size() < note_bytes) {
      note +=
          "Routine follow-up: blood pressure stable, compression stockings worn daily, "
          "ankle swelling unchanged, gait even, skin intact.\n";
    }
    out += note;
  }
  return out;
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_VISIT_NOTES_H_
