#include <string_view>

#include "server/reply.h"
#include "server/server.h"
#include "server/static_files.h"

namespace corvane::server {

// Any method: /api/patient-images/<relative path> answers the file or folder
// at that path inside the patient's image folder.
HttpResponse Server::handleServeImage(HttpRequest& req) const {
  constexpr std::string_view kPrefix = "/api/patient-images/";
  std::string_view path = req.path;
  if (!path.starts_with(kPrefix)) {  // the route table never sends such a path
    HttpResponse res;
    WriteHTTPError(res, 404, kNotFoundText);
    return res;
  }
  return ServeFile(req, options_.ImagesDir, path.substr(kPrefix.size()));
}

}  // namespace corvane::server
