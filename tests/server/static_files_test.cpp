#include "server/static_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "server/http_server.h"
#include "server/local_request.h"
#include "server/server.h"
#include "server/test_client.h"
#include "server/url_path.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

using corvane::testing::TempDir;
using corvane::testing::WriteTextFile;
using namespace std::string_literals;

constexpr uint16_t kPort = 8083;  // never bound: Handle is called directly

// Every fixture file and folder is dated 1994-11-06T08:49:37.5Z.
constexpr time_t kModified = 784111777;
constexpr char kLastModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr char kSecondEarlier[] = "Sun, 06 Nov 1994 08:49:36 GMT";

const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR-pixels"s;
const std::string kDigits = "0123456789";

const std::string kText = "text/plain; charset=utf-8";
const std::string kHtml = "text/html; charset=utf-8";
const std::string kNotFound = "404 page not found\n";

void SetModified(const std::string& path) {
  const struct timespec times[2] = {{kModified, 500'000'000}, {kModified, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

HttpRequest MakeRequest(std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  return LocalRequest(std::move(method), std::move(target), "", headers);
}

// The patient's image folder, a secret beside it, and a link leading out.
class ImageFolder {
 public:
  ImageFolder() : images_(tmp_.Sub("images")) {
    WriteTextFile(images_ + "/photo.png", kPng);
    WriteTextFile(images_ + "/x.bin", kPng);
    WriteTextFile(images_ + "/digits.txt", kDigits);
    WriteTextFile(images_ + "/LeftLegDermo/a.jpg", "jpeg");
    WriteTextFile(images_ + "/LeftLegDermo/a b.jpg", "jpeg");
    WriteTextFile(images_ + "/LeftLegDermo/q?.jpg", "jpeg");
    WriteTextFile(images_ + "/LeftLegDermo/we<ird&name.jpg", "jpeg");
    WriteTextFile(images_ + "/LeftLegDermo/x:y.jpg", "jpeg");
    WriteTextFile(images_ + "/LeftLegDermo/sub/b.jpg", "jpeg");
    WriteTextFile(images_ + "/WithIndex/index.html", "<p>index</p>");
    WriteTextFile(tmp_.Sub("secret.txt"), "outside");
    EXPECT_EQ(::symlink(tmp_.Sub("secret.txt").c_str(), (images_ + "/escape.jpg").c_str()), 0);
    EXPECT_EQ(::symlink(tmp_.path().c_str(), (images_ + "/up").c_str()), 0);
    EXPECT_EQ(::symlink("photo.png", (images_ + "/alias.jpg").c_str()), 0);
    for (const char* name : {"photo.png", "x.bin", "digits.txt", "alias.jpg", "LeftLegDermo/sub",
                             "LeftLegDermo", "WithIndex/index.html", "WithIndex", ""}) {
      SetModified(images_ + "/" + name);
    }
  }

  const std::string& images() const { return images_; }

 private:
  TempDir tmp_;
  std::string images_;
};

struct ImageCase {
  std::string name;
  std::string method;
  std::string target;  // below /api/patient-images/
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> expect_headers = {};  // "" = absent
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageRouteTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageRouteTest, Answers) {
  const ImageCase& c = GetParam();
  ImageFolder folder;
  ServerOptions options;
  options.port = kPort;
  options.ImagesDir = folder.images();
  const Server server(std::move(options));
  HttpRequest req = MakeRequest(c.method, "/api/patient-images/" + c.target, c.headers);
  HttpResponse res = server.Handle(req);
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.Header("Content-Type"), c.content_type);
  EXPECT_EQ(BodyOf(res), c.body);
  for (const auto& [name, value] : c.expect_headers) {
    EXPECT_EQ(res.Header(name), value) << name;
  }
  // No other site may sniff, embed or frame the patient's files.
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.Header("Cross-Origin-Resource-Policy"), "same-origin");
}

const std::string kDermoListing =
    "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
    "<a href=\"a%20b.jpg\">a b.jpg</a>\n"
    "<a href=\"a.jpg\">a.jpg</a>\n"
    "<a href=\"q%3F.jpg\">q?.jpg</a>\n"
    "<a href=\"sub/\">sub/</a>\n"
    "<a href=\"we%3Cird&name.jpg\">we&lt;ird&amp;name.jpg</a>\n"
    "<a href=\"./x:y.jpg\">x:y.jpg</a>\n"
    "</pre>\n";

// Links are entries, not folders, even when they lead to one.
const std::string kRootListing =
    "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
    "<a href=\"LeftLegDermo/\">LeftLegDermo/</a>\n"
    "<a href=\"WithIndex/\">WithIndex/</a>\n"
    "<a href=\"alias.jpg\">alias.jpg</a>\n"
    "<a href=\"digits.txt\">digits.txt</a>\n"
    "<a href=\"escape.jpg\">escape.jpg</a>\n"
    "<a href=\"photo.png\">photo.png</a>\n"
    "<a href=\"up\">up</a>\n"
    "<a href=\"x.bin\">x.bin</a>\n"
    "</pre>\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ImageRouteTest,
    ::testing::Values(
        // Files: type by extension, else sniffed; Last-Modified in whole seconds.
        ImageCase{"File",
                  "GET",
                  "photo.png",
                  {},
                  200,
                  "image/png",
                  kPng,
                  {{"Last-Modified", kLastModified}, {"Accept-Ranges", "bytes"}}},
        ImageCase{"AnyMethod", "DELETE", "photo.png", {}, 200, "image/png", kPng},
        ImageCase{"UnknownExtensionIsSniffed", "GET", "x.bin", {}, 200, "image/png", kPng},
        ImageCase{"TextIsSniffed", "GET", "digits.txt", {}, 200, kText, kDigits},
        ImageCase{"LinkInsideIsTypedByItsOwnName", "GET", "alias.jpg", {}, 200, "image/jpeg", kPng},
        // Conditional requests.
        ImageCase{"NotModified",
                  "GET",
                  "photo.png",
                  {{"If-Modified-Since", kLastModified}},
                  304,
                  "",
                  "",
                  {{"Last-Modified", kLastModified}, {"Accept-Ranges", ""}}},
        ImageCase{"ModifiedSince",
                  "GET",
                  "photo.png",
                  {{"If-Modified-Since", kSecondEarlier}},
                  200,
                  "image/png",
                  kPng},
        ImageCase{"ModifiedSinceAsctime",
                  "HEAD",
                  "photo.png",
                  {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}},
                  304,
                  "",
                  ""},
        ImageCase{"ModifiedSinceOnlyForGetAndHead",
                  "POST",
                  "photo.png",
                  {{"If-Modified-Since", kLastModified}},
                  200,
                  "image/png",
                  kPng},
        ImageCase{"UnparsableDateIsIgnored",
                  "GET",
                  "photo.png",
                  {{"If-Modified-Since", "yesterday"}},
                  200,
                  "image/png",
                  kPng},
        ImageCase{"UnmodifiedSinceFails",
                  "GET",
                  "photo.png",
                  {{"If-Unmodified-Since", kSecondEarlier}},
                  412,
                  "",
                  "",
                  {{"Last-Modified", kLastModified}}},
        ImageCase{"UnmodifiedSinceHolds",
                  "GET",
                  "photo.png",
                  {{"If-Unmodified-Since", kLastModified}},
                  200,
                  "image/png",
                  kPng},
        // Without entity tags only "*" can match.
        ImageCase{"IfMatchTagFails", "GET", "photo.png", {{"If-Match", "\"v1\""}}, 412, "", ""},
        ImageCase{"IfMatchAny", "GET", "photo.png", {{"If-Match", "*"}}, 200, "image/png", kPng},
        ImageCase{"IfNoneMatchAny", "GET", "photo.png", {{"If-None-Match", "*"}}, 304, "", ""},
        ImageCase{
            "IfNoneMatchAnyOnPost", "POST", "photo.png", {{"If-None-Match", "*"}}, 412, "", ""},
        ImageCase{"IfNoneMatchOverridesModifiedSince",
                  "GET",
                  "photo.png",
                  {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kLastModified}},
                  200,
                  "image/png",
                  kPng},
        // Byte ranges.
        ImageCase{"Range",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=2-5"}},
                  206,
                  kText,
                  "2345",
                  {{"Content-Range", "bytes 2-5/10"}, {"Accept-Ranges", "bytes"}}},
        ImageCase{"RangeSuffix",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=-3"}},
                  206,
                  kText,
                  "789",
                  {{"Content-Range", "bytes 7-9/10"}}},
        ImageCase{"RangeOpenEndClampsPastTheEnd",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=8-99"}},
                  206,
                  kText,
                  "89",
                  {{"Content-Range", "bytes 8-9/10"}}},
        ImageCase{"RangeSkipsOneBeyondTheEnd",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=20-, 7-"}},
                  206,
                  kText,
                  "789",
                  {{"Content-Range", "bytes 7-9/10"}}},
        ImageCase{"RangeUnsatisfiable",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=10-20"}},
                  416,
                  kText,
                  "invalid range: failed to overlap\n",
                  {{"Content-Range", "bytes */10"}, {"Last-Modified", ""}}},
        ImageCase{"RangeBackwards",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=5-2"}},
                  416,
                  kText,
                  "invalid range\n",
                  {{"Content-Range", ""}}},
        ImageCase{"RangeOtherUnit",
                  "GET",
                  "digits.txt",
                  {{"Range", "items=0-1"}},
                  416,
                  kText,
                  "invalid range\n"},
        ImageCase{"RangeWithoutDash",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=3"}},
                  416,
                  kText,
                  "invalid range\n"},
        ImageCase{"RangesLargerThanTheFileAreIgnored",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=0-9,0-9"}},
                  200,
                  kText,
                  kDigits,
                  {{"Content-Range", ""}}},
        ImageCase{"IfRangeSameDate",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=0-1"}, {"If-Range", kLastModified}},
                  206,
                  kText,
                  "01"},
        ImageCase{"IfRangeOtherDate",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=0-1"}, {"If-Range", kSecondEarlier}},
                  200,
                  kText,
                  kDigits},
        ImageCase{"IfRangeTag",
                  "GET",
                  "digits.txt",
                  {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}},
                  200,
                  kText,
                  kDigits},
        // Failures.
        ImageCase{"Missing", "GET", "nope.jpg", {}, 404, kText, kNotFound},
        ImageCase{"MissingFolder", "GET", "Nope/a.jpg", {}, 404, kText, kNotFound},
        ImageCase{"ThroughAFile", "GET", "photo.png/x.jpg", {}, 404, kText, kNotFound},
        ImageCase{"LinkOutOfTheFolder", "GET", "escape.jpg", {}, 404, kText, kNotFound},
        ImageCase{"LinkedFolderOutside", "GET", "up/secret.txt", {}, 404, kText, kNotFound},
        ImageCase{"BackslashDotDot", "GET", "..\\secret.txt", {}, 400, kText, "invalid URL path\n"},
        ImageCase{"EncodedBackslashDotDot",
                  "GET",
                  "LeftLegDermo%5C..%5C..%5Csecret.txt",
                  {},
                  400,
                  kText,
                  "invalid URL path\n"},
        // Folders and redirects.
        ImageCase{"FolderWithoutSlash",
                  "GET",
                  "LeftLegDermo",
                  {},
                  301,
                  "",
                  "",
                  {{"Location", "LeftLegDermo/"}}},
        ImageCase{"FolderWithoutSlashKeepsQuery",
                  "GET",
                  "LeftLegDermo/sub?x=1&y",
                  {},
                  301,
                  "",
                  "",
                  {{"Location", "sub/?x=1&y"}}},
        ImageCase{"FolderWithEscapedSlash", "GET", "LeftLegDermo%2Fsub", {}, 404, kText, kNotFound},
        ImageCase{
            "FileWithSlash", "GET", "photo.png/", {}, 301, "", "", {{"Location", "../photo.png"}}},
        ImageCase{"Listing",
                  "GET",
                  "LeftLegDermo/",
                  {},
                  200,
                  kHtml,
                  kDermoListing,
                  {{"Last-Modified", kLastModified}}},
        ImageCase{"ListingNotModified",
                  "GET",
                  "LeftLegDermo/",
                  {{"If-Modified-Since", kLastModified}},
                  304,
                  "",
                  ""},
        ImageCase{"RootListing", "GET", "", {}, 200, kHtml, kRootListing},
        ImageCase{"FolderIndex", "GET", "WithIndex/", {}, 200, kHtml, "<p>index</p>"},
        ImageCase{"IndexNameRedirectsToFolder",
                  "GET",
                  "WithIndex/index.html",
                  {},
                  301,
                  "",
                  "",
                  {{"Location", "./"}}}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST(ImageRouteTest, SeveralRangesAreMultipart) {
  ImageFolder folder;
  ServerOptions options;
  options.port = kPort;
  options.ImagesDir = folder.images();
  const Server server(std::move(options));
  HttpRequest req =
      MakeRequest("GET", "/api/patient-images/digits.txt", {{"Range", "bytes=0-1, 4-5"}});
  HttpResponse res = server.Handle(req);
  ASSERT_EQ(res.status, 206);
  const std::string type = res.Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string part_type = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  EXPECT_EQ(BodyOf(res), "--" + boundary + "\r\nContent-Range: bytes 0-1/10\r\n" + part_type +
                             "01\r\n--" + boundary + "\r\nContent-Range: bytes 4-5/10\r\n" +
                             part_type + "45\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(res.Header("Content-Range"), "");

  // A fresh boundary every time.
  HttpResponse again = server.Handle(req);
  EXPECT_NE(again.Header("Content-Type"), type);
}

// The route table sends non-canonical paths elsewhere first, so the checks
// that guard the root are tested on the function itself.
TEST(ServeFileTest, StaysInsideTheRoot) {
  ImageFolder folder;
  struct Case {
    std::string path;      // the request path
    std::string relative;  // what the caller made of it
    int status;
  };
  const Case cases[] = {
      {"/img/../secret.txt", "secret.txt", 400},
      {"/img/a/..", "", 400},
      {"/img/..", "", 400},
      {"/img\\..\\x", "x", 400},
      // A careless caller that passes ".." anyway stays inside the root.
      {"/img/x", "../secret.txt", 404},
      {"/img/x", "LeftLegDermo/../../secret.txt", 404},
      {"/img/x", "photo.png\0.txt"s, 404},
      // Dots inside a name are no ".." element.
      {"/img/a..b", "a..b", 404},
      {"/img/photo.png", "LeftLegDermo/../photo.png", 200},
  };
  for (const Case& c : cases) {
    HttpRequest req = MakeRequest("GET", "/x");
    req.path = c.path;
    HttpResponse res = ServeFile(req, folder.images(), c.relative);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.relative;
    if (c.status == 400) {
      EXPECT_EQ(res.body, "invalid URL path\n");
    } else if (c.status == 404) {
      EXPECT_EQ(res.body, kNotFound);
    }
  }
  // A root that does not exist serves nothing.
  HttpResponse res =
      ServeFile(MakeRequest("GET", "/img/a.jpg"), folder.images() + "/none", "a.jpg");
  EXPECT_EQ(res.status, 404);
}

// Through the real transport: HEAD gets the headers of GET, a correct
// Content-Length, and no body (the next reply on the connection parses).
TEST(ImageRouteHttpTest, HeadHasHeadersOnly) {
  ImageFolder folder;
  auto listened = HttpServer::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listened.has_value()) << listened.error().message();
  std::unique_ptr<HttpServer> http = std::move(*listened);
  ServerOptions options;
  options.port = http->Port();
  options.ImagesDir = folder.images();
  const Server service(std::move(options));
  auto serving = std::async(std::launch::async, [&] {
    return http->Serve([&](HttpRequest& req) { return service.Handle(req); },
                       &Server::MaxBodyBytes);
  });

  auto client = testing::TestClient::Connect(http->Port());
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(
      client->Send(testing::RawRequest("HEAD", "/api/patient-images/photo.png", http->Port())));
  auto head = client->ReadResponse(/*head=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Type"), "image/png");
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(kPng.size()));
  EXPECT_EQ(head->Header("Last-Modified"), kLastModified);
  EXPECT_EQ(head->body, "");

  ASSERT_TRUE(client->Send(testing::RawRequest("GET", "/api/patient-images/digits.txt",
                                               http->Port(), {"Range: bytes=-4"})));
  auto range = client->ReadResponse();
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->Header("Content-Length"), "4");
  EXPECT_EQ(range->body, "6789");

  http->Shutdown(HttpServer::Clock::now());
  EXPECT_TRUE(serving.get().has_value());
}

}  // namespace
}  // namespace corvane::server
