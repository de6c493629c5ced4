#ifndef CORVANE_WEB_INDEX_PAGE_H_
#define CORVANE_WEB_INDEX_PAGE_H_

#include <string_view>

namespace corvane::web {

// The single page served at "/": src/web/index.html with its libraries and
// fonts inlined by build_page.mjs, compiled in at build time.
std::string_view IndexPage();

}  // namespace corvane::web

#endif  // CORVANE_WEB_INDEX_PAGE_H_
