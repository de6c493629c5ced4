#ifndef CORVANE_CORE_QUOTE_H_
#define CORVANE_CORE_QUOTE_H_

#include <string>
#include <string_view>

namespace corvane {

// Quote writes a text in double quotes with backslash escapes, the form
// our error messages use: printable characters stay as they
// are, control characters and invalid bytes become \n, \t, \x1f..., and
// invisible or format characters become \u2028 and the like. (Unassigned
// code points count as printable.)
std::string Quote(std::string_view text);

}  // namespace corvane

#endif  // CORVANE_CORE_QUOTE_H_
