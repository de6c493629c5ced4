#ifndef CORVANE_WEB_INDEX_PAGE_H_
#define CORVANE_WEB_INDEX_PAGE_H_

#include <string_view>

namespace corvane::web {

// The single page served at "/", compiled in from src/web/index.html.
std::string_view IndexPage();

}  // namespace corvane::web

#endif  // CORVANE_WEB_INDEX_PAGE_H_
