#include "server/server.h"
#include "web/index_page.h"

namespace corvane::server {

// The one page, for any method: the browser must never show a stale copy
// after an update, hence no-store. Its policy runs only the scripts it was
// built with and keeps it out of other sites' frames.
HttpResponse Server::ServePage(HttpRequest&) const {
  HttpResponse res;
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.SetHeader("Cache-Control", "no-store");
  res.SetHeader("Content-Security-Policy", web::IndexPagePolicy());
  res.body = std::string(web::IndexPage());
  return res;
}

}  // namespace corvane::server
