#ifndef CORVANE_WEB_INDEX_PAGE_H_
#define CORVANE_WEB_INDEX_PAGE_H_

#include <string_view>

namespace corvane::web {

// The single page served at "/": src/web/index.html with its libraries,
// fonts, styles and bundled modules inlined by build_page.mjs, compiled in at
// build time.
std::string_view IndexPage();

// The page's Content-Security-Policy: its own inline scripts and styles by
// hash, no framing by other pages.
std::string_view IndexPagePolicy();

}  // namespace corvane::web

#endif  // CORVANE_WEB_INDEX_PAGE_H_
